#pragma once
// The transcript of one chat: an HTML document of a head (line 0: the five style rules and the
// body rule) and at most 100 blocks (messages, system lines, the typing line), plus the partner's
// history file, one line per chat message. Widget-free: the display is a TChatView that receives
// the changes one block at a time (appended, removed) and the whole document only when the head
// changes or Refresh is asked for, so a message costs the same in a long chat as in a new one.
//
// Every text that reaches the document passes the allow-list of uChatText: message text as
// sanitised markup with smiley pictures, names and system-line pieces escaped. History lines hold
// the text as sent or received, with control characters as blanks, so one message is one line.
#include "chat/uImageConverter.h"
#include "platform/DateTime.h"
#include "platform/SyncObjects.h"
#include "platform/TextCodec.h"
#include "settings/uChatFont.h"
#include "settings/uChatbackground.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TExtContact;
struct THistoryEntry;

// What a display needs besides the markup: the style rules of the head and the background to
// paint under the text (the picture is drawn by the display, fixed while the text scrolls).
struct TChatViewStyle {
    std::string StyleSheet; // the class rules of the head, without the body rule
    TColor BackgroundColor = clWhite;
    std::string ImageFile; // empty: no picture
    int Alignment = -1;    // 0 centred, 1 tiled, 2 stretched (ImageFile is then the scaled copy)
};

// The display of a transcript. Blocks are counted from 0 (the document's line 1).
class TChatView {
public:
    virtual ~TChatView() = default;
    virtual void LoadDocument(const TChatViewStyle& style, const std::vector<std::string>& blocks) = 0;
    virtual void AppendBlock(const std::string& markup) = 0;
    virtual void RemoveBlock(int index) = 0;
    virtual void ScrollToEnd() = 0;
    virtual int ViewWidth() const = 0;
    virtual int ViewHeight() const = 0;
};

// "#RRGGBB" of a colour value ($00BBGGRR); system colours are resolved first.
std::string HtmlColorText(TColor color);
// A system colour value ($FF0000nn) as its usual colour; other values keep their 24 bits.
TColor ResolveSystemColor(TColor color);
// A file path as a "file://" address for a style rule or a picture: characters that would end a
// url() or a rule, and every byte outside printable ASCII, percent-encoded.
std::string FileUrl(const std::string& path);
// The style rule of a class: "." + name + " {font-family: ...}".
std::string FontStyleRule(std::string_view className, const TChatFont& font);

class TChatWritter {
public:
    static constexpr int MaxBlocks = 100;
    // Message kinds: 0 own, 1 partner, 2 system text of the partner's network, 3 partner (plain
    // name span); 4 and above add nothing.
    static constexpr int mkOwn = 0, mkPartner = 1, mkSystem = 2, mkPartnerPlain = 3;

    // The fonts, background and time stamps start from the current account (defaults without one).
    explicit TChatWritter(TChatView* viewer);
    // Closes the history file; the converter deletes its picture.
    ~TChatWritter();
    TChatWritter(const TChatWritter&) = delete;
    TChatWritter& operator=(const TChatWritter&) = delete;

    // Takes the time-stamp wish from the current account again (a writer made ahead of its chat).
    void ReadAccount();
    // Copies the background (nullptr is ignored); a stretched picture is scaled to the display.
    void SetBackground(const TChatBackground* background);
    // Rebuilds line 0 (after a font or background change); the display follows on Refresh.
    void UpdateHead();
    // A stretched picture is scaled anew to the display's size, then as UpdateHead.
    void RescaleBackground();
    // The whole document into the display, then to its end.
    void Refresh();
    void ScrollToEnd();

    // A system line: our own text, in which remote pieces must already be escaped (EscapeHtml);
    // anything else in it is put through the allow-list, and line breaks are kept.
    void AddSystemLine(const std::string& text);
    // The same with our own answer links under it (made by NoticeLinkMarkup, nothing else).
    void AddSystemLine(const std::string& text, const std::string& ownLinks);
    // A message: text is cleaned own text (kind 0) or text as received (kinds 1-3). A message
    // written earlier (sent > 0: an offline message) shows its date and time whether or not time
    // stamps are on, and its history line carries that time.
    void AddMessage(int kind, const std::string& text, const TExtContact* partner,
                    const std::string& addOn = {}, TDateTime sent = 0);
    // The same with the partner's display name instead of the merged contact.
    void AddMessage(int kind, const std::string& text, const WideString& partnerName,
                    const std::string& addOn = {}, TDateTime sent = 0);
    void SetTyping(const WideString& name, bool visible);
    // Messages read back from the history file when the chat opens: set apart in grey, under the
    // allow-list like any text from the file, and never written to the history again.
    void AddEarlierMessages(const std::vector<THistoryEntry>& entries);

    // Opens (appending) or closes the partner's history file. False when history is wanted but
    // the identifier gives no file name or the file cannot be opened.
    bool SetHistory(bool enabled, const std::string& ident, uint8_t network);
    bool HistoryOpen() const;
    // The user's name in the transcript and the history: the account's nickname when it is not
    // blank, else the client's.
    std::string OwnName() const;
    // The open (or suspended) history file's full name; empty when none.
    std::string HistoryFileName() const;
    // Closes the file while keeping the wish for history (the history viewer deletes or rewrites
    // the file in between); ReopenHistoryFile opens it again, creating it when it was deleted.
    void CloseHistoryFile();
    bool ReopenHistoryFile();
    // The file name rule: network 1 "history_" + number (a number of at least 1), 2 "history_icq_",
    // 3 "history_msn_", each + ident + ".txt" in the folder; empty when there is none, also for an
    // identifier that could leave the folder ("/", "\", "..", controls).
    static std::string HistoryFileNameFor(const std::string& folder, const std::string& ident,
                                          uint8_t network);
    // "dd.mm.yyyy hh:mm:ss" TAB name TAB TAB text, without the line end; controls become blanks.
    static std::string HistoryLine(TDateTime when, std::string_view name, std::string_view text);
    // The history folder ("history/" in the data folder unless set), with a trailing "/".
    std::string HistoryFolder() const;
    void SetHistoryFolder(const std::string& folder);

    uint8_t Network() const { return FNetwork; }
    void SetNetwork(uint8_t network) { FNetwork = network; }
    bool ShowTime() const { return FShowTime; }
    void SetShowTime(bool value) { FShowTime = value; }
    TChatFont& MyFont() { return FMyFont; }
    TChatFont& UserFont() { return FUserFont; }
    TChatFont& SystemFont() { return FSystemFont; }
    const TChatBackground& Background() const { return FBackground; }
    const std::string& BackgroundImagePath() const { return FBackgroundImagePath; }
    TChatView* Viewer() const { return FViewer; }

    // A copy of the document lines; DocumentText joins them with CR LF.
    std::vector<std::string> Document() const;
    std::string DocumentText() const;
    int TypingIndex() const;
    std::string BuildHead() const;
    TChatViewStyle BuildStyle() const;

    // The clock of time stamps and history lines (default Now).
    std::function<TDateTime()> Clock;
    // The language look-up of a message (ident, default); default: the default text.
    std::function<std::string(std::string_view, std::string_view)> MessageText;
    // The own nickname the server reported, used when the account has none.
    std::function<WideString()> ClientNickname;

private:
    void ResetDocument();
    void AppendBlock(std::string markup, const std::string& historyLine);
    void ApplyBlockLimit();
    void WriteHistory(const std::string& line);
    bool OpenHistoryFile(const std::string& fileName);
    std::string TimeText() const;
    std::string SystemLineMarkup(const std::string& converted) const;

    mutable TCriticalSection FLock;
    std::vector<std::string> FDocument;
    TChatView* FViewer;
    TChatFont FMyFont;
    TChatFont FUserFont;
    TChatFont FSystemFont;
    TChatBackground FBackground;
    bool FShowTime = false;
    std::unique_ptr<TImageConverter> FConverter;
    std::string FBackgroundImagePath;
    int FHistoryFd = -1;
    std::string FHistoryFileName;
    bool FHistorySuspended = false;
    int FHistoryWriterId = 0; // its entry among the writers of history files
    std::string FHistoryFolder;
    uint8_t FNetwork = 1;
    std::string FTypingLine;
    int FTypingIndex = -1;
};

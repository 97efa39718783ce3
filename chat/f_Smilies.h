#pragma once
// The smiley palette ("Additional smilies to select"): one window for the whole program that shows
// the palette page of the chat it serves and inserts a clicked smiley's code into that chat.
// TSmileSaveAccess is its one keeper: it knows the target chat and creates, shows and closes the
// window. Chats take part through TSmileyTarget.
#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// A chat that smileys can be inserted into (the chat frame).
class TSmileyTarget {
public:
    virtual ~TSmileyTarget() = default;
    virtual uint8_t SmileyNetwork() const = 0;
    virtual void InsertSmileyCode(const std::string& code) = 0;
    // The window the palette opens beside; nullptr: where the window system puts it.
    virtual QWidget* PaletteAnchor() const { return nullptr; }
};

// The palette's display: a click on a smiley reports the link as written in the page (codes such as
// "(brb)" or ":-)" are no addresses, so the link text itself is taken, not a URL made of it).
class TPaletteBrowser : public QTextBrowser {
    Q_OBJECT
public:
    explicit TPaletteBrowser(QWidget* parent = nullptr);
    std::function<void(const QString& link)> OnLinkClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

class TfrmSmilies : public QWidget {
    Q_OBJECT
public:
    explicit TfrmSmilies(QWidget* owner = nullptr);

    // Writes the page of the network's table into the smiley folder (it stays there).
    void BuildPalettePage(uint8_t network);
    // Shows the page last written.
    void LoadPalettePage();
    uint8_t Network() const { return FNetwork; }

    // A click on a smiley: its code.
    std::function<void(const std::string& code)> OnSmileyClick;

    TPaletteBrowser* WebSmilie;

private:
    uint8_t FNetwork = 1;
};

class TSmileSaveAccess {
public:
    explicit TSmileSaveAccess(QWidget* owner = nullptr) : FOwner(owner) {}
    ~TSmileSaveAccess();
    TSmileSaveAccess(const TSmileSaveAccess&) = delete;
    TSmileSaveAccess& operator=(const TSmileSaveAccess&) = delete;

    // The chat's "More smilies" button: the chat becomes the target, the window shows its page; a
    // window that was not showing opens beside the chat.
    void ShowPaletteFor(TSmileyTarget* frame);
    // The chat becomes the target (also when a tab becomes active); the page follows its network.
    void SetTarget(TSmileyTarget* frame);
    // A chat that goes away is no target any more.
    void ForgetTarget(TSmileyTarget* frame);
    void ClosePalette();
    // A palette click: into the target chat; nothing without one.
    void InsertIntoTarget(const std::string& code);

    TSmileyTarget* TargetFrame() const { return FTargetFrame; }
    TfrmSmilies* Palette() const { return FPalette.data(); }

private:
    void WritePage(TSmileyTarget* frame);

    std::recursive_mutex FLock;
    QWidget* FOwner;
    TSmileyTarget* FTargetFrame = nullptr;
    QPointer<TfrmSmilies> FPalette;
};

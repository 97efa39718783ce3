#pragma once
// Smileys: the built-in tables of the three networks (Colvane, ICQ, MSN), the replacement of their
// codes by pictures in transcript markup, the palette page and the names of the pictures the
// program fetches at start-up. Widget-free; the strip and the palette window are separate units.
//
// ReplaceSmileys works on transcript markup that has passed the allow-list (uChatText): codes are
// replaced only in text, never inside a tag, a link or a picture an earlier code produced, and an
// entity ("&lt;") counts as the one character it stands for, so ";)" never matches inside "&lt;)".
// Table order decides between codes that overlap: an earlier entry wins wherever it occurs, as if
// each code were replaced in turn, in table order.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

constexpr uint8_t SmileyNetworkColvane = 1;
constexpr uint8_t SmileyNetworkIcq = 2;
constexpr uint8_t SmileyNetworkMsn = 3;
constexpr uint8_t NoSmileyPos = 255;

class TSmilie {
public:
    std::string FileName; // inside the smiley folder
    std::string Code;     // the main code: the strip's hint, inserted by strip and palette
    std::string AltCode1;
    std::string AltCode2;
    uint8_t StripPos = NoSmileyPos;   // 1..21 in the frame's strip
    uint8_t PalettePos = NoSmileyPos; // 1..n in the palette
};

class TSmilieList {
public:
    void Clear() { FItems.clear(); }
    // nullptr outside the range.
    const TSmilie* GetItem(int index) const;
    int Count() const { return int(FItems.size()); }
    // The first entry with that position; -1 when none.
    int IndexOfStripPos(int pos) const;
    int IndexOfPalettePos(int pos) const;
    // Replaces the list by the table of the network (1 Colvane, 2 ICQ, 3 MSN; others: empty).
    void FillTable(uint8_t network);
    void Add(TSmilie smilie) { FItems.push_back(std::move(smilie)); }

private:
    std::vector<TSmilie> FItems;
};

// The program's tables, built once: 1 Colvane, 2 ICQ, 3 MSN; any other network gives Colvane's.
const TSmilieList& SmilieTable(uint8_t network);

// The smiley folder ("Images/Smilies/" in the data folder unless set), with a trailing "/".
std::string SmileyFolder();
void SetSmileyFolder(const std::string& folder);
// The chat background folder ("Images/Backgrounds/" in the data folder unless set).
std::string BackgroundFolder();
void SetBackgroundFolder(const std::string& folder);

// "<IMG SRC=" + DQ + folder + file + DQ + ">", the folder escaped for the attribute.
std::string SmileyPictureMarkup(std::string_view folder, std::string_view fileName);

// Network 1 (and every system line): the Colvane codes, then their alternative codes (the common
// text smileys, after every named code) and ":c1:" to ":c10:"; 2 and 3: the codes and both
// alternative codes of their table, in table order. Codes compare ignoring letter case.
std::string ReplaceSmileys(std::string_view markup, uint8_t network, std::string_view folder);
std::string ReplaceSmileys(std::string_view markup, uint8_t network);

// The palette page of a table ("choosesmilie.html"), lines joined by CR LF; attribute values escaped.
constexpr const char* PalettePageName = "choosesmilie.html";
std::string BuildPalettePage(const TSmilieList& table);
// Writes the page into the folder; false when it cannot be written.
bool WritePalettePage(const TSmilieList& table, const std::string& folder);
// The code a palette link stands for ("_O:-)" is the angel's link), empty when it is none.
std::string PaletteLinkCode(const TSmilieList& table, std::string_view link);

// Pictures fetched at start-up from the service's content folders when missing: the 155 smiley
// names (without ".gif"), the five chat backgrounds and the no-picture image.
std::vector<std::string> StartupSmileyNames();
constexpr std::array<const char*, 5> StartupBackgroundNames = {"vanessa.jpg", "girl.jpg", "fruits.jpg",
                                                               "flower.jpg", "flower2.jpg"};
constexpr const char* NoImagePictureName = "noImage.jpg";

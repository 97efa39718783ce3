#pragma once
// The font of one side of a chat: name, size, style and colour.
#include "settings/uColors.h"

#include <cstdint>
#include <string>
#include <string_view>

class TXmlNode;

struct TFontStyles {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontStyles&) const = default;
};

class TChatFont {
public:
    // A new font starts as the current account's user font (userFont) or own font, when the
    // program has settings with a logged-in account; otherwise Verdana 12, black.
    explicit TChatFont(bool userFont = false);

    std::string Name = "Verdana";
    uint8_t Size = 12;
    TFontStyles Style;
    TColor Color = clBlack;

    void Assign(const TChatFont* other);
    bool operator==(const TChatFont&) const = default;

    // Four characters "1" or "0": bold, italic, underline, strike-out. SetStyleText takes the
    // first four of a longer text and clears the style for a shorter one.
    std::string StyleText() const;
    void SetStyleText(std::string_view text);

    // The attributes name, size, style and color of a settings or buddy-store element. A style
    // of other than four characters gives no style; a missing attribute keeps the field, a
    // missing size gives 12. False (and nothing read) when the element has no name.
    bool LoadFromXml(const TXmlNode* node);
    void SaveToXml(TXmlNode* node) const;

    // The older settings text "name,size,style,colour": read only with more than three
    // pieces; the style only when it has exactly four characters.
    void SetIniText(std::string_view text);
};

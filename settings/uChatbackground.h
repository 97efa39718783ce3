#pragma once
// The background of a chat: a colour and an optional picture with its alignment.
#include "settings/uColors.h"

#include <cstdint>
#include <string>
#include <string_view>

class TXmlNode;

class TChatBackground {
public:
    // A new background starts as the current account's default background when the program
    // has settings with a logged-in account; otherwise white without a picture.
    TChatBackground();

    TColor Color = clWhite;
    std::string ImageFile;
    uint8_t Alignment = 2;

    void Assign(const TChatBackground* other);
    bool Equals(const TChatBackground& other) const;
    bool HasNoImage() const;

    // The attributes color, image_file and image_alignment (no_image is written only).
    // Missing attributes keep the fields.
    void LoadFromXml(const TXmlNode* node);
    void SaveToXml(TXmlNode* node) const;

    // The older settings text "colour||image||(unused)||alignment"; with fewer than four
    // pieces white, no picture, alignment 0.
    void SetIniText(std::string_view text);
};

#pragma once
// The look of a chat, without widgets: the colour and alignment lists of the background dialog, the
// pictures of the background folder, the dialog's preview document, and what the frame's font,
// colour and background buttons do to the merged contact (a contact's own font or background is
// made on the first change, starting from the account's default).
#include "settings/uChatFont.h"
#include "settings/uChatbackground.h"

#include <string>
#include <vector>

class TExtContact;

struct TNamedColor {
    const char* Name;
    TColor Value;
};
// Entries 1 to 20 of the colour list (entry 0 is "Other colors").
extern const TNamedColor BackgroundColors[20];
// The index (1-20) of a colour in the list; 0 ("Other colors") when it is none of them.
int BackgroundColorIndex(TColor color);

// Picture kinds of the list: 0 bitmap, 1 JPEG, 2 GIF or icon, 3 no picture.
struct TBackgroundPicture {
    std::string Caption;
    int Kind;
};
// The kind by the extension (letter case ignored): ".bmp" 0, ".gif" and ".ico" 2, others 1.
int BackgroundPictureKind(const std::string& fileName);
// The pictures of the folder (bmp, jpeg, jpg, gif and ico files, extension case ignored), sorted by
// caption; the no-picture entry is not part of it.
std::vector<TBackgroundPicture> ListBackgroundPictures(const std::string& folder);
// The caption to preselect for a picture file: the same name, letter case included; -1 when none.
int FindBackgroundPicture(const std::vector<TBackgroundPicture>& pictures, const std::string& imageFile);

// The preview document, one piece a line; caption empty: no picture selected.
std::vector<std::string> BuildBackgroundPreview(TColor color, const std::string& folder,
                                                const std::string& caption, int alignment);

// The frame's buttons, on the merged contact. userFont: the partner's text, else the own text.
// The font the dialog starts with: the contact's own, else the account's.
TChatFont StartFont(const TExtContact& partner, bool userFont);
// A confirmed font (name, size, style; the colour stays as it was) becomes the contact's own.
void ApplyFontChoice(TExtContact& partner, bool userFont, const TChatFont& chosen);
// A confirmed colour: the contact gets an own font (a copy of the account's) when it has none.
void ApplyColorChoice(TExtContact& partner, bool userFont, TColor color);
// The background the dialog starts with, and a confirmed choice.
TChatBackground StartBackground(const TExtContact& partner);
void ApplyBackgroundChoice(TExtContact& partner, const TChatBackground& chosen);

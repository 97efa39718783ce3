/*
 * Converts chat fonts and colours between the settings types and Qt, passing font names through
 * the ANSI and UTF-8 codec functions and packing colours as 0x00BBGGRR.
 */
#include "chat/uQtChatFont.h"

#include "chat/uChatWritter.h"
#include "platform/TextCodec.h"

#include <algorithm>

void AssignToFont(const TChatFont& chatFont, QFont& font) {
    font.setFamily(QString::fromUtf8(AnsiToUtf8(chatFont.Name)));
    font.setPointSize(std::clamp<int>(chatFont.Size, 1, 255));
    font.setBold(chatFont.Style.Bold);
    font.setItalic(chatFont.Style.Italic);
    font.setUnderline(chatFont.Style.Underline);
    font.setStrikeOut(chatFont.Style.StrikeOut);
}

void AssignFromFont(TChatFont& chatFont, const QFont& font) {
    chatFont.Name = Utf8ToAnsi(font.family().toStdString());
    // A font sized in pixels reports pointSize -1; its pixels are then taken at 3/4 as points,
    // e.g. 16 px gives 12, before clamping to 1-255.
    const int size = font.pointSize() > 0 ? font.pointSize() : font.pixelSize() * 3 / 4;
    chatFont.Size = uint8_t(std::clamp(size, 1, 255));
    chatFont.Style.Bold = font.bold();
    chatFont.Style.Italic = font.italic();
    chatFont.Style.Underline = font.underline();
    chatFont.Style.StrikeOut = font.strikeOut();
}

QColor ToQColor(TColor color) {
    const TColor c = ResolveSystemColor(color);
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

TColor FromQColor(const QColor& color) {
    return TColor(color.red() | (color.green() << 8) | (color.blue() << 16));
}

#pragma once
// Windows colour values ($00BBGGRR) and their text form in the settings files: a colour name
// such as clWhite for the named colours, else "$" and eight hexadecimal digits.
#include <cstdint>
#include <string>
#include <string_view>

using TColor = int32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;

// The name of a named colour, else "$" and eight upper-case hexadecimal digits.
std::string ColorToString(TColor color);
// A colour name (letter case ignored), "$" and up to eight hexadecimal digits, or a decimal
// number; anything else gives def. Blanks around the text are ignored.
TColor StringToColorDef(std::string_view text, TColor def);

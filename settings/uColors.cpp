/*
 * Converts colours to their settings text and back through one table of twenty named colours.
 * Writing prefers the name and falls back to eight hexadecimal digits. Reading accepts a name, a
 * "$" hexadecimal number or a decimal number.
 */
#include "settings/uColors.h"

#include "platform/TextCodec.h"

#include <array>

namespace {

struct TColorName {
    TColor Color;
    const char* Name;
};

// ColorToString returns the first name whose value matches. The values in this table are all
// distinct.
constexpr std::array<TColorName, 20> kColorNames{{
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
}};

} // namespace

std::string ColorToString(TColor color) {
    for (const TColorName& c : kColorNames)
        if (c.Color == color)
            return c.Name;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "$";
    const auto value = static_cast<uint32_t>(color);
    // Writes eight nibbles from the highest down, so 0x123456 gives "$00123456" and -1 gives
    // "$FFFFFFFF".
    for (int shift = 28; shift >= 0; shift -= 4)
        out.push_back(kHex[(value >> shift) & 15]);
    return out;
}

TColor StringToColorDef(std::string_view text, TColor def) {
    const std::string s = Trim(text);
    if (s.empty())
        return def;
    for (const TColorName& c : kColorNames)
        if (SameText(s, c.Name))
            return c.Color;
    if (s[0] == '$') {
        // Hexadecimal colours are 32-bit patterns: "$FF000005" is a negative value.
        if (s.size() < 2 || s.size() > 9)
            return def;
        uint32_t value = 0;
        for (size_t i = 1; i < s.size(); ++i) {
            const char c = s[i];
            uint32_t d;
            if (c >= '0' && c <= '9')
                d = static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<uint32_t>(c - 'A' + 10);
            else
                return def;
            // Shifts in one digit at a time. Eight digits fill exactly 32 bits, so no digit is
            // lost.
            value = value << 4 | d;
        }
        return static_cast<TColor>(value);
    }
    // Text that is neither a name nor starts with "$" is handed to StrToIntDef with def.
    return StrToIntDef(s, def);
}

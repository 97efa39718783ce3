#pragma once
// Protocol and file text is 8-bit Windows-1252 in std::string; the texts the program shows
// or takes from the user are UTF-16 (WideString). The two are distinct types, so one can
// never be passed for the other; these functions are the only way across.
#include <string>
#include <string_view>

using WideString = std::u16string;

// Windows-1252 <-> UTF-16. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, undefined in the code page,
// map to the C1 control characters of the same value, so every byte survives a round trip.
// Characters outside the code page become '?' on the way back.
WideString AnsiToWide(std::string_view ansi);
std::string WideToAnsi(std::u16string_view wide);
// UTF-16 -> Windows-1252 for chat text, which is HTML: every character outside the code page
// travels as a numeric character reference "&#N;" (N its code point) instead of '?'.
std::string WideToAnsiRefs(std::u16string_view wide);

// Windows-1252 <-> UTF-8, for the Qt and JSON boundaries. Invalid UTF-8 bytes become U+FFFD
// on the way in (and '?' in Windows-1252).
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

std::string WideToUtf8(std::u16string_view wide);
WideString Utf8ToWide(std::string_view utf8);

// A WideString from a plain ASCII literal, for fixed texts such as the error texts.
inline WideString W(std::string_view ascii) {
    return WideString(ascii.begin(), ascii.end());
}

// Delphi's Trim: drops leading and trailing bytes up to and including the blank.
std::string Trim(std::string_view s);
std::string UpperCase(std::string_view s);
std::string LowerCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);

// Case-insensitive (ASCII) search; returns the 0-based position or std::string::npos.
size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from = 0);

// StrToIntDef: optional sign and decimal digits (or "$" and hex digits) with no blanks;
// anything else, or a value outside 32 bits, gives the default.
int32_t StrToIntDef(std::string_view s, int32_t def);
int64_t StrToInt64Def(std::string_view s, int64_t def);

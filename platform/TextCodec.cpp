/*
 * Converts between Windows-1252 bytes, UTF-16 and UTF-8 by passing each character through a code
 * point: AnsiCharToWide and WideCharToAnsi cover the code page, NextUtf8 and NextUtf16 decode one
 * code point and advance an index, and AppendUtf8 encodes one. Malformed input never stops a
 * conversion; it becomes U+FFFD, or '?' when the target is the code page. The remaining helpers
 * work byte by byte, fold case for ASCII only, and parse integers with overflow checks.
 */
#include "platform/TextCodec.h"

#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>

namespace {

// 0x80..0x9F of Windows-1252; the five undefined bytes map to the C1 control of the same value.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t AnsiCharToWide(unsigned char c) {
    // Only 0x80..0x9F go through the table; every other byte is its own code point.
    if (c >= 0x80 && c < 0xA0)
        return kCp1252High[c - 0x80];
    return c;
}

char WideCharToAnsi(char32_t u) {
    // The table is searched only outside the identity ranges, so C1 controls not in it, and any
    // character the code page lacks, become '?'.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    for (size_t i = 0; i < kCp1252High.size(); ++i)
        if (kCp1252High[i] == u)
            return static_cast<char>(0x80 + i);
    return '?';
}

void AppendUtf8(std::string& out, char32_t u) {
    // Example: U+00E9 takes the two-byte branch, giving 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        // Code points reaching here never exceed 0x10FFFF, since both decoders cap their results
        // there.
        out += static_cast<char>(0xF0 | (u >> 18));
        out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

// Decodes one code point at s[i], advancing i; invalid sequences give U+FFFD and skip one byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    // The lead byte fixes the length and its payload bits; a stray continuation byte or 0xF8 and
    // above falls to the else.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A sequence cut off by the end of the input counts as invalid.
    if (i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so the next byte is examined afresh as a possible
            // lead.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // kMin rejects overlong forms: C0 80 decodes to 0, below the 0x80 a two-byte form needs, and
    // gives U+FFFD; surrogates and values past 0x10FFFF are rejected too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += len;
    return cp;
}

// Decodes one code point of UTF-16 at s[i]; a lone surrogate gives U+FFFD.
char32_t NextUtf16(std::u16string_view s, size_t& i) {
    const char16_t c = s[i++];
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        return 0x10000 + ((char32_t(c) - 0xD800) << 10) + (s[i++] - 0xDC00);
    if (c >= 0xD800 && c <= 0xDFFF)
        return 0xFFFD;
    return c;
}

bool IsTrimmed(char c) {
    // The cast keeps bytes 0x80 and up, negative as a signed char, from counting as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// Letter case is folded for ASCII only, whatever locale the program runs in.
char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

template <typename Int> bool ParseInt(std::string_view s, Int& out) {
    if (s.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        i = 1;
    }
    int base = 10;
    // Both "$1F" and "0x1F" select hex, after an optional sign, as in "-$10".
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // A sign or prefix with no digits after it fails.
    if (i >= s.size())
        return false;
    // Accumulate as unsigned magnitude, checking range as we go.
    using U = std::make_unsigned_t<Int>;
    // A negative magnitude may be one larger, so "-2147483648" fits an int32_t; U(0) - value below
    // wraps it to the minimum.
    const U limit = negative ? U(std::numeric_limits<Int>::max()) + 1 : U(std::numeric_limits<Int>::max());
    U value = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // Checked before multiplying so value never wraps. Example, int32_t positive: value
        // 214748364 with digit 7 passes, as (2147483647 - 7) / 10 = 214748364; with digit 8 it
        // fails.
        if (value > (limit - digit) / base)
            return false;
        value = value * base + digit;
    }
    out = negative ? static_cast<Int>(U(0) - value) : static_cast<Int>(value);
    return true;
}

} // namespace

WideString AnsiToWide(std::string_view ansi) {
    WideString out;
    out.reserve(ansi.size());
    for (char c : ansi)
        out += AnsiCharToWide(static_cast<unsigned char>(c));
    return out;
}

std::string WideToAnsi(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size();)
        out += WideCharToAnsi(NextUtf16(wide, i));
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    std::string out;
    // The extra eighth is only a guess for high bytes growing to two or three; the string grows
    // past it as needed.
    out.reserve(ansi.size() + ansi.size() / 8);
    for (char c : ansi)
        AppendUtf8(out, AnsiCharToWide(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToAnsi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();)
        out += WideCharToAnsi(NextUtf8(utf8, i));
    return out;
}

std::string WideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size();)
        AppendUtf8(out, NextUtf16(wide, i));
    return out;
}

WideString Utf8ToWide(std::string_view utf8) {
    WideString out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        const char32_t u = NextUtf8(utf8, i);
        if (u >= 0x10000) {
            // Above U+FFFF a surrogate pair is written: 0x1F600 less 0x10000 is 0xF600, giving
            // D83D and DE00.
            out += static_cast<char16_t>(0xD800 + ((u - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(u);
        }
    }
    return out;
}

std::string Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    // Every byte at or below the blank goes, including tab, CR, LF and NUL.
    while (b < e && IsTrimmed(s[b]))
        ++b;
    while (e > b && IsTrimmed(s[e - 1]))
        --e;
    return std::string(s.substr(b, e - b));
}

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string LowerCase(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i]))
            return false;
    return true;
}

size_t FindNoCase(std::string_view haystack, std::string_view needle, size_t from) {
    // An empty needle matches at from itself, or nowhere once from is past the end.
    if (needle.empty())
        return from <= haystack.size() ? from : std::string::npos;
    if (needle.size() > haystack.size())
        return std::string::npos;
    const char first = AsciiLower(needle[0]);
    // A from beyond the end skips the loop and gives npos; the first character is compared alone
    // before the rest.
    for (size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (AsciiLower(haystack[i]) != first)
            continue;
        size_t k = 1;
        while (k < needle.size() && AsciiLower(haystack[i + k]) == AsciiLower(needle[k]))
            ++k;
        if (k == needle.size())
            return i;
    }
    return std::string::npos;
}

int32_t StrToIntDef(std::string_view s, int32_t def) {
    int32_t v;
    // ParseInt writes v only on success, so def is returned whenever parsing fails.
    return ParseInt(s, v) ? v : def;
}

int64_t StrToInt64Def(std::string_view s, int64_t def) {
    int64_t v;
    return ParseInt(s, v) ? v : def;
}

std::string WideToAnsiRefs(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        const char16_t c = wide[i];
        // ASCII is copied as it is, so a "?" from the conversion below can only mean a character
        // the code page lacks.
        if (c < 0x80) {
            out += char(c);
            continue;
        }
        uint32_t codePoint = c;
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
            wide[i + 1] <= 0xDFFF) {
            // A pair is always written as a reference, since the code page holds nothing above
            // U+FFFF.
            codePoint = 0x10000 + ((uint32_t(c) - 0xD800) << 10) + (uint32_t(wide[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += '?';
            continue;
        } else {
            // Each character is converted alone: U+00E9 comes back as one byte and is kept, while
            // U+4E2D comes back as "?" and is written as "&#20013;".
            const std::string ansi = WideToAnsi(std::u16string_view(&wide[i], 1));
            // The code page maps a few bytes to C1 controls so that they survive a round trip;
            // those are not characters anyone typed, so they travel as references too.
            if (ansi.size() == 1 && ansi != "?" && !(c >= 0x80 && c <= 0x9F)) {
                out += ansi;
                continue;
            }
        }
        out += "&#" + std::to_string(codePoint) + ";";
    }
    return out;
}

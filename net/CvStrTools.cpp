/*
 * Text helpers for the network protocol: 1-based searching and splitting, the wire escaping of
 * "<", ">" and "&", server date parsing, URL encoding, GS1 check digits and the reversible
 * scrambling of login data. ScrambleText chooses the direction from a leading "~" and otherwise
 * hands over to Scramble, whose output Unscramble reverses pair by pair. Searches return 1-based
 * positions with 0 for none, and no function keeps state of its own between calls.
 */
#include "net/CvStrTools.h"

#include "platform/SystemInfo.h"
#include "platform/TextCodec.h"

namespace {

// The scrambling alphabet and its offset cycle must match the server's; a symbol's value is
// its index here.
constexpr std::string_view kScrambleAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr size_t kScrambleMaxLength = 128;

int ScrambleSymbolValue(char c) {
    const size_t i = kScrambleAlphabet.find(c);
    return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// Each pair carries its own offset: the second symbol's value mod 4 is the offset and its value
// divided by 4 the last decimal digit, and the first symbol minus the offset gives the tens. "7L"
// (7 and 21) gives offset 1, digit 5 and (7 - 1) * 10 + 5 = 65, an 'A'. A lone last symbol is
// ignored.
std::string Unscramble(std::string_view pairs) {
    std::string out;
    out.reserve(pairs.size() / 2);
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int first = ScrambleSymbolValue(pairs[i]);
        const int second = ScrambleSymbolValue(pairs[i + 1]);
        // A symbol outside the alphabet counts as -1; the byte then simply wraps, as the
        // server's reader does, instead of rejecting the line.
        const int offset = second & 3;
        const int value = (first - offset) * 10 + second / 4;
        out.push_back(static_cast<char>(static_cast<unsigned>(value) & 0xFFu));
    }
    return out;
}

// Each byte becomes its value divided by 10 plus an offset cycling 0, 1, 2, 3, then offset + 4 *
// (value mod 10). The largest indexes reached are 25 + 3 and 3 + 36, inside the alphabet. 'A' (65)
// at offset 0 gives "6K".
std::string Scramble(std::string_view s) {
    std::string out;
    out.reserve(1 + 2 * s.size());
    out.push_back('~');
    int offset = 0;
    for (const char c : s) {
        const int value = static_cast<unsigned char>(c);
        const int high = value / 10; // the first two of three decimal digits: 0..25
        const int low = value % 10;
        out.push_back(kScrambleAlphabet[high + offset]);
        out.push_back(kScrambleAlphabet[offset + 4 * low]);
        offset = (offset + 1) % 4;
    }
    return out;
}

// Two or four digits of the date text at a 1-based position; -1 when not a number.
int DatePart(std::string_view s, size_t pos1, size_t len) {
    // A position of 0 wraps to the largest size_t and so also gives -1; a length running past the
    // end takes what remains.
    if (pos1 - 1 >= s.size())
        return -1;
    return StrToIntDef(s.substr(pos1 - 1, len), -1);
}

} // namespace

int LastPos(std::string_view sub, std::string_view s) {
    if (sub.empty())
        return 0;
    const size_t p = s.rfind(sub);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

int PosFrom(std::string_view sub, std::string_view s, int from) {
    if (sub.empty())
        return 0;
    // from is 1-based: PosFrom("b", "abab", 3) searches from index 2 and returns 4. A start past
    // the end gives 0 without searching.
    const size_t start = from <= 1 ? 0 : static_cast<size_t>(from) - 1;
    if (start >= s.size())
        return 0;
    const size_t p = s.find(sub, start);
    return p == std::string_view::npos ? 0 : static_cast<int>(p) + 1;
}

void SplitText(std::vector<std::string>& list, std::string_view s, std::string_view separator) {
    list.clear();
    if (s.empty())
        return;
    if (separator.empty()) {
        list.emplace_back(s);
        return;
    }
    // When a separator ends s, start reaches the size and the loop stops without an empty piece:
    // "a,,b," split on "," gives "a", "", "b".
    size_t start = 0;
    while (start < s.size()) {
        const size_t p = s.find(separator, start);
        if (p == std::string_view::npos) {
            list.emplace_back(s.substr(start));
            break;
        }
        list.emplace_back(s.substr(start, p - start));
        start = p + separator.size();
    }
}

std::vector<std::string> SplitText(std::string_view s, std::string_view separator) {
    std::vector<std::string> list;
    SplitText(list, s, separator);
    return list;
}

namespace {

// The escaped form that starts at s[p] ("lt", "gt" or "amp" after an "&"), or 0 when none.
size_t WireEntityAt(std::string_view s, size_t p, char& plain) {
    const std::string_view rest = s.substr(p);
    if (rest.starts_with("&lt")) {
        plain = '<';
        return 3;
    }
    if (rest.starts_with("&gt")) {
        plain = '>';
        return 3;
    }
    if (rest.starts_with("&amp")) {
        plain = '&';
        return 4;
    }
    return 0;
}

} // namespace

std::string EscapeWireText(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 8);
    for (size_t p = 0; p < s.size(); ++p) {
        char plain = 0;
        // An "&" is escaped only where the reader would take it for an entity: "&lt" goes out as
        // "&amplt", which reads back as "&" then "lt", while "&x" is left as it is.
        if (s[p] == '<')
            out += "&lt";
        else if (s[p] == '>')
            out += "&gt";
        else if (s[p] == '&' && WireEntityAt(s, p, plain) != 0)
            out += "&amp";
        else
            out += s[p];
    }
    return out;
}

std::string UnescapeWireText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    // Entities are taken left to right and output is never rescanned, so "&amplt" gives "&lt", not
    // "<".
    for (size_t p = 0; p < s.size();) {
        char plain = 0;
        const size_t len = s[p] == '&' ? WireEntityAt(s, p, plain) : 0;
        if (len != 0) {
            out += plain;
            p += len;
        } else {
            out += s[p++];
        }
    }
    return out;
}

std::string StringReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from.empty())
        return std::string(s);
    std::string out;
    out.reserve(s.size());
    size_t start = 0;
    // Each search resumes after the previous match, so matches never overlap and text inserted
    // from to is never searched: "aaa" with "aa" replaced by "b" gives "ba".
    for (size_t p = s.find(from); p != std::string_view::npos; p = s.find(from, start)) {
        out.append(s.substr(start, p - start));
        out.append(to);
        start = p + from.size();
    }
    out.append(s.substr(start));
    return out;
}

int IndexOfText(std::string_view s, const std::vector<std::string>& array) {
    for (size_t i = 0; i < array.size(); ++i)
        if (array[i] == s)
            return static_cast<int>(i);
    return -1;
}

std::string GetWindowsUserName() {
    // The name came through a buffer of 260 characters; a longer one made the call fail.
    std::string name = GetLoginUserName();
    if (name.size() >= 260)
        return {};
    return Trim(name);
}

TDateTime SecondsToDateTime(double seconds) {
    return seconds / 86400.0;
}

TDateTime ParseServerDateTime(std::string_view text, TDateTime def) {
    if (text.size() != 19 && text.size() != 10)
        return def;
    std::string s(text);
    for (char& c : s)
        if (c == '.')
            c = '-';
    if (s == "0000-00-00 00:00:00" || s == "00-00-0000 00:00:00")
        return 0;
    int year, month, day;
    const size_t dash = s.find('-');
    // The first dash decides the order: at index 2 the text is day-first, at index 4 year-first.
    // Any other place gives 0, not def.
    if (dash == 2) {
        day = DatePart(s, 1, 2);
        month = DatePart(s, 4, 2);
        year = DatePart(s, 7, 4);
    } else if (dash == 4) {
        year = DatePart(s, 1, 4);
        month = DatePart(s, 6, 2);
        day = DatePart(s, 9, 2);
    } else {
        return 0;
    }
    if (year < 0 || month < 0 || day < 0)
        return def;
    TDateTime date = 0;
    if (!TryEncodeDate(year, month, day, date))
        return def;
    // In a 10-byte text position 12 lies past the end, so hour is -1 and only the date, at
    // midnight, is returned.
    const int hour = DatePart(s, 12, 2);
    const int minute = DatePart(s, 15, 2);
    const int second = DatePart(s, 18, 2);
    if (hour >= 0 && minute >= 0 && second >= 0) {
        TDateTime time = 0;
        if (!TryEncodeTime(hour, minute, second, 0, time))
            return def;
        date += time;
    }
    return date;
}

std::string UrlEncode(std::string_view s, bool blankAsPlus) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size() * 3);
    for (const char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out.push_back(c);
        } else if (c == ' ' && blankAsPlus) {
            out.push_back('+');
        } else {
            const auto b = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(kHex[b >> 4]);
            out.push_back(kHex[b & 15]);
        }
    }
    return out;
}

// Digits are weighted 3, 1, 3, ... from the right and the check digit lifts the sum to a multiple
// of 10: for 123, 9 + 2 + 3 = 14, giving 6. n = 0 runs the loop once and gives 0.
int CheckDigit(uint64_t n) {
    uint64_t sum = 0;
    bool weighThree = true; // the last digit carries weight 3
    do {
        sum += (n % 10) * (weighThree ? 3 : 1);
        weighThree = !weighThree;
        n /= 10;
    } while (n != 0);
    return static_cast<int>((10 - sum % 10) % 10);
}

int32_t AppendCheckDigit(uint64_t n) {
    constexpr uint64_t kMax = 2147483647;
    // kMax / 10 is 214748364, the largest n that can take another digit; even for it the result
    // fits only when its check digit is at most 7, which the second test catches.
    if (n > kMax / 10)
        return 0;
    const uint64_t result = n * 10 + static_cast<uint64_t>(CheckDigit(n));
    return result > kMax ? 0 : static_cast<int32_t>(result);
}

bool VerifyCheckDigit(uint64_t n) {
    // A single-digit n is compared with CheckDigit(0), which is 0, so only 0 passes; 1236 passes
    // since CheckDigit(123) is 6.
    return static_cast<int>(n % 10) == CheckDigit(n / 10);
}

std::string ScrambleAlways(std::string_view s) {
    return Scramble(s);
}

std::string ScrambleText(std::string_view s) {
    if (!s.empty() && s[0] == '~')
        return Unscramble(s.substr(1));
    if (s.size() >= kScrambleMaxLength)
        return "NoData";
    return Scramble(s);
}

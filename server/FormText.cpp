#include "server/FormText.h"

#include "platform/TextCodec.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr size_t kMaxNamedCharacters = 12;

// The next code point of utf8 from at; false on bytes that are no well-formed UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
bool NextCodePoint(const std::string& utf8, size_t& at, uint32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(utf8[i]); };
    const unsigned char lead = byte(at);
    int extra = 0;
    uint32_t min = 0;
    if (lead < 0x80) {
        cp = lead;
        ++at;
        return true;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (utf8.size() - at <= static_cast<size_t>(extra))
        return false;
    for (int i = 1; i <= extra; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return false;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    at += extra + 1;
    return true;
}

bool IsControl(uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

} // namespace

TFormText ReadFormText(const std::string& utf8) {
    TFormText out;
    std::vector<uint32_t> named;
    size_t at = 0;
    while (at < utf8.size()) {
        const size_t start = at;
        uint32_t cp = 0;
        if (!NextCodePoint(utf8, at, cp)) {
            out.ValidUtf8 = false;
            return out;
        }
        ++out.Characters;
        if (IsControl(cp)) {
            out.Control = true;
            continue;
        }
        const std::string one = utf8.substr(start, at - start);
        const std::string ansi = Utf8ToAnsi(one);
        if (ansi.size() == 1 && AnsiToUtf8(ansi) == one) {
            out.Ansi += ansi;
            continue;
        }
        bool seen = false;
        for (uint32_t n : named)
            seen = seen || n == cp;
        if (seen || named.size() >= kMaxNamedCharacters)
            continue;
        named.push_back(cp);
        out.Unsupported += (out.Unsupported.empty() ? "" : ", ") + one;
    }
    return out;
}

std::string TerminalSafe(const std::string& utf8) {
    std::string out;
    size_t at = 0;
    while (at < utf8.size()) {
        const size_t start = at;
        uint32_t cp = 0;
        char escape[16];
        if (!NextCodePoint(utf8, at, cp)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(utf8[start]));
            out += escape;
            at = start + 1;
        } else if (IsControl(cp)) {
            std::snprintf(escape, sizeof escape, cp < 0x80 ? "\\x%02X" : "\\u{%04X}", cp);
            out += escape;
        } else {
            out.append(utf8, start, at - start);
        }
    }
    return out;
}

#include "tools/CliJson.h"

#include "platform/TextCodec.h"

#include <cmath>
#include <cstdio>

std::string JsonString(std::string_view utf8) {
    // The round trip through UTF-16 replaces every invalid byte sequence.
    const std::string text = WideToUtf8(Utf8ToWide(utf8));
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                out += buf;
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

TJsonLine::TJsonLine(std::string_view event) : FText("{\"event\":" + JsonString(event)) {}

void TJsonLine::Key(std::string_view key) {
    FText += ',';
    FText += JsonString(key);
    FText += ':';
}

TJsonLine& TJsonLine::Add(std::string_view key, std::string_view utf8) {
    Key(key);
    FText += JsonString(utf8);
    return *this;
}

TJsonLine& TJsonLine::Add(std::string_view key, int64_t value) {
    Key(key);
    FText += std::to_string(value);
    return *this;
}

TJsonLine& TJsonLine::Add(std::string_view key, double value) {
    Key(key);
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", std::isfinite(value) ? value : 0.0);
    FText += text;
    return *this;
}

TJsonLine& TJsonLine::Add(std::string_view key, bool value) {
    Key(key);
    FText += value ? "true" : "false";
    return *this;
}

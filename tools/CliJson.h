#pragma once
// One JSON object per line, the form in which colvane-cli reports every event.
#include <cstdint>
#include <string>
#include <string_view>

// A JSON string literal of UTF-8 text, quotes included. Control characters are escaped and
// invalid UTF-8 becomes U+FFFD, so every line stays valid JSON whatever the server sent.
std::string JsonString(std::string_view utf8);

class TJsonLine {
public:
    // Starts {"event":"name"
    explicit TJsonLine(std::string_view event);
    TJsonLine& Add(std::string_view key, std::string_view utf8);
    TJsonLine& Add(std::string_view key, const char* utf8) { return Add(key, std::string_view(utf8)); }
    TJsonLine& Add(std::string_view key, int64_t value);
    TJsonLine& Add(std::string_view key, bool value);
    // A number with two decimals (a rate or a time in seconds).
    TJsonLine& Add(std::string_view key, double value);
    // The finished object, without a line break.
    std::string Text() const { return FText + "}"; }

private:
    void Key(std::string_view key);
    std::string FText;
};

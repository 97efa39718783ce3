#pragma once
// The older settings file: "[section]" lines and "key=value" lines, read the way Windows
// reads them: sections and keys compared without letter case, the first occurrence wins,
// blanks around keys and values ignored, one pair of quotes around a value removed, lines
// starting with ";" ignored, a missing key gives the default. Writing changes the first
// occurrence (or adds the key at the end of its section) and rewrites the file at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TIniFile {
public:
    // Reads the file; a missing or unreadable file reads as empty.
    explicit TIniFile(std::string fileName);
    TIniFile() = default;

    const std::string& FileName() const { return FFileName; }
    void LoadFromText(std::string_view text);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Every section name once, in file order (the first spelling of each).
    std::vector<std::string> ReadSections() const;

    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    // StrToIntDef of the text: decimal or "$" hexadecimal, anything else gives def.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    // A number other than 0 is true; a text that is not a number gives def.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    // Change the value in memory and write the file back; false when it cannot be written.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    bool WriteInteger(std::string_view section, std::string_view key, int32_t value);
    bool WriteBool(std::string_view section, std::string_view key, bool value);

    std::string SaveToText() const;

private:
    struct TSection {
        std::string Name; // as first spelt
        size_t HeaderLine = 0;
        size_t LastKeyLine = 0; // the header line while the section has no key
        // Upper-cased key -> value of its first occurrence, and the line it is on.
        std::unordered_map<std::string, std::pair<std::string, size_t>> Keys;
    };

    const TSection* FindSection(std::string_view section) const;
    bool WriteFile() const;

    std::string FFileName;
    std::vector<std::string> FLines;
    bool FCrLf = true;
    // Sections by upper-cased name; a section that appears again later adds nothing.
    std::unordered_map<std::string, TSection> FSections;
    std::vector<std::string> FSectionOrder;
};

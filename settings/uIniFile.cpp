#include "settings/uIniFile.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <sys/stat.h>

namespace {

std::string Unquote(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    std::string data;
    if (ReadWholeFile(FFileName, data))
        LoadFromText(data);
}

void TIniFile::LoadFromText(std::string_view text) {
    FLines.clear();
    FSections.clear();
    FSectionOrder.clear();
    FCrLf = text.find('\n') == std::string_view::npos || text.find("\r\n") != std::string_view::npos;

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        FLines.emplace_back(line);
        pos = end + 1;
    }

    TSection* current = nullptr; // null before the first header and inside a repeated section
    for (size_t i = 0; i < FLines.size(); ++i) {
        const std::string t = Trim(FLines[i]);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            const size_t close = t.find(']');
            const std::string name = Trim(
                std::string_view(t).substr(1, close == std::string::npos ? std::string::npos : close - 1));
            const std::string upper = UpperCase(name);
            const auto [it, added] = FSections.try_emplace(upper);
            if (added) {
                it->second.Name = name;
                it->second.HeaderLine = i;
                it->second.LastKeyLine = i;
                FSectionOrder.push_back(upper);
                current = &it->second;
            } else {
                current = nullptr;
            }
            continue;
        }
        const size_t eq = t.find('=');
        if (!current || eq == std::string::npos)
            continue;
        const std::string key = Trim(std::string_view(t).substr(0, eq));
        if (key.empty())
            continue;
        current->Keys.try_emplace(UpperCase(key), Unquote(Trim(std::string_view(t).substr(eq + 1))), i);
        current->LastKeyLine = i;
    }
}

const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
    const auto it = FSections.find(UpperCase(Trim(section)));
    return it == FSections.end() ? nullptr : &it->second;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    return s && s->Keys.count(UpperCase(Trim(key))) > 0;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    names.reserve(FSectionOrder.size());
    for (const std::string& upper : FSectionOrder)
        names.push_back(FSections.at(upper).Name);
    return names;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const TSection* s = FindSection(section);
    if (!s)
        return std::string(def);
    const auto it = s->Keys.find(UpperCase(Trim(key)));
    return it == s->Keys.end() ? std::string(def) : it->second.first;
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const TSection* s = FindSection(section);
    if (!s)
        return def;
    const auto it = s->Keys.find(UpperCase(Trim(key)));
    return it == s->Keys.end() ? def : StrToIntDef(it->second.first, def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    const std::string sectionName = Trim(section);
    const std::string keyName = Trim(key);
    if (sectionName.empty() || keyName.empty())
        return false;
    const std::string line = keyName + "=" + std::string(value);
    if (const TSection* s = FindSection(sectionName)) {
        const auto it = s->Keys.find(UpperCase(keyName));
        if (it != s->Keys.end())
            FLines[it->second.second] = line;
        else
            FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(s->LastKeyLine + 1), line);
    } else {
        if (!FLines.empty() && !Trim(FLines.back()).empty())
            FLines.emplace_back();
        FLines.push_back("[" + sectionName + "]");
        FLines.push_back(line);
    }
    LoadFromText(SaveToText());
    return WriteFile();
}

bool TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

bool TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

std::string TIniFile::SaveToText() const {
    std::string out;
    for (const std::string& line : FLines) {
        out += line;
        out += FCrLf ? "\r\n" : "\n";
    }
    return out;
}

bool TIniFile::WriteFile() const {
    if (FFileName.empty())
        return false;
    // Keep the file's permissions; a new file may hold scrambled passwords later.
    struct stat st {};
    const mode_t mode = stat(FFileName.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0600;
    return WriteFileAtomic(FFileName, SaveToText(), mode);
}

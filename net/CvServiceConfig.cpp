/*
 * Builds the service configuration from compiled-in defaults and then lays "key = value" text over
 * them. LoadFromText parses line by line: directory keys must pass ParseServiceEndpoint and base
 * keys must pass UsableBaseAddress, or the line is skipped and the earlier value stays. Every
 * accepted line is also kept in FValues for Value. LoadDeployment reads the data folder's file
 * when it exists and keeps the defaults otherwise.
 */
#include "net/CvServiceConfig.h"

#include "platform/AppFolders.h"
#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

namespace {
constexpr std::string_view kPrimaryDirectoryKey = "directory.primary";
constexpr std::string_view kSecondaryDirectoryKey = "directory.secondary";
constexpr std::string_view kWebBaseKey = "web.base";
constexpr std::string_view kPayChatBaseKey = "paychat.base";

std::string WithoutTrailingSlash(std::string value) {
    while (!value.empty() && value.back() == '/')
        value.pop_back();
    return value;
}

// A base address must be a plain http(s) address: it is put in front of script names and
// handed to the browser, so blanks and control characters have no place in it.
bool UsableBaseAddress(std::string_view value) {
    if (!(value.starts_with("http://") || value.starts_with("https://")))
        return false;
    for (char c : value)
        if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\x7f')
            return false;
    return true;
}
} // namespace

bool ParseServiceEndpoint(std::string_view text, uint16_t defaultPort, TCvServiceEndpoint& out) {
    const std::string trimmed = Trim(text);
    std::string_view t = trimmed;
    std::string host(t);
    int32_t port = defaultPort;
    // The last colon separates the port: " alpha : 8080 " gives host "alpha" and port 8080, while
    // a port that does not parse becomes -1 and fails the range check.
    if (const size_t colon = t.rfind(':'); colon != std::string_view::npos) {
        host = Trim(t.substr(0, colon));
        port = StrToIntDef(Trim(t.substr(colon + 1)), -1);
    }
    if (host.empty() || port < 1 || port > 65535)
        return false;
    // A colon left in the host (as from "a:b:80"), a comma or any blank rejects the whole text.
    for (char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == ':' || c == ',')
            return false;
    // out is written only on success, so a failed parse leaves the caller's endpoint untouched.
    out.Host = std::move(host);
    out.Port = static_cast<uint16_t>(port);
    return true;
}

TCvServiceConfig::TCvServiceConfig()
    : FPrimaryDirectory{DefaultHost, DefaultDirectoryPort}, FSecondaryDirectory{DefaultHost,
                                                                                DefaultDirectoryPort},
      FWebBase(DefaultWebBase) {}

void TCvServiceConfig::SetWebBase(std::string value) {
    FWebBase = WithoutTrailingSlash(std::move(value));
}

void TCvServiceConfig::SetPayChatBase(std::string value) {
    FPayChatBase = WithoutTrailingSlash(std::move(value));
}

std::string TCvServiceConfig::Value(std::string_view key, const std::string& def) const {
    // Only lower-cases the lookup key; unlike SetValue it does not trim it.
    const auto it = FValues.find(LowerCase(key));
    return it == FValues.end() ? def : it->second;
}

void TCvServiceConfig::SetValue(std::string_view key, std::string value) {
    FValues[LowerCase(Trim(key))] = std::move(value);
}

int TCvServiceConfig::LoadFromText(std::string_view text) {
    int taken = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string line = Trim(text.substr(pos, end - pos));
        // Moves past the newline; after the last line pos passes text.size() and the loop ends.
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        const std::string key = LowerCase(Trim(std::string_view(line).substr(0, eq)));
        const std::string value = Trim(std::string_view(line).substr(eq + 1));
        if (key.empty())
            continue;
        // A directory line with a bad endpoint or a base line with an unusable address is skipped
        // entirely: it is neither stored in FValues nor counted.
        if (key == kPrimaryDirectoryKey || key == kSecondaryDirectoryKey) {
            TCvServiceEndpoint endpoint;
            if (!ParseServiceEndpoint(value, DefaultDirectoryPort, endpoint))
                continue;
            (key == kPrimaryDirectoryKey ? FPrimaryDirectory : FSecondaryDirectory) = endpoint;
        } else if (key == kWebBaseKey || key == kPayChatBaseKey) {
            if (!UsableBaseAddress(value))
                continue;
            if (key == kWebBaseKey)
                SetWebBase(value);
            else
                SetPayChatBase(value);
        }
        // Keys of any other name are stored as well, with their trimmed value, and counted.
        FValues[key] = value;
        ++taken;
    }
    return taken;
}

bool TCvServiceConfig::LoadFromFile(const std::string& path) {
    std::string text;
    if (!ReadWholeFile(path, text))
        return false;
    // The count of taken lines is not used; any readable file reports true.
    LoadFromText(text);
    return true;
}

std::string TCvServiceConfig::DeploymentFilePath() {
    return AppDataFolder() + FileName;
}

TCvServiceConfig TCvServiceConfig::LoadDeployment() {
    TCvServiceConfig config;
    const std::string path = DeploymentFilePath();
    // Without the file the compiled-in defaults stay.
    if (FileExists(path))
        config.LoadFromFile(path);
    return config;
}

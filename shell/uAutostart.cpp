#include "shell/uAutostart.h"

#include "platform/FileUtil.h"

#include <cstdio>
#include <cstdlib>

namespace {
// The Exec key quotes its argument; a path with a quote, a backslash or a dollar sign is escaped
// as the desktop entry format asks.
std::string QuoteExec(const std::string& path) {
    std::string out = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += "\\\\";
        out += c;
    }
    return out + "\"";
}
} // namespace

std::string AutostartEntryPath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    if (config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home ? home : "") + "/.config";
    }
    return IncludeTrailingPathDelimiter(folder) + "autostart/colvane.desktop";
}

bool SetAutostart(bool enabled, const std::string& execPath) {
    const std::string path = AutostartEntryPath();
    if (!enabled) {
        std::remove(path.c_str());
        return !FileExists(path);
    }
    if (!ForceDirectories(ExtractFilePath(path)))
        return false;
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Colvane\n"
                              "Comment=Colvane instant messenger\n"
                              "Exec=" +
                              QuoteExec(execPath) +
                              "\n"
                              "Icon=colvane\n"
                              "Terminal=false\n"
                              "X-GNOME-Autostart-enabled=true\n";
    return WriteFileAtomic(path, entry);
}

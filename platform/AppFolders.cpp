/*
 * Works out the program's data folder from the XDG data home, falling back to the home directory,
 * and keeps an override that SetAppDataFolder replaces under gMutex. Every folder returned ends in
 * '/'.
 */
#include "platform/AppFolders.h"

#include "platform/FileUtil.h"

#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace {
std::mutex gMutex;
std::string gOverride;
} // namespace

std::string UserDataHome() {
    // Only an absolute XDG_DATA_HOME is taken; a relative one falls back to HOME.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return IncludeTrailingPathDelimiter(xdg);
    const char* home = std::getenv("HOME");
    std::string base = home && *home ? home : "";
    if (base.empty()) {
        // With HOME unset or empty the passwd entry's home is used; if that fails too, base stays
        // empty and the result is "/.local/share/".
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            base = pw->pw_dir;
    }
    return IncludeTrailingPathDelimiter(base) + ".local/share/";
}

std::string AppDataFolder() {
    {
        std::lock_guard lock(gMutex);
        if (!gOverride.empty())
            return gOverride;
    }
    return UserDataHome() + "Colvane/";
}

void SetAppDataFolder(const std::string& folder) {
    std::lock_guard lock(gMutex);
    gOverride = folder.empty() ? std::string() : IncludeTrailingPathDelimiter(folder);
}

#pragma once
// Points the program's data folder at a fresh temporary folder for one test.
#include "platform/AppFolders.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDataFolder {
public:
    TempDataFolder() {
        char tmpl[] = "/tmp/cvsettings.XXXXXX";
        FPath = std::string(mkdtemp(tmpl)) + "/";
        SetAppDataFolder(FPath);
    }
    ~TempDataFolder() {
        SetAppDataFolder("");
        std::filesystem::remove_all(FPath);
    }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::string& Path() const { return FPath; }
    std::string File(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

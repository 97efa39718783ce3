#pragma once
// Points the program's data folder at a fresh temporary folder for one test.
#include "platform/AppFolders.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

class TempDataFolder {
public:
    TempDataFolder() { SetAppDataFolder(FFolder.Path()); }
    ~TempDataFolder() { SetAppDataFolder(""); }
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::string& Path() const { return FFolder.Path(); }
    std::string File(const std::string& name) const { return FFolder.File(name); }

private:
    TTempFolder FFolder{"settings"};
};

#pragma once
// A temporary folder for one test, removed with everything in it at the end.
#include <cstdlib>
#include <filesystem>
#include <string>

class TTempFolder {
public:
    TTempFolder() {
        char templ[] = "/tmp/colvane-shell-XXXXXX";
        if (mkdtemp(templ))
            FPath = std::string(templ) + "/";
    }
    ~TTempFolder() {
        std::error_code ec;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ec);
    }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

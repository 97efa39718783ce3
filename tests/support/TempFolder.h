#pragma once
// A fresh folder under /tmp for one test, removed with everything in it when the object goes.
// Creating it is checked: when no folder can be made the constructor throws, which fails the test
// at once instead of letting it write beside the root. COLVANE_KEEP_TEST_DATA keeps the folder for
// a look after a failure.
#include <string>

class TTempFolder {
public:
    // The folder is named "/tmp/colvane-PREFIX-XXXXXX".
    explicit TTempFolder(const std::string& prefix = "test");
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    // The folder's path with a trailing '/'.
    const std::string& Path() const { return FPath; }
    // The same path without the trailing '/'.
    std::string Dir() const { return FPath.substr(0, FPath.size() - 1); }
    std::string File(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

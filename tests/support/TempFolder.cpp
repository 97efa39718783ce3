#include "support/TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

TTempFolder::TTempFolder(const std::string& prefix) {
    const std::string pattern = "/tmp/colvane-" + prefix + "-XXXXXX";
    std::vector<char> templ(pattern.begin(), pattern.end());
    templ.push_back('\0');
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("no temporary folder " + pattern + ": " + std::strerror(errno));
    FPath = std::string(templ.data()) + "/";
}

TTempFolder::~TTempFolder() {
    if (FPath.empty() || std::getenv("COLVANE_KEEP_TEST_DATA"))
        return;
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
}

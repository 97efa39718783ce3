#include "shell/uShippedFiles.h"

#include "platform/FileUtil.h"

namespace {
const char* const kShippedLanguages[] = {"english.xml", "deutsch.xml"};
}

std::vector<std::string> ShippedDataFolders(const std::string& appFolder) {
    std::vector<std::string> folders;
    const std::string app = IncludeTrailingPathDelimiter(appFolder);
    folders.push_back(app + "../share/colvane/");
#ifdef COLVANE_INSTALL_DATADIR
    folders.push_back(IncludeTrailingPathDelimiter(COLVANE_INSTALL_DATADIR));
#endif
    folders.push_back(app + "data/");
#ifdef COLVANE_SOURCE_DATADIR
    folders.push_back(IncludeTrailingPathDelimiter(COLVANE_SOURCE_DATADIR));
#endif
    return folders;
}

std::vector<std::string> InstallShippedLanguageFiles(const std::string& languageFolder,
                                                     const std::vector<std::string>& dataFolders) {
    std::vector<std::string> copied;
    const std::string target = IncludeTrailingPathDelimiter(languageFolder);
    for (const char* name : kShippedLanguages) {
        if (FileExists(target + name))
            continue;
        for (const std::string& folder : dataFolders) {
            const std::string source = IncludeTrailingPathDelimiter(folder) + "languages/" + name;
            if (FileExists(source) && CopyWholeFile(source, target + name)) {
                copied.emplace_back(name);
                break;
            }
        }
    }
    return copied;
}

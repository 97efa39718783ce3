#include "shell/uShippedFiles.h"

#include "net/KZXml.h"
#include "platform/FileUtil.h"

namespace {
const char* const kShippedLanguages[] = {"english.xml", "deutsch.xml"};

// Adds to target every element of source it lacks; true when anything was added.
bool AddMissing(TXmlNode& target, const TXmlNode& source) {
    bool added = false;
    for (const TXmlNode* child : source.Children()) {
        const char* key = child->Params().Exists("Name")    ? "Name"
                          : child->Params().Exists("Ident") ? "Ident"
                                                            : nullptr;
        TXmlNode* match =
            key ? target.Children().FindWithParam(child->Name(), key, child->Params().ReadValue(key))
                : target.Children().Find(child->Name());
        if (!match) {
            match = target.AddChild(child->Name(),
                                    child->Children().Count() == 0 ? child->Value() : std::string());
            for (const TXmlNodeParam& param : child->Params())
                match->Params().AddParam(param.Name(), param.Value());
            added = true;
        }
        added = AddMissing(*match, *child) || added;
    }
    return added;
}
} // namespace

bool MergeShippedLanguageFile(const std::string& userFile, const std::string& shippedFile) {
    TKZXML user;
    TKZXML shipped;
    if (!user.LoadFromFile(userFile) || !shipped.LoadFromFile(shippedFile) || !user.Root() ||
        !shipped.Root() || user.Root()->Name() != shipped.Root()->Name())
        return false;
    bool added = AddMissing(*user.Root(), *shipped.Root());
    if (!user.Root()->Params().Exists("name") && shipped.Root()->Params().Exists("name")) {
        user.Root()->Params().SetParam("name", shipped.Root()->Params().ReadValue("name"));
        added = true;
    }
    return !added || user.SaveToFile(userFile);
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
        for (const std::string& folder : dataFolders) {
            const std::string source = IncludeTrailingPathDelimiter(folder) + "languages/" + name;
            if (!FileExists(source))
                continue;
            if (FileExists(target + name)) {
                MergeShippedLanguageFile(target + name, source);
                break;
            }
            if (CopyWholeFile(source, target + name)) {
                copied.emplace_back(name);
                break;
            }
        }
    }
    return copied;
}

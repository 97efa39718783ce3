#include "shell/uMultilanguage.h"

#include "platform/FileUtil.h"
#include "platform/TextCodec.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view kGlobal = "GlobalTextAndMessages";
constexpr std::string_view kForms = "Forms";
constexpr std::string_view kForm = "Form";
constexpr std::string_view kControls = "Controls";
constexpr std::string_view kControl = "Control";
constexpr std::string_view kFormTexts = "TextAndMessages";
constexpr std::string_view kText = "Text";
constexpr std::string_view kIdent = "Ident";
constexpr std::string_view kName = "Name";
constexpr std::string_view kVersion = "version";
constexpr std::string_view kLanguageName = "name";

bool HasXmlExtension(std::string_view name) {
    return name.size() > 4 && SameText(name.substr(name.size() - 4), ".xml");
}

// The child of that name, created when missing (created is set then).
TXmlNode* Child(TXmlNode* parent, std::string_view name, bool& created) {
    if (TXmlNode* node = parent->Children().Find(name))
        return node;
    created = true;
    return parent->AddChild(std::string(name));
}

// The child of that name whose attribute has that value, created when missing.
TXmlNode* ChildWithParam(TXmlNode* parent, std::string_view name, std::string_view param,
                         std::string_view value, std::string_view newText, bool& created) {
    if (TXmlNode* node = parent->Children().FindWithParam(name, param, value))
        return node;
    created = true;
    TXmlNode* node = parent->AddChild(std::string(name), std::string(newText));
    node->Params().SetParam(param, value);
    return node;
}

} // namespace

std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder, std::string_view value) {
    if (placeholder.empty())
        return std::string(text);
    std::string out;
    size_t from = 0;
    for (;;) {
        const size_t at = FindNoCase(text, placeholder, from);
        if (at == std::string_view::npos)
            break;
        out.append(text.substr(from, at - from));
        out.append(value);
        from = at + placeholder.size();
    }
    out.append(text.substr(from));
    return out;
}

std::string ReplaceLineBreakPlaceholder(std::string_view text) {
    // A line break is CR LF; the older files' LF CR broke every multi-line text in two.
    return ReplacePlaceholder(text, "[$CRLF]", "\r\n");
}

TMultiLanguage::TMultiLanguage(const std::string& languageFolder)
    : FLanguageFolder(IncludeTrailingPathDelimiter(languageFolder)) {
    RefreshFileList();
}

TMultiLanguage::~TMultiLanguage() {
    Flush();
}

void TMultiLanguage::RefreshFileList() {
    FFiles.clear();
    std::error_code ec;
    for (std::filesystem::directory_iterator it(FLanguageFolder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError))
            continue;
        const std::string name = it->path().filename().string();
        if (HasXmlExtension(name))
            FFiles.push_back(name);
    }
    std::sort(FFiles.begin(), FFiles.end());
    FActiveIndex = -1;
    for (size_t i = 0; i < FFiles.size(); ++i)
        if (SameText(FFiles[i], FActiveName))
            FActiveIndex = static_cast<int>(i);
}

std::string TMultiLanguage::WithXmlExtension(std::string_view name) {
    std::string result(name);
    if (HasXmlExtension(result))
        return result;
    const size_t slash = result.find_last_of('/');
    const size_t dot = result.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot > 0)
        result.resize(dot);
    return result + ".xml";
}

bool TMultiLanguage::IsPlainLanguageName(std::string_view name) {
    const std::string trimmed = Trim(name);
    if (trimmed.empty() || trimmed != name)
        return false;
    if (name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32 || c == 127)
            return false;
    return true;
}

bool TMultiLanguage::LoadInto(TKZXML& document, const std::string& fileName) {
    if (!document.LoadFromFile(fileName) || !document.Root()) {
        FLastError = leNoXml;
        return false;
    }
    TXmlNode* root = document.Root();
    if (root->Name() != RootName) {
        FLastError = leWrongRoot;
        return false;
    }
    if (!root->Params().Exists(kVersion)) {
        FLastError = leNoVersion;
        return false;
    }
    FVersion = root->Params().ReadValue(kVersion);
    return true;
}

bool TMultiLanguage::LoadLanguage(std::string_view name, std::string_view version) {
    // Entries still waiting belong to the file that is active now.
    Flush();
    FActiveName = WithXmlExtension(name);
    FDocument.reset();
    FVersion.clear();
    RefreshFileList();
    if (FActiveIndex < 0 || !IsPlainLanguageName(FActiveName)) {
        FLastError = leNotInFolder;
        return false;
    }
    // The folder's spelling, so that saving never makes a second file differing in case.
    FActiveName = FFiles[static_cast<size_t>(FActiveIndex)];
    auto document = std::make_unique<TKZXML>();
    if (!LoadInto(*document, ActiveFileName()))
        return false;
    if (FVersion != version) {
        FLastError = leWrongVersion;
        return false;
    }
    FDocument = std::move(document);
    FLastError = leNone;
    return true;
}

bool TMultiLanguage::NewLanguageFile(std::string_view name, std::string_view version) {
    const std::string fileName = WithXmlExtension(name);
    if (!IsPlainLanguageName(name) || !IsPlainLanguageName(fileName)) {
        FLastError = leCreateFailed;
        return false;
    }
    Flush();
    if (FileExists(FLanguageFolder + fileName)) {
        // The document in memory belongs to another file and must never be written over this one.
        if (!SameText(fileName, FActiveName)) {
            FDocument.reset();
            FVersion.clear();
        }
        FActiveName = fileName;
        RefreshFileList();
        return true;
    }
    FActiveName = fileName;
    auto document = std::make_unique<TKZXML>();
    document->Root()->SetName(RootName);
    document->Root()->Params().SetParam(kVersion, version);
    FDocument = std::move(document);
    FVersion = std::string(version);
    FUnsaved = false;
    if (!FDocument->SaveToFile(ActiveFileName())) {
        FLastError = leCreateFailed;
        return false;
    }
    RefreshFileList();
    return true;
}

bool TMultiLanguage::SaveLanguage() {
    if (!FDocument)
        return false;
    return FDocument->SaveToFile(ActiveFileName());
}

void TMultiLanguage::SetDeferWrites(bool value) {
    FDeferWrites = value;
    if (!value)
        Flush();
}

bool TMultiLanguage::Flush() {
    if (!FUnsaved)
        return true;
    if (!FDocument) {
        FUnsaved = false;
        return true;
    }
    // A failed write keeps the entries waiting; the next flush tries again.
    if (SaveLanguage())
        FUnsaved = false;
    return !FUnsaved;
}

void TMultiLanguage::EntryAdded() {
    const bool first = !FUnsaved;
    FUnsaved = true;
    if (!FDeferWrites) {
        Flush();
        return;
    }
    if (first && OnWritePending)
        OnWritePending(*this);
}

std::string TMultiLanguage::ControlText(std::string_view formName, std::string_view controlName,
                                        std::string_view def, std::string_view key, std::string_view suffix) {
    std::string result(def);
    if (FDocument && FDocument->Root()) {
        bool created = false;
        TXmlNode* forms = Child(FDocument->Root(), kForms, created);
        TXmlNode* form = ChildWithParam(forms, kForm, kName, formName, {}, created);
        TXmlNode* controls = Child(form, kControls, created);
        TXmlNode* control = ChildWithParam(controls, kControl, kIdent, controlName, {}, created);
        const std::string fullKey =
            Trim(suffix).empty() ? std::string(key) : std::string(key) + "_" + std::string(suffix);
        TXmlNode* entry = control->Children().Find(fullKey);
        if (!entry) {
            entry = control->AddChild(fullKey, std::string(def));
            created = true;
        }
        result = entry->Value();
        if (created)
            EntryAdded();
    }
    return ReplaceLineBreakPlaceholder(result);
}

std::string TMultiLanguage::MessageText(std::string_view ident, std::string_view def,
                                        std::string_view formName) {
    std::string result(def);
    if (FDocument && FDocument->Root()) {
        bool created = false;
        TXmlNode* section;
        if (Trim(formName).empty()) {
            section = Child(FDocument->Root(), kGlobal, created);
        } else {
            TXmlNode* forms = Child(FDocument->Root(), kForms, created);
            TXmlNode* form = ChildWithParam(forms, kForm, kName, formName, {}, created);
            section = Child(form, kFormTexts, created);
        }
        TXmlNode* text = ChildWithParam(section, kText, kIdent, ident, def, created);
        result = text->Value();
        if (created)
            EntryAdded();
    }
    return ReplaceLineBreakPlaceholder(result);
}

std::string TMultiLanguage::LanguageName(std::string_view fileName) const {
    TKZXML document;
    std::string name;
    if (document.LoadFromFile(FLanguageFolder + std::string(fileName)) && document.Root())
        name = document.DecodeValue(document.Root()->Params().ReadValue(kLanguageName));
    if (!name.empty())
        return name;
    return HasXmlExtension(fileName) ? std::string(fileName.substr(0, fileName.size() - 4))
                                     : std::string(fileName);
}

bool TMultiLanguage::SetLanguageName(std::string_view fileName, std::string_view name) {
    TKZXML document;
    const std::string path = FLanguageFolder + std::string(fileName);
    if (!document.LoadFromFile(path) || !document.Root())
        return false;
    document.Root()->Params().SetParam(kLanguageName, document.EncodeValue(name, true));
    return document.SaveToFile(path);
}

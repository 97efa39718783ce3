#pragma once
// The entries of a language file, each named by the path of its elements with their Name or
// Ident, so two files can be compared entry by entry.
#include "net/KZXml.h"

#include <set>
#include <string>

inline void CollectLanguageEntries(const TXmlNode& node, const std::string& path,
                                   std::set<std::string>& entries) {
    std::string name = path + "/" + node.Name();
    for (const char* key : {"Name", "Ident"})
        if (node.Params().Exists(key))
            name += "[" + node.Params().ReadValue(key) + "]";
    if (node.Children().Count() == 0)
        entries.insert(name);
    for (const TXmlNode* child : node.Children())
        CollectLanguageEntries(*child, name, entries);
}

inline std::set<std::string> LanguageEntries(const std::string& file) {
    TKZXML xml;
    std::set<std::string> entries;
    if (xml.LoadFromFile(file) && xml.Root())
        CollectLanguageEntries(*xml.Root(), "", entries);
    return entries;
}

#pragma once
// Files that come with the program and are copied into the user's data folder on first use: the
// language files "english.xml" and "deutsch.xml". They are looked for in the installed data folder
// (share/colvane beside the program's bin folder, or the compiled-in install prefix) and, for a
// program run from its build tree, in the source tree's data folder.
#include <string>
#include <vector>

// The folders that may hold the shipped "languages" folder, most specific first.
std::vector<std::string> ShippedDataFolders(const std::string& appFolder);
// Copies every shipped language file that the language folder does not have yet; a file the user
// has (and may have edited) is never replaced, but gets the entries of the shipped file that it
// lacks, so the texts a newer program brings arrive in the user's language. Returns the names
// copied.
std::vector<std::string> InstallShippedLanguageFiles(const std::string& languageFolder,
                                                     const std::vector<std::string>& dataFolders);

// Adds to the user's language file every element of the shipped file that it lacks (matched by
// element name and by the Name or Ident attribute) and the language's name; the user's texts stay.
// True when the file is complete afterwards.
bool MergeShippedLanguageFile(const std::string& userFile, const std::string& shippedFile);

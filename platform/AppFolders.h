#pragma once
// Where the program keeps its files: the user's data folder (XDG data home) plus "Colvane".
// Tests and the local demo point it at a temporary folder with SetDataRoot.
#include <string>

// The XDG data home ($XDG_DATA_HOME, else ~/.local/share), with a trailing '/'.
std::string UserDataHome();
// The program's data folder with a trailing '/': UserDataHome() + "Colvane/", unless set.
std::string AppDataFolder();
// Replaces the program's data folder (empty: back to the default).
void SetAppDataFolder(const std::string& folder);

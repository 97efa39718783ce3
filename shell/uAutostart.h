#pragma once
// "Start with the system" on a Linux desktop: an entry in the user's XDG autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart) that starts the messenger at log-in.
#include <string>

// The entry's path.
std::string AutostartEntryPath();
// Writes the entry for the program at execPath when enabled, removes it otherwise. True when the
// entry is as asked afterwards.
bool SetAutostart(bool enabled, const std::string& execPath);

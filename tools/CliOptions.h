#pragma once
// The command line of colvane-cli. The password never comes from the command line: it would
// be visible to every user of the machine in the process list.
#include "net/CvServiceConfig.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class TCvClient;

struct TCliOptions {
    std::vector<TCvServiceEndpoint> Directories; // primary, then secondary; empty: the configuration's
    std::optional<uint32_t> UserID;
    std::string PasswordFile;
    std::optional<uint16_t> Port;
    std::optional<uint16_t> CamPort;
    std::optional<uint16_t> FileSendPort;
    std::optional<uint16_t> AudioPort;
    std::optional<TCvServiceEndpoint> FtpRelay; // the file relay; empty: the configuration's
    uint32_t ConnectTimeout = 15000;            // the messenger window's value
    bool Log = false;
    bool Help = false;
    std::string Command;
    std::vector<std::string> Args; // the command's own words, e.g. the number and text of "send"
    // The command's options by name without "--"; a switch has the value "1".
    std::map<std::string, std::string> CommandOptions;

    std::string Option(const std::string& name, const std::string& def = {}) const {
        const auto it = CommandOptions.find(name);
        return it == CommandOptions.end() ? def : it->second;
    }
    bool HasOption(const std::string& name) const { return CommandOptions.count(name) > 0; }
};

// False with a message for the user when the arguments cannot be used.
bool ParseCliOptions(const std::vector<std::string>& args, TCliOptions& options, std::string& error);

// One command line of a session ("send 100002 hello there", "add-contact 5 --nick \"A B\"", "quit"):
// fills Command, Args and CommandOptions. The text of send, the message of status and the add-on
// of peer are the rest of the line as typed.
bool ParseSessionLine(const std::string& line, TCliOptions& command, std::string& error);

// The password from the file (its first line) or else from COLVANE_PASSWORD, as UTF-8.
bool ReadCliPassword(const TCliOptions& options, std::string& password, std::string& error);

// Sets the four own ports: --port moves the main port and the other three follow it as the
// defaults 8001 to 8004 do, unless they are given themselves.
bool ApplyCliPorts(const TCliOptions& options, TCvClient& client, std::string& error);

// Puts the directory servers of the command line into the client's service configuration.
void ApplyCliDirectories(const TCliOptions& options, TCvClient& client);
// Puts the file relay of the command line into the client's service configuration (the login
// comes from the session); true.
bool ApplyCliRelay(const TCliOptions& options, TCvClient& client, std::string& error);

// The capture device of --cam-device: "test" (or nothing) is the built-in test pattern,
// "/dev/videoN" the V4L2 device N (0 to 9). False for anything else.
bool ParseCamDevice(const std::string& text, int& driverIndex);

extern const char* const CliUsage;

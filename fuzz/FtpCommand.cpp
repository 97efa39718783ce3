// A command line to the service's FTP relay from anybody on the network: a command that survives
// has a verb of 3 or 4 upper-case letters, a name the relay takes is one plain file name of
// the relay's form; a user name the relay takes is a number written exactly one way.
#include "net/CvFileRelay.h"
#include "server/FtpRelay.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {
void CheckRelayName(const std::string& name) {
    if (!cvfile::IsRelayFileName(name))
        return;
    if (name.size() > 300 || name.find_first_of("/\\") != std::string::npos || name.find("_2_") == 0)
        abort();
    for (const char ch : name)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
            abort();
    const size_t last = name.find('_', name.find("_2_") + 3);
    const std::string rest = name.substr(last + 1);
    if (last == std::string::npos || rest.empty() || rest == "." || rest == "..")
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    CheckRelayName(line);
    TFtpCommand command;
    if (!ParseFtpCommand(line, command))
        return 0;
    if (command.Verb.size() < 3 || command.Verb.size() > 4)
        abort();
    for (const char c : command.Verb)
        if (c < 'A' || c > 'Z')
            abort();
    if (command.Argument.size() >= line.size())
        abort();
    CheckRelayName(command.Argument);
    uint32_t number = 0;
    if (ParseRelayUser(command.Argument, number) && std::to_string(number) != command.Argument)
        abort();
    return 0;
}

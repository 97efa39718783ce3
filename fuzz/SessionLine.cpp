// One command line of a colvane-cli session, as a script writes it to the standard input: words,
// quotes, options and free text in any mix. A line is either a command or a clear error.
#include "tools/CliOptions.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    TCliOptions command;
    std::string error;
    if (ParseSessionLine(line, command, error)) {
        if (command.Command.empty())
            std::abort();
        for (const std::string& arg : command.Args)
            if (arg.size() > line.size())
                std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}

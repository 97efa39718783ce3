// colvane-demo-setup: prepares the messenger's data folder for the local demo (the data folder
// follows XDG_DATA_HOME): NUMBER logs in automatically with the password from the environment
// variable COLVANE_PASSWORD.
//   usage: COLVANE_PASSWORD=... colvane-demo-setup NUMBER [NICKNAME]
#include "platform/AppFolders.h"
#include "platform/TextCodec.h"
#include "tools/DemoSetup.h"

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    const char* password = std::getenv("COLVANE_PASSWORD");
    const int64_t number = argc >= 2 ? StrToInt64Def(argv[1], 0) : 0;
    if (argc < 2 || argc > 3 || number <= 0 || number > INT32_MAX || !password || !*password) {
        std::cerr << "usage: COLVANE_PASSWORD=... colvane-demo-setup NUMBER [NICKNAME]\n";
        return 2;
    }
    std::string error;
    if (!PrepareDemoDataFolder(static_cast<uint32_t>(number), Utf8ToAnsi(password),
                               argc == 3 ? Utf8ToAnsi(argv[2]) : std::string(), error)) {
        std::cerr << "colvane-demo-setup: " << error << '\n';
        return 1;
    }
    std::cout << "colvane-demo-setup: " << AppDataFolder() << " logs in as " << number << '\n';
    return 0;
}

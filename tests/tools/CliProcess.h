#pragma once
// colvane-cli as a child process whose output a test reads while it runs, with its standard input
// kept open until the test closes it.
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"
#include "support/ChildProcess.h"

// Kept for the tests that use these through this header.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class TCliProcess : public TChildProcess {
public:
    static std::string Path() { return std::string(COLVANE_BINARY_DIR) + "/tools/colvane-cli"; }

    bool Start(const std::vector<std::string>& args, const char* password) {
        std::vector<std::string> full = {Path()};
        full.insert(full.end(), args.begin(), args.end());
        return TChildProcess::Start(full, {std::string("COLVANE_PASSWORD=") + password});
    }
};

// colvane-cli: the headless Colvane client for scripts, bots and tests.
#include "platform/UiThread.h"
#include "tools/CliApp.h"

#include <csignal>
#include <iostream>

int main(int argc, char** argv) {
    // A reader that goes away (e.g. "| head") ends the output, not the program mid-log-off.
    std::signal(SIGPIPE, SIG_IGN);
    // The client raises every event on this thread; it pumps the hand-overs while it waits.
    TUiThread ui;
    TUiThread::Install(&ui);
    const int code = RunCli(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
    TUiThread::Install(nullptr);
    return code;
}

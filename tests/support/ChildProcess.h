#pragma once
// A program started by a test: its standard input a pipe the test writes to, its output read while
// it runs (standard error optionally appended to a file instead). The child never outlives the
// test program (it is killed with its parent) and is killed when the object goes.
#include <string>
#include <sys/types.h>
#include <vector>

class TUiThread;

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts args[0] with args; env holds "NAME=value" entries added to the inherited environment
    // (a bare "NAME" removes that variable).
    // With errFile set, standard error goes there (appended) instead of to Err().
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
               const std::string& errFile = "");
    pid_t Pid() const { return FPid; }
    bool Running() const { return FPid > 0; }

    // Writes to the program's standard input.
    bool Write(const std::string& text);
    void CloseInput();
    // Stops reading the output (a later write of the program's gets a broken pipe).
    void CloseOutput();

    // Waits for an output line that starts with prefix, handling the user-interface thread's work
    // meanwhile when ui is given; "" when none came in time. Lines already returned are not
    // returned again.
    std::string WaitForLine(const std::string& prefix, int timeoutMs, TUiThread* ui = nullptr);
    // Closes the input, waits for the end and returns the exit code (-1 when it was killed after
    // the time or by a signal). With ui, the user-interface thread's work is handled meanwhile.
    int Finish(int timeoutMs, TUiThread* ui = nullptr);
    // Sends SIGTERM and waits up to timeoutMs, then kills; the exit code as Finish gives it.
    int Terminate(int timeoutMs);
    // Ends the program at once (SIGKILL) and reaps it.
    void Kill();

    const std::string& Out();
    const std::string& Err();
    std::vector<std::string> Lines();

    // Runs a program to its end with no input; its exit code, -1 when it could not run.
    static int Run(const std::vector<std::string>& args, int timeoutMs = 60000);

private:
    void Drain();
    int WaitForExit(int timeoutMs, TUiThread* ui);

    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FErr = -1;
    std::string FOutText, FErrText;
    std::vector<std::string> FLines;
    size_t FLinesEnd = 0;
    size_t FScanned = 0;
};

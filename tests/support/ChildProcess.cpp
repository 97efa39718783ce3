/*
 * Runs a program as a child process for tests, with pipes to its standard input and output and its
 * error output sent to a pipe or appended to a file. Start forks and execs; Drain pulls whatever
 * is waiting in the non-blocking pipes into FOutText and FErrText and splits the output into
 * complete lines, and every reader and waiter calls it first. WaitForLine scans those lines for a
 * prefix, and WaitForExit, Finish and Terminate reap the child. While waiting, they either sleep
 * in short steps or keep a given UI thread's events running. Kill, also run by the destructor,
 * sends SIGKILL and reaps the child so no zombie remains.
 */
#include "support/ChildProcess.h"

#include "platform/UiThread.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Kills and reaps a child that is still running before its pipe ends are closed.
TChildProcess::~TChildProcess() {
    Kill();
    for (int fd : {FIn, FOut, FErr})
        if (fd >= 0)
            close(fd);
}

bool TChildProcess::Start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& errFile) {
    // Fails on an empty argument list, and while a started child has not been reaped yet.
    if (args.empty() || FPid > 0)
        return false;
    // A program started again (a restart) begins with fresh pipes and output.
    for (int* fd : {&FIn, &FOut, &FErr})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    FOutText.clear();
    FErrText.clear();
    FLines.clear();
    // FLinesEnd is the offset in FOutText up to which lines have been split off; FScanned is the
    // index of the first line WaitForLine has not looked at yet.
    FLinesEnd = FScanned = 0;
    // err starts at -1 so the failure path and FErr can tell that no error pipe was made.
    int in[2], out[2], err[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    // With no errFile, standard error goes to a new pipe; otherwise it is appended to that file.
    // If either fails, errFd is -1 and the child keeps the test's own standard error.
    const int errFd = errFile.empty()
                          ? (pipe2(err, O_CLOEXEC) == 0 ? err[1] : -1)
                          : open(errFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Everything the child needs is prepared before the fork: only async-signal-safe calls after it.
    std::vector<std::string> envCopy = env;
    // argv points into args, which outlives the execv call; putenv below needs writable strings,
    // which is why envCopy holds copies.
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Taken before the fork so the child can tell whether its parent already died before the death
    // signal was set up.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        // A test program that dies (a crash, a time-out's kill) takes its children with it, so no
        // orphan keeps ports and inherited descriptors after the run.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Reparented already means the parent is gone and PR_SET_PDEATHSIG would never fire, so
        // the child quits at once.
        if (getppid() != parent)
            _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (errFd >= 0)
            dup2(errFd, 2);
        for (std::string& e : envCopy)
            putenv(e.data());
        // argv[0] must be a path, since execv does no PATH search. The putenv entries are added to
        // the environment inherited from the test. _exit after a failed exec skips the parent's
        // atexit handlers and stdio buffers.
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes the child's ends, above all out[1]: while it stays open, reads of FOut
    // would never see end of file. O_CLOEXEC on every end keeps them out of the executed program.
    close(in[0]);
    close(out[1]);
    if (errFd >= 0)
        close(errFd);
    if (pid < 0) {
        close(in[1]);
        close(out[0]);
        if (err[0] >= 0)
            close(err[0]);
        return false;
    }
    FPid = pid;
    FIn = in[1];
    FOut = out[0];
    FErr = err[0];
    // Non-blocking, so Drain stops when the pipe is empty instead of waiting for more output.
    fcntl(FOut, F_SETFL, O_NONBLOCK);
    if (FErr >= 0)
        fcntl(FErr, F_SETFL, O_NONBLOCK);
    return true;
}

// Loops over partial writes and retries after EINTR. Returns false once the input is closed or a
// write fails.
bool TChildProcess::Write(const std::string& text) {
    size_t done = 0;
    while (FIn >= 0 && done < text.size()) {
        const ssize_t n = write(FIn, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == text.size();
}

void TChildProcess::CloseInput() {
    if (FIn >= 0)
        close(FIn);
    FIn = -1;
}

// Drains first, so output already sitting in the pipe is kept in FOutText.
void TChildProcess::CloseOutput() {
    Drain();
    if (FOut >= 0)
        close(FOut);
    FOut = -1;
}

// Returns the first line starting with prefix that an earlier call has not passed over, or an
// empty string on timeout. The loop variable is a reference to FScanned, so the position persists
// between calls. With lines "a", "ready 1", "ready 2" and prefix "ready", the first call returns
// "ready 1" and leaves FScanned at 2, and the next returns "ready 2". Lines that did not match are
// skipped for good.
std::string TChildProcess::WaitForLine(const std::string& prefix, int timeoutMs, TUiThread* ui) {
    std::string found;
    const auto check = [&] {
        Drain();
        for (size_t& i = FScanned; i < FLines.size(); ++i)
            if (FLines[i].starts_with(prefix)) {
                found = FLines[i++];
                return true;
            }
        return false;
    };
    // With a UI thread, the wait keeps its events running, so a window under test stays responsive
    // while the child works.
    if (ui) {
        ui->WaitUntil(check, timeoutMs);
    } else {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!check() && std::chrono::steady_clock::now() < end)
            usleep(5000);
    }
    return found;
}

// Polls with WNOHANG and drains on each round, so a child writing a lot of output does not block
// on a full pipe. On timeout it kills the child and returns -1. Otherwise it returns the exit
// code, or -1 when a signal ended the child.
int TChildProcess::WaitForExit(int timeoutMs, TUiThread* ui) {
    if (FPid <= 0)
        return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    for (;;) {
        Drain();
        const pid_t r = waitpid(FPid, &status, WNOHANG);
        if (r == FPid || (r < 0 && errno != EINTR))
            break;
        if (std::chrono::steady_clock::now() >= end) {
            Kill();
            Drain();
            return -1;
        }
        if (ui)
            ui->WaitAndProcess(5);
        else
            usleep(5000);
    }
    // The pid is cleared once the child is reaped, so Kill and the destructor do not signal it
    // again.
    FPid = -1;
    Drain();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int TChildProcess::Finish(int timeoutMs, TUiThread* ui) {
    CloseInput();
    return WaitForExit(timeoutMs, ui);
}

// Asks the child to end with SIGTERM; if it is still running after timeoutMs, WaitForExit falls
// back to Kill.
int TChildProcess::Terminate(int timeoutMs) {
    if (FPid <= 0)
        return -1;
    kill(FPid, SIGTERM);
    return WaitForExit(timeoutMs, nullptr);
}

void TChildProcess::Kill() {
    if (FPid <= 0)
        return;
    kill(FPid, SIGKILL);
    // The blocking waitpid is retried after EINTR so the killed child is reaped before FPid is
    // cleared.
    while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
}

const std::string& TChildProcess::Out() {
    Drain();
    return FOutText;
}

const std::string& TChildProcess::Err() {
    Drain();
    return FErrText;
}

std::vector<std::string> TChildProcess::Lines() {
    Drain();
    return FLines;
}

// Standard input is closed at once by Finish, so a child that reads it sees end of input right
// away.
int TChildProcess::Run(const std::vector<std::string>& args, int timeoutMs) {
    TChildProcess p;
    if (!p.Start(args))
        return -1;
    return p.Finish(timeoutMs);
}

// Reads each pipe until read returns 0 (end of file) or -1 (empty, as the pipe is non-blocking).
// Only complete lines are split off. For FOutText "ab\ncd" with FLinesEnd 0, "ab" is pushed and
// FLinesEnd becomes 3, while "cd" waits for its newline. A '\r' before the newline stays in the
// line.
void TChildProcess::Drain() {
    char buf[8192];
    for (;;) {
        const ssize_t n = FOut >= 0 ? read(FOut, buf, sizeof buf) : 0;
        if (n <= 0)
            break;
        FOutText.append(buf, static_cast<size_t>(n));
    }
    for (;;) {
        const ssize_t n = FErr >= 0 ? read(FErr, buf, sizeof buf) : 0;
        if (n <= 0)
            break;
        FErrText.append(buf, static_cast<size_t>(n));
    }
    size_t start = FLinesEnd;
    for (size_t lf; (lf = FOutText.find('\n', start)) != std::string::npos; start = lf + 1)
        FLines.push_back(FOutText.substr(start, lf - start));
    FLinesEnd = start;
}

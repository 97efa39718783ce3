#pragma once
// colvane-cli as a child process whose output a test reads while it runs, with its standard input
// kept open until the test closes it.
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"
#include "platform/UiThread.h"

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

class TCliProcess {
public:
    ~TCliProcess() {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        for (int fd : {FIn, FOut, FErr})
            if (fd >= 0)
                close(fd);
    }

    static std::string Path() { return std::string(COLVANE_BINARY_DIR) + "/tools/colvane-cli"; }

    bool Start(const std::vector<std::string>& args, const char* password) {
        int in[2], out[2], err[2];
        if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
            return false;
        const pid_t parent = getpid();
        FPid = fork();
        if (FPid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives a test program that died
            if (getppid() != parent)
                _exit(127);
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
                close(fd);
            setenv("COLVANE_PASSWORD", password, 1);
            std::vector<std::string> full = {Path()};
            full.insert(full.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : full)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        FIn = in[1];
        FOut = out[0];
        FErr = err[0];
        fcntl(FOut, F_SETFL, O_NONBLOCK);
        fcntl(FErr, F_SETFL, O_NONBLOCK);
        return FPid > 0;
    }

    // Writes to the program's standard input.
    bool Write(const std::string& text) {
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

    void CloseInput() {
        if (FIn >= 0)
            close(FIn);
        FIn = -1;
    }

    // Waits for an output line that starts with prefix, handling the user-interface thread's work
    // meanwhile; "" when none came in time. Lines already returned are not returned again.
    std::string WaitForLine(const std::string& prefix, int timeoutMs, TUiThread* ui = nullptr) {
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
        if (ui) {
            ui->WaitUntil(check, timeoutMs);
        } else {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (!check() && std::chrono::steady_clock::now() < end)
                usleep(5000);
        }
        return found;
    }

    // Closes the input, waits for the end and returns the exit code (-1 when killed after the time).
    // With ui, the user-interface thread's work is handled meanwhile.
    int Finish(int timeoutMs, TUiThread* ui = nullptr) {
        CloseInput();
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        for (;;) {
            Drain();
            const pid_t r = waitpid(FPid, &status, WNOHANG);
            if (r == FPid)
                break;
            if (std::chrono::steady_clock::now() >= end) {
                kill(FPid, SIGKILL);
                waitpid(FPid, &status, 0);
                FPid = -1;
                Drain();
                return -1;
            }
            if (ui)
                ui->WaitAndProcess(5);
            else
                usleep(5000);
        }
        FPid = -1;
        Drain();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& Out() {
        Drain();
        return FOutText;
    }
    const std::string& Err() {
        Drain();
        return FErrText;
    }
    std::vector<std::string> Lines() {
        Drain();
        return FLines;
    }

private:
    void Drain() {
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

    pid_t FPid = -1;
    int FIn = -1, FOut = -1, FErr = -1;
    std::string FOutText, FErrText;
    std::vector<std::string> FLines;
    size_t FLinesEnd = 0;
    size_t FScanned = 0;
};

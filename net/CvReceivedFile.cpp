#include "net/CvReceivedFile.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace cvfile {

bool TReceivedFile::Create(const std::string& target, std::string& error) {
    Discard();
    FTarget = target;
    FWritten = 0;
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    // A fresh file each time, beside the target so that the final rename stays on one file system.
    const std::string tmpl = folder + (folder.back() == '/' ? "" : "/") + ".colvane-receive-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const int fd = mkostemp(buf.data(), O_CLOEXEC); // created 0600: owner only
    if (fd < 0) {
        error = "cannot create a temporary file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    FFd = fd;
    FTemp = buf.data();
    return true;
}

bool TReceivedFile::Write(const char* data, size_t size, std::string& error) {
    while (size > 0) {
        const ssize_t w = write(FFd, data, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            error = std::string("cannot write the file: ") + std::strerror(errno);
            return false;
        }
        data += w;
        size -= static_cast<size_t>(w);
        FWritten += static_cast<uint64_t>(w);
    }
    return true;
}

void TReceivedFile::Discard() {
    if (FFd >= 0) {
        close(FFd);
        FFd = -1;
    }
    if (!FTemp.empty()) {
        unlink(FTemp.c_str());
        FTemp.clear();
    }
}

bool TReceivedFile::Commit(bool replace, std::string& error) {
    if (FFd < 0) {
        error = "nothing was received";
        return false;
    }
    fchmod(FFd, 0644);
    const bool written = fsync(FFd) == 0;
    close(FFd);
    FFd = -1;
    if (!written) {
        error = std::string("cannot write the file: ") + std::strerror(errno);
        Discard();
        return false;
    }
    const int r = replace ? rename(FTemp.c_str(), FTarget.c_str())
                          : renameat2(AT_FDCWD, FTemp.c_str(), AT_FDCWD, FTarget.c_str(), RENAME_NOREPLACE);
    if (r != 0) {
        error = "cannot save " + FTarget + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    FTemp.clear();
    return true;
}

void TProgressPacer::Start(int64_t nowMs) {
    FStartMs = nowMs;
    FLastMs = 0;
    FLastDone = 0;
    FSpeed = 0;
}

bool TProgressPacer::Due(uint64_t done, int64_t nowMs, bool final, double& speed) {
    if (!final && FLastMs != 0 && nowMs - FLastMs < 100)
        return false;
    const int64_t since = FLastMs == 0 ? nowMs - FStartMs : nowMs - FLastMs;
    if (since > 0)
        FSpeed = static_cast<double>(done - FLastDone) * 1000.0 / static_cast<double>(since);
    if (final && nowMs > FStartMs)
        FSpeed = static_cast<double>(done) * 1000.0 / static_cast<double>(nowMs - FStartMs);
    FLastMs = nowMs;
    FLastDone = done;
    speed = FSpeed;
    return true;
}

int64_t SteadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace cvfile

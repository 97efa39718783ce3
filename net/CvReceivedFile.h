#pragma once
// A file being received: a fresh owner-only temporary file beside the target, which becomes the
// target only when it is committed (after every announced byte arrived). Anything else removes
// it, so a broken or cancelled transfer never leaves a partial file under the target's name.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cvfile {

class TReceivedFile {
public:
    TReceivedFile() = default;
    ~TReceivedFile() { Discard(); }
    TReceivedFile(const TReceivedFile&) = delete;
    TReceivedFile& operator=(const TReceivedFile&) = delete;

    // Creates the temporary file in the target's folder; false with error when that fails.
    bool Create(const std::string& target, std::string& error);
    bool Open() const { return FFd >= 0; }
    // Appends; false with error when the disk refuses.
    bool Write(const char* data, size_t size, std::string& error);
    uint64_t Written() const { return FWritten; }
    // Syncs and renames the temporary file over the target. replace: an existing target is
    // replaced; otherwise it is kept and the commit fails. The temporary file is gone either way.
    bool Commit(bool replace, std::string& error);
    // Removes the temporary file (nothing when there is none).
    void Discard();
    const std::string& TargetPath() const { return FTarget; }

private:
    std::string FTarget;
    std::string FTemp;
    int FFd = -1;
    uint64_t FWritten = 0;
};

// Paces progress reports: the first at once, then at most ten a second, and always the last.
class TProgressPacer {
public:
    void Start(int64_t nowMs);
    // True when a report is due; speed is then the bytes per second since the previous report
    // (for the final report: over the whole transfer).
    bool Due(uint64_t done, int64_t nowMs, bool final, double& speed);

private:
    int64_t FStartMs = 0;
    int64_t FLastMs = 0;
    uint64_t FLastDone = 0;
    double FSpeed = 0;
};

int64_t SteadyNowMs();

} // namespace cvfile

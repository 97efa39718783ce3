#pragma once
// WAV files: the reader takes a whole file from memory (RIFF chunks in any order, unknown chunks
// skipped) and gives its format and data; the writer streams 16-bit PCM to disk and fills in the
// sizes when it is closed. The command-line client and the tests use them for audio in and out.
#include "media/uWaveFormat.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

struct TWavData {
    TACMWaveFormat Format;
    std::string Data; // the bytes of the "data" chunk
};

// False with a reason for a file that is no WAV file or is cut short. Data shorter than its
// chunk says is taken as far as it goes only when at least the header is whole.
bool ParseWav(std::string_view bytes, TWavData& wav, std::string& error);
// Reads a file of at most maxBytes and parses it.
bool ReadWavFile(const std::string& path, TWavData& wav, std::string& error,
                 size_t maxBytes = 256u * 1024 * 1024);
// The samples of 16-bit mono PCM data; false when the format is another.
bool PcmSamples(const TWavData& wav, std::vector<int16_t>& samples, std::string& error);

class TWavWriter {
public:
    TWavWriter() = default;
    ~TWavWriter();
    TWavWriter(const TWavWriter&) = delete;
    TWavWriter& operator=(const TWavWriter&) = delete;

    // Creates the file for 16-bit PCM of the given rate and channels.
    bool Open(const std::string& path, uint32_t samplesPerSec, uint16_t channels, std::string& error);
    bool IsOpen() const { return FFile != nullptr; }
    bool Write(const int16_t* samples, size_t count);
    uint64_t SamplesWritten() const { return FSamples; }
    // Writes the final sizes and closes; true when everything reached the disk.
    bool Close();

private:
    bool WriteHeader();
    FILE* FFile = nullptr;
    uint32_t FRate = 8000;
    uint16_t FChannels = 1;
    uint64_t FSamples = 0;
    bool FFailed = false;
};

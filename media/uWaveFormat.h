#pragma once
// The wave format record the audio streams are opened with: a WAVEFORMATEX header followed by
// up to 111 bytes of codec data, 129 bytes in all when stored.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint16_t kWaveFormatGsm610 = 49;

struct TACMWaveFormat {
    static constexpr size_t RecordSize = 129;
    static constexpr size_t MaxExtra = 111;

    uint16_t FormatTag = kWaveFormatPcm;
    uint16_t Channels = 1;
    uint32_t SamplesPerSec = 8000;
    uint32_t AvgBytesPerSec = 16000;
    uint16_t BlockAlign = 2;
    uint16_t BitsPerSample = 16;
    uint16_t CbSize = 0; // bytes of Extra in use
    std::array<uint8_t, MaxExtra> Extra{};

    // The codec's samples per block (the first extra word), 0 when there is none.
    uint16_t SamplesPerBlock() const;
    // The 129-byte little-endian record.
    std::string ToRecord() const;

    bool operator==(const TACMWaveFormat&) const = default;
};

// The one format voice calls use: GSM 6.10, 8000 Hz mono, 1625 bytes per second, blocks of
// 65 bytes that carry 320 samples.
TACMWaveFormat VoiceFormat();
// 16-bit PCM at the given rate and channel count.
TACMWaveFormat PcmFormat(uint32_t samplesPerSec = 8000, uint16_t channels = 1);

// The capture buffer size for a format: 50 ms of data, at least two blocks when a block is
// longer than that, at most 1900 bytes (81 bytes for the voice format).
int32_t CaptureBufferSize(const TACMWaveFormat& format);

/*
 * Builds and stores wave format records: the GSM 6.10 voice format, plain PCM formats, the
 * 129-byte little-endian record, and the capture buffer size derived from a format.
 */
#include "media/uWaveFormat.h"

#include "media/uGsmCodec.h"

uint16_t TACMWaveFormat::SamplesPerBlock() const {
    if (CbSize < 2)
        return 0;
    return static_cast<uint16_t>(Extra[0] | (Extra[1] << 8));
}

std::string TACMWaveFormat::ToRecord() const {
    std::string r;
    const auto put = [&r](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            r.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(FormatTag, 2);
    put(Channels, 2);
    put(SamplesPerSec, 4);
    put(AvgBytesPerSec, 4);
    put(BlockAlign, 2);
    put(BitsPerSample, 2);
    put(CbSize, 2);
    // All 111 extra bytes are appended whatever CbSize says, which makes the record 18 + 111 = 129
    // bytes.
    r.append(reinterpret_cast<const char*>(Extra.data()), Extra.size());
    return r;
}

TACMWaveFormat VoiceFormat() {
    TACMWaveFormat f;
    f.FormatTag = kWaveFormatGsm610;
    f.Channels = 1;
    f.SamplesPerSec = kGsmSampleRate;
    f.AvgBytesPerSec = 1625;
    f.BlockAlign = kGsmBlockSize;
    f.BitsPerSample = 0;
    f.CbSize = 2;
    f.Extra[0] = kGsmBlockSamples & 0xFF;
    f.Extra[1] = kGsmBlockSamples >> 8;
    return f;
}

TACMWaveFormat PcmFormat(uint32_t samplesPerSec, uint16_t channels) {
    TACMWaveFormat f;
    f.FormatTag = kWaveFormatPcm;
    f.Channels = channels;
    f.SamplesPerSec = samplesPerSec;
    f.BlockAlign = static_cast<uint16_t>(2 * channels);
    f.AvgBytesPerSec = samplesPerSec * f.BlockAlign;
    f.BitsPerSample = 16;
    return f;
}

int32_t CaptureBufferSize(const TACMWaveFormat& format) {
    // For the voice format, 1625 / 20 = 81 bytes, which is larger than its 65-byte block, so
    // neither the minimum nor the cap applies and the size stays 81.
    int32_t size = static_cast<int32_t>(format.AvgBytesPerSec / 20);
    if (format.BlockAlign >= size)
        size = 2 * format.BlockAlign;
    if (size > 1900)
        size = 1900;
    return size;
}

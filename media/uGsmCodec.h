#pragma once
// GSM 6.10 full-rate speech in the WAV framing (format tag 49): one block of 65 bytes carries
// 320 samples of 16-bit mono audio at 8000 Hz, that is 40 ms of speech. The WAV framing packs
// two codec frames of 160 samples into one block (32 + 33 bytes when encoding, read back as
// 33 + 32), so blocks are byte-identical to the data of a WAV file of this format.
#include <cstddef>
#include <cstdint>

struct gsm_state;

constexpr size_t kGsmBlockSize = 65;
constexpr size_t kGsmBlockSamples = 320;
constexpr uint32_t kGsmSampleRate = 8000;

class TGsmCodec {
public:
    TGsmCodec();
    ~TGsmCodec();
    TGsmCodec(const TGsmCodec&) = delete;
    TGsmCodec& operator=(const TGsmCodec&) = delete;

    // 320 samples in, 65 bytes out. The codec keeps state between blocks: one codec per stream.
    void EncodeBlock(const int16_t* samples, uint8_t* block);
    // 65 bytes in, 320 samples out.
    void DecodeBlock(const uint8_t* block, int16_t* samples);
    // Starts a new stream (a fresh codec state).
    void Reset();

private:
    gsm_state* FEncoder = nullptr;
    gsm_state* FDecoder = nullptr;
};

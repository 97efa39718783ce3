// Reads arbitrary bytes as a WAV file; what the reader accepts must be consistent: the format's
// extra bytes within their bound, the data no longer than the input, PCM samples from the data.
#include "media/uWavFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    TWavData wav;
    std::string error;
    if (!ParseWav(bytes, wav, error))
        return error.empty() ? (std::abort(), 0) : 0;
    if (wav.Format.CbSize > TACMWaveFormat::MaxExtra || wav.Data.size() > size)
        std::abort();
    std::vector<int16_t> samples;
    if (PcmSamples(wav, samples, error) && samples.size() != wav.Data.size() / 2)
        std::abort();
    (void)wav.Format.SamplesPerBlock();
    return 0;
}

/*
 * Reads and writes RIFF WAVE files. ParseWav walks the chunks from byte 12 up to the first data
 * chunk, keeping the last format chunk seen before it; ReadWavFile loads a whole file into memory
 * for it, and PcmSamples turns 16-bit mono PCM data into samples. TWavWriter writes a header with
 * zero sizes on Open, appends little-endian samples, and rewrites the header with the final sizes
 * on Close.
 */
#include "media/uWavFile.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace {
// The top byte is widened before the shift by 24, so the shift cannot overflow a signed int.
uint32_t Le32(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return u[0] | (u[1] << 8) | (u[2] << 16) | (static_cast<uint32_t>(u[3]) << 24);
}
uint16_t Le16(const char* p) {
    const auto* u = reinterpret_cast<const uint8_t*>(p);
    return static_cast<uint16_t>(u[0] | (u[1] << 8));
}
// Appends the low bytes of v, least significant first: Put(s, 16, 4) appends the bytes 10 00 00
// 00.
void Put(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Data chunks are capped where the RIFF size field can no longer describe them.
constexpr uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
} // namespace

bool ParseWav(std::string_view bytes, TWavData& wav, std::string& error) {
    // Parsing starts from an empty result, so nothing from an earlier call survives.
    wav = TWavData{};
    if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
        error = "not a WAV file";
        return false;
    }
    bool haveFormat = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::string_view id = bytes.substr(pos, 4);
        // The size is held in 64 bits so that body + size cannot wrap, even for a size near 4 GiB.
        const uint64_t size = Le32(bytes.data() + pos + 4);
        const size_t body = pos + 8;
        const size_t available = bytes.size() - body;
        if (id == "fmt ") {
            // Both the declared size and the bytes actually present must cover the 16-byte base
            // record.
            if (size < 16 || available < 16) {
                error = "the format chunk is too short";
                return false;
            }
            const char* f = bytes.data() + body;
            TACMWaveFormat& fmt = wav.Format;
            fmt.FormatTag = Le16(f);
            fmt.Channels = Le16(f + 2);
            fmt.SamplesPerSec = Le32(f + 4);
            fmt.AvgBytesPerSec = Le32(f + 8);
            fmt.BlockAlign = Le16(f + 12);
            fmt.BitsPerSample = Le16(f + 14);
            fmt.CbSize = 0;
            // The extra bytes are copied only as far as all four limits allow: the declared count,
            // the 111-byte buffer, the chunk and the file. A count of 2 in a 20-byte chunk copies
            // 2 bytes.
            if (size >= 18 && available >= 18) {
                const size_t extra = std::min<size_t>(
                    {Le16(f + 16), TACMWaveFormat::MaxExtra, static_cast<size_t>(size - 18), available - 18});
                fmt.CbSize = static_cast<uint16_t>(extra);
                std::memcpy(fmt.Extra.data(), f + 18, extra);
            }
            haveFormat = true;
        } else if (id == "data") {
            if (!haveFormat) {
                error = "data before the format chunk";
                return false;
            }
            // A data chunk cut short by the file's end is taken as far as it goes, and the walk
            // ends at the first data chunk.
            wav.Data.assign(bytes.substr(body, std::min<uint64_t>(size, available)));
            return true;
        }
        // Chunks are padded to an even length.
        const uint64_t next = body + size + (size & 1);
        // A chunk that reaches past the end stops the walk, which then reports the missing chunk.
        if (next > bytes.size())
            break;
        pos = static_cast<size_t>(next);
    }
    error = haveFormat ? "no data chunk" : "no format chunk";
    return false;
}

// Opens at the end so that tellg gives the length, checks it against maxBytes before allocating,
// then reads the whole file and puts the path in front of any parse error.
bool ReadWavFile(const std::string& path, TWavData& wav, std::string& error, size_t maxBytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::streamoff length = in.tellg();
    if (length < 0 || static_cast<uint64_t>(length) > maxBytes) {
        error = path + " is too large";
        return false;
    }
    std::string bytes(static_cast<size_t>(length), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), length)) {
        error = "cannot read " + path;
        return false;
    }
    if (!ParseWav(bytes, wav, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

bool PcmSamples(const TWavData& wav, std::vector<int16_t>& samples, std::string& error) {
    const TACMWaveFormat& f = wav.Format;
    if (f.FormatTag != kWaveFormatPcm || f.BitsPerSample != 16 || f.Channels != 1) {
        error = "not 16-bit mono PCM";
        return false;
    }
    // An odd trailing byte is ignored: 9 data bytes give 4 samples.
    samples.resize(wav.Data.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(Le16(wav.Data.data() + 2 * i));
    return true;
}

TWavWriter::~TWavWriter() {
    Close();
}

bool TWavWriter::Open(const std::string& path, uint32_t samplesPerSec, uint16_t channels,
                      std::string& error) {
    // Any earlier file is closed first, with its header finished.
    Close();
    FFile = std::fopen(path.c_str(), "wb");
    if (!FFile) {
        error = "cannot create " + path;
        return false;
    }
    FRate = samplesPerSec;
    FChannels = channels;
    FSamples = 0;
    FFailed = false;
    // The header is written at once with zero sizes and is rewritten with the real sizes on Close.
    if (!WriteHeader()) {
        error = "cannot write " + path;
        Close();
        return false;
    }
    return true;
}

bool TWavWriter::WriteHeader() {
    // The sizes come from the samples written, capped at kMaxDataBytes so that 36 + dataBytes fits
    // in 32 bits. 8000 samples give a data size of 16000 and a RIFF size of 16036.
    const uint64_t dataBytes = std::min<uint64_t>(FSamples * 2, kMaxDataBytes);
    std::string h = "RIFF";
    Put(h, static_cast<uint32_t>(36 + dataBytes), 4);
    h += "WAVEfmt ";
    Put(h, 16, 4);
    Put(h, kWaveFormatPcm, 2);
    Put(h, FChannels, 2);
    Put(h, FRate, 4);
    // Byte rate and block align assume 16-bit samples: at 8000 Hz mono, 16000 bytes per second and
    // blocks of 2 bytes.
    Put(h, FRate * 2 * FChannels, 4);
    Put(h, 2 * FChannels, 2);
    Put(h, 16, 2);
    h += "data";
    Put(h, static_cast<uint32_t>(dataBytes), 4);
    // Seeks back to the start, rewrites the header and returns to the end, so later writes append
    // after the data.
    return std::fseek(FFile, 0, SEEK_SET) == 0 && std::fwrite(h.data(), 1, h.size(), FFile) == h.size() &&
           std::fseek(FFile, 0, SEEK_END) == 0;
}

bool TWavWriter::Write(const int16_t* samples, size_t count) {
    if (!FFile)
        return false;
    // A write that would take the data past what the header can describe is refused whole, and
    // FFailed stays unset.
    if ((FSamples + count) * 2 > kMaxDataBytes)
        return false;
    std::string bytes;
    bytes.reserve(count * 2);
    for (size_t i = 0; i < count; ++i)
        Put(bytes, static_cast<uint16_t>(samples[i]), 2);
    if (std::fwrite(bytes.data(), 1, bytes.size(), FFile) != bytes.size()) {
        FFailed = true;
        return false;
    }
    FSamples += count;
    return true;
}

bool TWavWriter::Close() {
    // Without a file, Close only reports whether an earlier write failed.
    if (!FFile)
        return !FFailed;
    bool ok = !FFailed && WriteHeader();
    // fclose is evaluated first, so the file is closed even when ok is already false.
    ok = std::fclose(FFile) == 0 && ok;
    FFile = nullptr;
    return ok;
}

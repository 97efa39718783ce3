/*
 * Records from an audio input device and hands the recording out in fixed-size buffers, either as
 * 16-bit little-endian mono PCM or as GSM 6.10 blocks. Open checks the format and the buffer
 * settings, opens and starts the device, and routes its sample and error callbacks to Captured and
 * DeviceFailed. Captured scales each batch by FVolume and feeds bytes through Append into FBuffer.
 * Append calls Deliver once the next unit would no longer fit, and Deliver passes a copy to
 * OnBufferFull. Because that handler may close the stream, the loops recheck FOpen after every
 * append.
 */
#include "media/soundin.h"

#include <algorithm>

bool IsSupportedFormat(const TACMWaveFormat& format) {
    // PCM must be 16-bit mono at 1000 to 192000 Hz, while GSM must match VoiceFormat's rate and
    // block alignment and hold kGsmBlockSamples samples per block.
    if (format.FormatTag == kWaveFormatPcm)
        return format.BitsPerSample == 16 && format.Channels == 1 && format.SamplesPerSec >= 1000 &&
               format.SamplesPerSec <= 192000;
    const TACMWaveFormat voice = VoiceFormat();
    return format.FormatTag == kWaveFormatGsm610 && format.Channels == 1 &&
           format.SamplesPerSec == voice.SamplesPerSec && format.BlockAlign == voice.BlockAlign &&
           format.SamplesPerBlock() == kGsmBlockSamples;
}

TACMIn::TACMIn(TAudioDevices* devices) : FDevices(devices) {}

TACMIn::~TACMIn() {
    Close();
}

// Buffer size and buffer count change only while the stream is closed, because Open allocates the
// buffer from them.
void TACMIn::SetBufferSize(int32_t value) {
    if (!FOpen)
        FBufferSize = value;
}

void TACMIn::SetNumBuffers(uint8_t value) {
    if (!FOpen)
        FNumBuffers = value;
}

void TACMIn::Fail(const char* operation, int code) {
    RaiseAudioError<EACMIn>(*this, FDevice, operation, code);
}

void TACMIn::Open(const TACMWaveFormat& format, int deviceIndex) {
    if (FOpen)
        return;
    FFormat = format;
    // A device kept after an earlier failure is dropped on the next Open.
    FFailedDevice.reset();
    if (!IsSupportedFormat(FFormat))
        Fail("WaveIn-Open", AudioError::BadFormat);
    TAudioDevices* devices = FDevices ? FDevices : TAudioDevices::Instance();
    FDevice = devices ? devices->CreateInput(deviceIndex) : nullptr;
    if (!FDevice)
        Fail("WaveIn-Open", AudioError::BadDeviceId);
    if (const int code = FDevice->Open(FFormat.SamplesPerSec, FFormat.Channels))
        Fail("WaveIn-Open", code);
    // A buffer must hold at least one block of the format.
    const int32_t block = FFormat.FormatTag == kWaveFormatGsm610 ? kGsmBlockSize : 2;
    // This check makes sure the first Append fits into the buffer, which Append relies on.
    if (FBufferSize < block)
        Fail("WaveIn-PrepareHeader", AudioError::InvalidParam);
    if (FNumBuffers == 0)
        Fail("WaveIn-AddBuffer", AudioError::InvalidParam);
    FBuffer.assign(static_cast<size_t>(FBufferSize), 0);
    FRecorded = 0;
    FPending.clear();
    FCodec.Reset();
    FDevice->OnSamples = [this](const int16_t* samples, size_t count) { Captured(samples, count); };
    FDevice->OnError = [this](int code) { DeviceFailed(code); };
    if (const int code = FDevice->Start())
        Fail("WaveIn-Start", code);
    FOpen = true;
}

void TACMIn::Close() {
    if (!FOpen)
        return;
    FOpen = false;
    ReleaseAudioDevice(FDevice);
    FBuffer.clear();
    FPending.clear();
    FRecorded = 0;
}

// Stops recording after a device error: the device is closed and kept in FFailedDevice rather than
// released, and OnError receives the message.
void TACMIn::DeviceFailed(int code) {
    if (!FOpen)
        return;
    FOpen = false;
    FDevice->Close();
    FFailedDevice = std::move(FDevice);
    FBuffer.clear();
    FPending.clear();
    FRecorded = 0;
    if (OnError)
        OnError(AudioErrorMessage("WaveIn-Start", code));
}

void TACMIn::Captured(const int16_t* input, size_t count) {
    if (!FOpen)
        return;
    std::vector<int16_t> scaled;
    const int16_t* samples = input;
    // A volume of 32767 leaves the samples unchanged; any other value multiplies each sample by
    // FVolume/32767 and clamps it to 16 bits, so with 16383 a sample of 1000 becomes 499.
    if (FVolume != 32767) {
        scaled.resize(count);
        for (size_t i = 0; i < count; ++i)
            scaled[i] = static_cast<int16_t>(
                std::clamp<int32_t>(static_cast<int32_t>(input[i]) * FVolume / 32767, -32768, 32767));
        samples = scaled.data();
    }
    if (FFormat.FormatTag == kWaveFormatPcm) {
        // Each sample is stored low byte first, and FOpen is checked per sample because an Append
        // can deliver and the handler may close the stream.
        for (size_t i = 0; i < count && FOpen; ++i) {
            const uint8_t bytes[2] = {static_cast<uint8_t>(samples[i] & 0xFF),
                                      static_cast<uint8_t>((samples[i] >> 8) & 0xFF)};
            Append(bytes, 2);
        }
        return;
    }
    // Samples that fall short of a full GSM block wait in FPending for the next callback.
    FPending.insert(FPending.end(), samples, samples + count);
    size_t used = 0;
    uint8_t block[kGsmBlockSize];
    while (FOpen && FPending.size() - used >= kGsmBlockSamples) {
        FCodec.EncodeBlock(FPending.data() + used, block);
        used += kGsmBlockSamples;
        Append(block, kGsmBlockSize);
    }
    // If a handler closed the stream, FPending has already been cleared, so it is left alone.
    if (FOpen)
        FPending.erase(FPending.begin(), FPending.begin() + static_cast<std::ptrdiff_t>(used));
}

void TACMIn::Append(const uint8_t* bytes, size_t count) {
    // FRecorded stays below the buffer size, and each stream always appends units of one size, so
    // the copy fits. For example, with a 9-byte PCM buffer the fourth sample brings FRecorded to
    // 8, and since 8 + 2 > 9, those 8 bytes are delivered.
    std::copy(bytes, bytes + count, FBuffer.begin() + static_cast<std::ptrdiff_t>(FRecorded));
    FRecorded += count;
    // Full when the next unit (a block, or a sample) no longer fits.
    if (FRecorded + count > FBuffer.size())
        Deliver();
}

void TACMIn::Deliver() {
    // The handler gets a copy: it may close the stream, which frees the buffer.
    std::vector<uint8_t> block(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FRecorded));
    // The buffer is zeroed and restarted before the handler runs, so recording resumes from an
    // empty buffer.
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    FRecorded = 0;
    if (OnBufferFull && !block.empty())
        OnBufferFull(*this, block.data(), block.size());
}

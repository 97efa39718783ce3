#pragma once
// TACMIn records speech: it opens an input device of the installed audio devices, codes what
// the device captures into the format it was opened with (16-bit PCM as it is, GSM 6.10 in
// whole 65-byte blocks) and hands each filled capture buffer to OnBufferFull. A buffer counts
// as filled when no further block fits into BufferSize bytes, so with the voice format (81
// bytes) every buffer carries exactly one block. Everything runs on the user-interface thread.
#include "media/uAudioDevice.h"
#include "media/uGsmCodec.h"
#include "media/uWaveFormat.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class EACMIn : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TACMIn;
using TBufferFullEvent = std::function<void(TACMIn& sender, const uint8_t* data, size_t count)>;

class TACMIn {
public:
    // devices: where the input device comes from; nullptr takes the installed ones.
    explicit TACMIn(TAudioDevices* devices = nullptr);
    ~TACMIn();
    TACMIn(const TACMIn&) = delete;
    TACMIn& operator=(const TACMIn&) = delete;

    // Both keep their value while open: they take effect at the next Open.
    int32_t BufferSize() const { return FBufferSize; }
    void SetBufferSize(int32_t value);
    uint8_t NumBuffers() const { return FNumBuffers; }
    void SetNumBuffers(uint8_t value);

    // The recording level, 0 to 65535: 32767 takes the samples as the device gives them, above
    // it they are amplified (up to twice, clipped), below it attenuated down to silence at 0.
    uint16_t Volume() const { return FVolume; }
    void SetVolume(uint16_t value) { FVolume = value; }

    bool IsOpen() const { return FOpen; }
    const TACMWaveFormat& Format() const { return FFormat; }
    // When the device started to capture (milliseconds of the system clock), 0 while closed.
    int64_t StartedAtMs() const { return FDevice ? FDevice->StartedAtMs() : 0; }

    // Does nothing when open. Throws EACMIn when the format or the device cannot be used; the
    // device is released again then.
    void Open(const TACMWaveFormat& format, int deviceIndex);
    void Close();

    TBufferFullEvent OnBufferFull;
    // The device failed while open: the stream has closed itself, and this gets the message its
    // exception would have carried.
    std::function<void(const std::string& message)> OnError;

private:
    void DeviceFailed(int code);
    void Captured(const int16_t* samples, size_t count);
    void Append(const uint8_t* bytes, size_t count);
    void Deliver();
    [[noreturn]] void Fail(const char* operation, int code);

    TAudioDevices* FDevices;
    int32_t FBufferSize = 8192;
    uint8_t FNumBuffers = 4;
    uint16_t FVolume = 32767;
    bool FOpen = false;
    TACMWaveFormat FFormat;
    std::unique_ptr<TAudioInputDevice> FDevice;
    // A device that failed while reporting is kept until the next Open: it may not go inside
    // its own report.
    std::unique_ptr<TAudioInputDevice> FFailedDevice;
    TGsmCodec FCodec;
    std::vector<int16_t> FPending; // samples waiting for a whole block
    std::vector<uint8_t> FBuffer;  // the capture buffer being filled
    size_t FRecorded = 0;
};

// True for the formats the streams can code: 16-bit PCM, and GSM 6.10 of the voice format.
bool IsSupportedFormat(const TACMWaveFormat& format);

#pragma once
// TACMOut plays speech: each Play takes one received buffer (GSM 6.10 blocks, or 16-bit PCM),
// decodes it and queues it at an output device of the installed audio devices. After every
// Open the first NumBuffers buffers are held back as a start cushion and reach the device
// together with the next one; from then on each buffer is written at once, in the order Play
// was called. MaxQueued bounds the buffers waiting at the device: when a sender runs faster than
// the device plays, the oldest waiting buffer is dropped. Everything runs on the user-interface
// thread.
#include "media/uAudioDevice.h"
#include "media/uGsmCodec.h"
#include "media/uWaveFormat.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

class EACMOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One buffer on its way to the device.
struct TWaveHeader {
    uint64_t Id = 0;
    std::vector<uint8_t> Data;
    uint32_t Loops = 1;
};

class TACMOut;
using TBufferPlayedEvent = std::function<void(TACMOut& sender, const TWaveHeader& header)>;

class TACMOut {
public:
    explicit TACMOut(TAudioDevices* devices = nullptr);
    ~TACMOut();
    TACMOut(const TACMOut&) = delete;
    TACMOut& operator=(const TACMOut&) = delete;

    uint8_t NumBuffers() const { return FNumBuffers; }
    void SetNumBuffers(uint8_t value) { FNumBuffers = value; }
    // 0: no bound.
    size_t MaxQueued() const { return FMaxQueued; }
    void SetMaxQueued(size_t value) { FMaxQueued = value; }

    bool IsOpen() const { return FOpen; }
    const TACMWaveFormat& Format() const { return FFormat; }
    // The open device (for its volume), nullptr while closed.
    TAudioOutputDevice* Device() const { return FDevice.get(); }
    int64_t StartedAtMs() const { return FDevice ? FDevice->StartedAtMs() : 0; }

    // Does nothing when open. Throws EACMOut when the format or the device cannot be used.
    void Open(const TACMWaveFormat& format);
    // Does nothing for an empty buffer or while closed; throws EACMOut when the device fails.
    void Play(const uint8_t* data, size_t size);
    void Close();

    size_t Held() const { return FCushion.size(); }    // buffers in the start cushion
    size_t Queued() const { return FAtDevice.size(); } // written and not yet played
    uint64_t Written() const { return FWritten; }      // buffers written since Open
    uint64_t Dropped() const { return FDropped; }      // dropped by MaxQueued since Open

    TBufferPlayedEvent OnBufferPlayed;
    // The device failed while open: the stream has closed itself, and this gets the message its
    // exception would have carried.
    std::function<void(const std::string& message)> OnError;

private:
    void Write(TWaveHeader& header);
    void Played(uint64_t id);
    void Release(uint64_t id);
    [[noreturn]] void Fail(const char* operation, int code);
    void DeviceFailed(int code);

    TAudioDevices* FDevices;
    uint8_t FNumBuffers = 4;
    size_t FMaxQueued = 0;
    bool FOpen = false;
    TACMWaveFormat FFormat;
    std::unique_ptr<TAudioOutputDevice> FDevice;
    // A device that failed while reporting is kept until the next Open (see TACMIn).
    std::unique_ptr<TAudioOutputDevice> FFailedDevice;
    TGsmCodec FCodec;
    uint8_t FCushionCounter = 0;
    uint64_t FNextId = 0;
    uint64_t FWritten = 0;
    uint64_t FDropped = 0;
    std::deque<std::unique_ptr<TWaveHeader>> FHeaders; // every header not yet freed
    std::vector<TWaveHeader*> FCushion;
    std::deque<uint64_t> FAtDevice;
};

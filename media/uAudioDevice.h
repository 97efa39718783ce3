#pragma once
// The audio-device interface under the audio streams (soundin, soundout): devices take and give
// 16-bit PCM, and the streams do the coding. The messenger installs the Qt Multimedia back end
// (uQtAudioDevice); the command-line client and the tests install WAV files (uWavAudioDevice),
// so nothing below the windows needs Qt or a sound card.
//
// A device reports only on the user-interface thread (TUiThread): captured samples through
// OnSamples, finished output buffers through OnDone. After Close it reports nothing more.
// Results are the codes of the system's multimedia errors (0 for success), so that the streams
// can name them in their messages.
#include "media/uWaveFormat.h"

#include "platform/CaughtError.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace AudioError {
constexpr int NoError = 0;
constexpr int BadDeviceId = 2;
constexpr int Allocated = 4;
constexpr int InvalidHandle = 5;
constexpr int NoDriver = 6;
constexpr int NoMem = 7;
constexpr int InvalidFlag = 10;
constexpr int InvalidParam = 11;
constexpr int BadFormat = 32;
constexpr int Sync = 35;
constexpr int StillPlaying = 33;
constexpr int Unprepared = 34;
} // namespace AudioError

// "WaveOutOpen" + " Unsupported audio format." and the like; codes without a text give
// "<operation> raised an unknown error (code #<code>)".
std::string AudioErrorMessage(const std::string& operation, int code);

// Closes and releases a stream's device, if it has one.
template <class TDevice> void ReleaseAudioDevice(std::unique_ptr<TDevice>& device) {
    if (device) {
        device->Close();
        device.reset();
    }
}

// Closes a stream whose device call failed, releases a device it opened half-way and raises E
// with the operation's message.
template <class E, class TStream, class TDevice>
[[noreturn]] void RaiseAudioError(TStream& stream, std::unique_ptr<TDevice>& device, const char* operation,
                                  int code) {
    try {
        stream.Close();
    } catch (...) {
        ReportCaughtError("an audio stream could not be closed after an error");
    }
    ReleaseAudioDevice(device);
    throw E(AudioErrorMessage(operation, code));
}

class TAudioInputDevice {
public:
    virtual ~TAudioInputDevice() = default;
    // Opens the device for 16-bit PCM of the format's rate and channels.
    virtual int Open(uint32_t samplesPerSec, uint16_t channels) = 0;
    virtual int Start() = 0;
    virtual void Close() = 0;
    // When capture started (milliseconds of the system clock), 0 before.
    virtual int64_t StartedAtMs() const { return 0; }

    std::function<void(const int16_t* samples, size_t count)> OnSamples;
    // The device stopped by itself while running (the sound server went away, the device was
    // unplugged), with the code of the failure; it delivers nothing more.
    std::function<void(int code)> OnError;
};

class TAudioOutputDevice {
public:
    virtual ~TAudioOutputDevice() = default;
    virtual int Open(uint32_t samplesPerSec, uint16_t channels) = 0;
    // Queues one buffer behind the ones written before; OnDone(id) once it has been played.
    virtual int Write(uint64_t id, std::vector<int16_t> samples) = 0;
    // Takes back a queued buffer that has not started to play; true when it was taken back
    // (no OnDone follows for it).
    virtual bool Discard(uint64_t id) = 0;
    // Stops at once and forgets every buffer.
    virtual void Close() = 0;
    // Volume of the left and right channel, 0 to 65535.
    virtual void SetVolume(uint16_t left, uint16_t right) = 0;
    virtual uint32_t Volume() const = 0; // left in the low, right in the high word
    virtual int64_t StartedAtMs() const { return 0; }

    std::function<void(uint64_t id)> OnDone;
    // As for the input: the device stopped by itself while open.
    std::function<void(int code)> OnError;
};

// Makes the devices by index; one instance is installed for the program.
class TAudioDevices {
public:
    virtual ~TAudioDevices() = default;
    virtual std::unique_ptr<TAudioInputDevice> CreateInput(int index) = 0;
    virtual std::unique_ptr<TAudioOutputDevice> CreateOutput(int index) = 0;
    // The devices' names in index order; empty for a back end that offers no choice.
    virtual std::vector<std::string> InputNames() { return {}; }
    virtual std::vector<std::string> OutputNames() { return {}; }

    static TAudioDevices* Instance();
    static void Install(TAudioDevices* devices);
    // The devices the user chose in the settings (0 until then); calls open these.
    static int ChosenInput();
    static int ChosenOutput();
    static void SetChosen(int input, int output);
};

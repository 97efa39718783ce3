#pragma once
// Audio devices on WAV files, paced like a sound card: the input reads 16-bit mono PCM from a
// file and delivers it in 10 ms pieces at real-time pace (silence once the file has ended);
// the output writes what it would play to a file at real-time pace, with silence whenever
// nothing is queued, so that a sample's place in the file is the moment it was heard.
// Each device runs one pacing thread and hands its reports to the user-interface thread.
#include "media/uAudioDevice.h"
#include "media/uWavFile.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// The pacing thread of a WAV device: runs Tick(n) at start + n * 10 ms (n from first) until
// stopped, catching up without sleeping when it falls behind.
class TWavPacer {
public:
    ~TWavPacer() { Stop(); }
    void Start(uint64_t first, std::function<void(uint64_t)> tick);
    void Stop();
    bool Running() const { return FThread.joinable(); }

private:
    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
};

// Reports of a device reach it through this only while it lives: Close clears Device on the
// user-interface thread, where the reports run.
struct TWavDeviceLife {
    void* Device = nullptr;
};

class TWavInputDevice : public TAudioInputDevice {
public:
    explicit TWavInputDevice(std::string path);
    ~TWavInputDevice() override;

    int Open(uint32_t samplesPerSec, uint16_t channels) override;
    int Start() override;
    void Close() override;
    int64_t StartedAtMs() const override { return FStartedAtMs; }

private:
    void Tick(uint64_t n);

    std::string FPath;
    std::vector<int16_t> FSamples;
    uint32_t FRate = 8000;
    bool FOpen = false;
    int64_t FStartedAtMs = 0;
    size_t FPos = 0;
    std::shared_ptr<TWavDeviceLife> FLife;
    TWavPacer FPacer;
};

class TWavOutputDevice : public TAudioOutputDevice {
public:
    explicit TWavOutputDevice(std::string path);
    ~TWavOutputDevice() override;

    int Open(uint32_t samplesPerSec, uint16_t channels) override;
    int Write(uint64_t id, std::vector<int16_t> samples) override;
    bool Discard(uint64_t id) override;
    void Close() override;
    void SetVolume(uint16_t left, uint16_t right) override;
    uint32_t Volume() const override { return FVolume; }
    int64_t StartedAtMs() const override { return FStartedAtMs; }

private:
    struct TQueued {
        uint64_t Id;
        std::vector<int16_t> Samples;
        size_t Played = 0;
    };
    void Tick();

    std::string FPath;
    TWavWriter FWriter;
    uint32_t FRate = 8000;
    bool FOpen = false;
    std::atomic<uint32_t> FVolume{0xFFFFFFFFu};
    int64_t FStartedAtMs = 0;
    std::shared_ptr<TWavDeviceLife> FLife;
    std::mutex FMutex; // the queue, between Write and the pacing thread
    std::deque<TQueued> FQueue;
    TWavPacer FPacer;
};

// Device 0 in each direction is the WAV file given; without a file the input is silent and the
// output keeps its pace but stores nothing. There are no other devices.
class TWavAudioDevices : public TAudioDevices {
public:
    TWavAudioDevices(std::string inputPath, std::string outputPath)
        : FInputPath(std::move(inputPath)), FOutputPath(std::move(outputPath)) {}
    std::unique_ptr<TAudioInputDevice> CreateInput(int index) override;
    std::unique_ptr<TAudioOutputDevice> CreateOutput(int index) override;

private:
    std::string FInputPath;
    std::string FOutputPath;
};

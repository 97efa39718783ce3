#pragma once
// The audio devices of the messenger on Qt Multimedia (PulseAudio on Linux), 16-bit PCM. Index 0
// is the system's default device, the others follow in Qt's order; an index beyond the list
// (a device unplugged since it was chosen) opens the default. Qt reports on the thread the devices were made
// on, which is the user-interface thread, so the reports reach the streams directly.
#include "media/uAudioDevice.h"

#include <QObject>

#include <deque>
#include <memory>

class QAudioSink;
class QAudioSource;
class QIODevice;
class QTimer;

class TQtAudioInput : public QObject, public TAudioInputDevice {
    Q_OBJECT
public:
    explicit TQtAudioInput(int index = 0) : FIndex(index) {}
    ~TQtAudioInput() override;
    int Open(uint32_t samplesPerSec, uint16_t channels) override;
    int Start() override;
    void Close() override;
    int64_t StartedAtMs() const override { return FStartedAtMs; }

private:
    void Read();
    int FIndex;
    QAudioSource* FSource = nullptr;
    QIODevice* FIo = nullptr;
    QByteArray FRest;
    int64_t FStartedAtMs = 0;
};

class TQtAudioOutput : public QObject, public TAudioOutputDevice {
    Q_OBJECT
public:
    explicit TQtAudioOutput(int index = 0) : FIndex(index) {}
    ~TQtAudioOutput() override;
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
        size_t Fed = 0;
    };
    void Feed();
    int FIndex;
    QAudioSink* FSink = nullptr;
    QIODevice* FIo = nullptr;
    QTimer* FTimer = nullptr;
    std::deque<TQueued> FQueue;
    uint32_t FVolume = 0xFFFFFFFFu;
    int64_t FStartedAtMs = 0;
};

class TQtAudioDevices : public TAudioDevices {
public:
    std::unique_ptr<TAudioInputDevice> CreateInput(int index) override;
    std::unique_ptr<TAudioOutputDevice> CreateOutput(int index) override;
    std::vector<std::string> InputNames() override;
    std::vector<std::string> OutputNames() override;
};

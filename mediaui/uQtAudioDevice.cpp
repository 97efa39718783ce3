#include "mediaui/uQtAudioDevice.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDateTime>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {
// Qt's device buffer: 80 ms keeps the delay low without starving the sound server.
constexpr int kDeviceBufferMs = 80;

QAudioFormat PcmFormat16(uint32_t rate, uint16_t channels) {
    QAudioFormat f;
    f.setSampleRate(static_cast<int>(rate));
    f.setChannelCount(channels);
    f.setSampleFormat(QAudioFormat::Int16);
    return f;
}

// The devices in index order: the system's default first, then the others as Qt lists them.
QList<QAudioDevice> OrderedDevices(QList<QAudioDevice> all, const QAudioDevice& def) {
    QList<QAudioDevice> ordered;
    if (!def.isNull())
        ordered.append(def);
    for (const QAudioDevice& d : all)
        if (d != def)
            ordered.append(d);
    return ordered;
}

QList<QAudioDevice> InputDevices() {
    return OrderedDevices(QMediaDevices::audioInputs(), QMediaDevices::defaultAudioInput());
}

QList<QAudioDevice> OutputDevices() {
    return OrderedDevices(QMediaDevices::audioOutputs(), QMediaDevices::defaultAudioOutput());
}

// The device of an index; the system's default for an index beyond the list (a device
// unplugged since it was chosen).
QAudioDevice DeviceAt(const QList<QAudioDevice>& devices, int index, const QAudioDevice& def) {
    return index >= 0 && index < devices.size() ? devices[index] : def;
}

std::vector<std::string> Names(const QList<QAudioDevice>& devices) {
    std::vector<std::string> names;
    for (const QAudioDevice& d : devices)
        names.push_back(d.description().toStdString());
    return names;
}

int ErrorCode(QAudio::Error e) {
    switch (e) {
    case QAudio::NoError:
        return AudioError::NoError;
    case QAudio::OpenError:
        return AudioError::Allocated;
    case QAudio::IOError:
        return AudioError::InvalidHandle;
    case QAudio::UnderrunError:
        return AudioError::NoError; // nothing queued: the device plays silence
    case QAudio::FatalError:
        return AudioError::NoDriver;
    }
    return AudioError::NoDriver;
}
// A running device that stops with an error is reported through onError. Queued: the stream may
// close the device in its report, never inside Qt's own signal. The members are read when the
// report runs, so a device closed meanwhile reports nothing.
template <class TDevice, class TQtStream>
void ReportStops(TDevice* owner, TQtStream* const& stream, QIODevice* const& io,
                 const std::function<void(int)>& onError) {
    QObject::connect(
        stream, &TQtStream::stateChanged, owner,
        [&stream, &io, &onError](QAudio::State state) {
            if (state == QAudio::StoppedState && stream && io)
                if (const int code = ErrorCode(stream->error()); code != AudioError::NoError && onError)
                    onError(code);
        },
        Qt::QueuedConnection);
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Input

TQtAudioInput::~TQtAudioInput() {
    Close();
}

int TQtAudioInput::Open(uint32_t samplesPerSec, uint16_t channels) {
    if (FSource)
        return AudioError::Allocated;
    const QAudioDevice device = DeviceAt(InputDevices(), FIndex, QMediaDevices::defaultAudioInput());
    if (device.isNull())
        return AudioError::BadDeviceId;
    const QAudioFormat format = PcmFormat16(samplesPerSec, channels);
    if (!device.isFormatSupported(format))
        return AudioError::BadFormat;
    FSource = new QAudioSource(device, format, this);
    FSource->setBufferSize(format.bytesForDuration(kDeviceBufferMs * 1000));
    ReportStops(this, FSource, FIo, OnError);
    return AudioError::NoError;
}

int TQtAudioInput::Start() {
    if (!FSource)
        return AudioError::InvalidHandle;
    FIo = FSource->start();
    if (!FIo)
        return std::max(ErrorCode(FSource->error()), AudioError::NoDriver);
    connect(FIo, &QIODevice::readyRead, this, &TQtAudioInput::Read);
    FStartedAtMs = QDateTime::currentMSecsSinceEpoch();
    return ErrorCode(FSource->error());
}

void TQtAudioInput::Read() {
    if (!FIo)
        return;
    FRest += FIo->readAll();
    const qsizetype count = FRest.size() / 2;
    if (count == 0)
        return;
    std::vector<int16_t> samples(static_cast<size_t>(count));
    std::memcpy(samples.data(), FRest.constData(), static_cast<size_t>(count) * 2);
    FRest.remove(0, count * 2);
    if (OnSamples)
        OnSamples(samples.data(), samples.size());
}

void TQtAudioInput::Close() {
    if (FSource) {
        if (FIo)
            disconnect(FIo, nullptr, this, nullptr);
        FSource->stop();
        delete FSource;
    }
    FSource = nullptr;
    FIo = nullptr;
    FRest.clear();
    FStartedAtMs = 0;
}

// ---------------------------------------------------------------------------------------------
// Output

TQtAudioOutput::~TQtAudioOutput() {
    Close();
}

int TQtAudioOutput::Open(uint32_t samplesPerSec, uint16_t channels) {
    if (FSink)
        return AudioError::Allocated;
    const QAudioDevice device = DeviceAt(OutputDevices(), FIndex, QMediaDevices::defaultAudioOutput());
    if (device.isNull())
        return AudioError::BadDeviceId;
    const QAudioFormat format = PcmFormat16(samplesPerSec, channels);
    if (!device.isFormatSupported(format))
        return AudioError::BadFormat;
    FSink = new QAudioSink(device, format, this);
    FSink->setBufferSize(format.bytesForDuration(kDeviceBufferMs * 1000));
    ReportStops(this, FSink, FIo, OnError);
    FSink->setVolume((FVolume & 0xFFFF) / 65535.0);
    FIo = FSink->start();
    if (!FIo) {
        const int code = std::max(ErrorCode(FSink->error()), AudioError::NoDriver);
        delete FSink;
        FSink = nullptr;
        return code;
    }
    FTimer = new QTimer(this);
    FTimer->setInterval(10);
    connect(FTimer, &QTimer::timeout, this, &TQtAudioOutput::Feed);
    FTimer->start();
    FStartedAtMs = QDateTime::currentMSecsSinceEpoch();
    return AudioError::NoError;
}

int TQtAudioOutput::Write(uint64_t id, std::vector<int16_t> samples) {
    if (!FSink)
        return AudioError::InvalidHandle;
    FQueue.push_back(TQueued{id, std::move(samples)});
    Feed();
    return AudioError::NoError;
}

// Hands the sink as much as it takes; a buffer counts as played once the sink has all of it.
void TQtAudioOutput::Feed() {
    while (FSink && FIo && !FQueue.empty()) {
        TQueued& front = FQueue.front();
        qint64 free = FSink->bytesFree() / 2;
        // A sink that ran dry waits for data before it frees any room.
        if (free <= 0 && FSink->state() == QAudio::IdleState)
            free = static_cast<qint64>(front.Samples.size() - front.Fed);
        const size_t left = front.Samples.size() - front.Fed;
        const size_t n = std::min<size_t>(left, static_cast<size_t>(std::max<qint64>(free, 0)));
        if (n > 0) {
            const qint64 written = FIo->write(reinterpret_cast<const char*>(front.Samples.data() + front.Fed),
                                              static_cast<qint64>(n * 2));
            if (written <= 0)
                return;
            front.Fed += static_cast<size_t>(written / 2);
        }
        if (front.Fed < front.Samples.size())
            return;
        const uint64_t id = front.Id;
        FQueue.pop_front();
        if (OnDone)
            OnDone(id); // may close the device
    }
}

bool TQtAudioOutput::Discard(uint64_t id) {
    const auto it = std::find_if(FQueue.begin(), FQueue.end(), [id](const TQueued& q) { return q.Id == id; });
    if (it == FQueue.end() || it->Fed > 0)
        return false;
    FQueue.erase(it);
    return true;
}

void TQtAudioOutput::Close() {
    delete FTimer;
    FTimer = nullptr;
    if (FSink) {
        FSink->stop();
        delete FSink;
    }
    FSink = nullptr;
    FIo = nullptr;
    FQueue.clear();
    FStartedAtMs = 0;
}

void TQtAudioOutput::SetVolume(uint16_t left, uint16_t right) {
    FVolume = left | (static_cast<uint32_t>(right) << 16);
    if (FSink)
        FSink->setVolume(left / 65535.0);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TAudioInputDevice> TQtAudioDevices::CreateInput(int index) {
    if (index < 0)
        return nullptr;
    return std::make_unique<TQtAudioInput>(index);
}

std::unique_ptr<TAudioOutputDevice> TQtAudioDevices::CreateOutput(int index) {
    if (index < 0)
        return nullptr;
    return std::make_unique<TQtAudioOutput>(index);
}

std::vector<std::string> TQtAudioDevices::InputNames() {
    return Names(InputDevices());
}

std::vector<std::string> TQtAudioDevices::OutputNames() {
    return Names(OutputDevices());
}

/*
 * Implements the WAV-file input and output devices on top of TWavPacer, a thread that calls a tick
 * on a fixed 10 ms steady-clock schedule. The input's tick cuts the next rate / 100 samples from
 * the file and pads with zeros once the file has run out; the output's tick drains its queue into
 * the writer. Reports reach the user-interface thread through Report, which posts a lambda holding
 * only a weak reference to the device's TWavDeviceLife. Close stops the pacer and then ends that
 * life, so reports still queued find no device. Open must come before Start on the input and
 * before Write on the output.
 */
#include "media/uWavAudioDevice.h"

#include "platform/UiThread.h"

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
// One tick is 10 ms, so each piece holds rate / 100 samples: 80 at 8000 Hz.
constexpr auto kTick = std::chrono::milliseconds(10);

// Wall-clock milliseconds since the epoch, kept as StartedAtMs when a device starts; the pacing
// itself uses the steady clock.
int64_t WallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void EndLife(std::shared_ptr<TWavDeviceLife>& life) {
    // Reports still queued for the user-interface thread find the device gone.
    if (life)
        life->Device = nullptr;
    // With the device's own reference dropped, the life is freed as soon as no running report
    // holds it, and later weak locks fail.
    life.reset();
}

// Runs report(device) on the user-interface thread if the device still lives then.
template <class TDevice, class F> void Report(const std::shared_ptr<TWavDeviceLife>& life, F report) {
    TUiThread* ui = TUiThread::Instance();
    // Without a user-interface thread the report is dropped rather than run on the pacing thread.
    if (!ui)
        return;
    // The lambda holds only a weak reference, so a queued report neither keeps the life alive nor
    // reaches a closed device.
    ui->Post([weak = std::weak_ptr<TWavDeviceLife>(life), report = std::move(report)] {
        const std::shared_ptr<TWavDeviceLife> alive = weak.lock();
        if (alive && alive->Device)
            report(*static_cast<TDevice*>(alive->Device));
    });
}
} // namespace

// Stop joins any earlier thread before FStop is cleared for the new one. Tick n is due at start +
// n * 10 ms, measured from this call, so deadlines do not drift; a thread that falls behind finds
// its deadlines already past and runs the ticks back to back.
void TWavPacer::Start(uint64_t first, std::function<void(uint64_t)> tick) {
    Stop();
    FStop = false;
    FThread = std::thread([this, first, tick = std::move(tick)] {
        const auto start = Clock::now();
        for (uint64_t n = first;; ++n) {
            {
                std::unique_lock lock(FMutex);
                // True only when Stop has set FStop; a timeout falls through to the tick. With
                // first = 1 the first tick comes after 10 ms, with first = 0 at once.
                if (FWake.wait_until(lock, start + n * kTick, [this] { return FStop; }))
                    return;
            }
            // The tick runs outside the lock, so Stop can set the flag while a tick is running.
            tick(n);
        }
    });
}

// Does nothing when no thread runs. Otherwise it sets FStop under the mutex so the wait's
// predicate cannot miss it, wakes the thread and joins it, so no tick runs after Stop returns.
void TWavPacer::Stop() {
    if (!FThread.joinable())
        return;
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

// ---------------------------------------------------------------------------------------------
// Input

TWavInputDevice::TWavInputDevice(std::string path) : FPath(std::move(path)) {}

TWavInputDevice::~TWavInputDevice() {
    Close();
}

// A second Open while open is refused with Allocated. An empty path gives no samples, so every
// piece is silence. A file must decode as 16-bit mono PCM at exactly samplesPerSec, since nothing
// is resampled, and only one channel is accepted either way.
int TWavInputDevice::Open(uint32_t samplesPerSec, uint16_t channels) {
    if (FOpen)
        return AudioError::Allocated;
    FSamples.clear();
    TWavData wav;
    std::string error;
    if (FPath.empty()) {
        // No file: a microphone in a silent room.
    } else if (!ReadWavFile(FPath, wav, error))
        return AudioError::BadDeviceId;
    // The file is the microphone: it must already be in the wanted format.
    else if (!PcmSamples(wav, FSamples, error) || wav.Format.SamplesPerSec != samplesPerSec)
        return AudioError::BadFormat;
    if (channels != 1)
        return AudioError::BadFormat;
    FRate = samplesPerSec;
    FOpen = true;
    return AudioError::NoError;
}

// Needs a prior Open. A second Start while the pacer runs does nothing, and a new life object is
// made for each run.
int TWavInputDevice::Start() {
    if (!FOpen)
        return AudioError::InvalidHandle;
    if (FPacer.Running())
        return AudioError::NoError;
    if (!TUiThread::Instance())
        return AudioError::NoDriver;
    FLife = std::make_shared<TWavDeviceLife>(TWavDeviceLife{this});
    // Each Start plays the file again from its first sample.
    FPos = 0;
    FStartedAtMs = WallClockMs();
    // A piece is handed over once it has been "recorded", at the end of its 10 ms.
    FPacer.Start(1, [this](uint64_t n) { Tick(n); });
    return AudioError::NoError;
}

void TWavInputDevice::Tick(uint64_t) {
    // At 8000 Hz a piece is 80 samples; slots past the file's end stay zero, so the input keeps
    // delivering silence.
    const size_t chunk = FRate / 100;
    std::vector<int16_t> piece(chunk, 0);
    for (size_t i = 0; i < chunk && FPos < FSamples.size(); ++i)
        piece[i] = FSamples[FPos++];
    // The piece is moved into the posted report, so OnSamples gets it on the user-interface thread
    // while the pacer goes on.
    Report<TWavInputDevice>(FLife, [piece = std::move(piece)](TWavInputDevice& device) {
        if (device.OnSamples)
            device.OnSamples(piece.data(), piece.size());
    });
}

// The pacer stops before the life ends, so no tick can post afterwards; a second call finds
// nothing left to stop.
void TWavInputDevice::Close() {
    FPacer.Stop();
    EndLife(FLife);
    FOpen = false;
    FStartedAtMs = 0;
}

// ---------------------------------------------------------------------------------------------
// Output

TWavOutputDevice::TWavOutputDevice(std::string path) : FPath(std::move(path)) {}

TWavOutputDevice::~TWavOutputDevice() {
    Close();
}

// Rates outside 1000 to 192000 Hz and anything but mono are refused. An empty path leaves the
// writer closed, so ticks keep time but store nothing. The pacer starts at tick 0, so output runs
// from Open on, without a Start.
int TWavOutputDevice::Open(uint32_t samplesPerSec, uint16_t channels) {
    if (FOpen)
        return AudioError::Allocated;
    if (channels != 1 || samplesPerSec < 1000 || samplesPerSec > 192000)
        return AudioError::BadFormat;
    if (!TUiThread::Instance())
        return AudioError::NoDriver;
    std::string error;
    if (!FPath.empty() && !FWriter.Open(FPath, samplesPerSec, channels, error))
        return AudioError::BadDeviceId;
    FRate = samplesPerSec;
    FOpen = true;
    FLife = std::make_shared<TWavDeviceLife>(TWavDeviceLife{this});
    FStartedAtMs = WallClockMs();
    FPacer.Start(0, [this](uint64_t) { Tick(); });
    return AudioError::NoError;
}

// The 10 ms starting now: queued samples in order, silence where there are none.
void TWavOutputDevice::Tick() {
    const size_t chunk = FRate / 100;
    std::vector<int16_t> piece(chunk, 0);
    std::vector<uint64_t> done;
    {
        std::lock_guard lock(FMutex);
        // Only the low word, the left volume, scales playback: 0xFFFF leaves samples unchanged,
        // and 0x8000 turns a sample of 1000 into 1000 * 32768 / 65535 = 500.
        const int64_t volume = FVolume & 0xFFFF;
        // Pops every fully played entry and collects its id; an empty entry is finished here
        // without using any slot of the piece.
        const auto finish = [&] {
            while (!FQueue.empty() && FQueue.front().Played >= FQueue.front().Samples.size()) {
                done.push_back(FQueue.front().Id);
                FQueue.pop_front();
            }
        };
        for (size_t i = 0; i < chunk; ++i) {
            finish();
            // Once the queue is empty, the rest of the piece stays silent.
            if (FQueue.empty())
                break;
            piece[i] = static_cast<int16_t>(FQueue.front().Samples[FQueue.front().Played++] * volume / 65535);
        }
        // Runs again after the loop, so an entry that ends exactly at the piece's end is reported
        // in this tick rather than the next.
        finish();
    }
    // The file write and the reports happen outside the mutex, so Write never waits for disk I/O.
    if (FWriter.IsOpen())
        FWriter.Write(piece.data(), piece.size());
    // Each finished id gets its own OnDone report, in the order the entries were queued.
    for (uint64_t id : done)
        Report<TWavOutputDevice>(FLife, [id](TWavOutputDevice& device) {
            if (device.OnDone)
                device.OnDone(id);
        });
}

// The entry waits behind everything queued before it and starts at a tick once those are done; ids
// are not checked for duplicates.
int TWavOutputDevice::Write(uint64_t id, std::vector<int16_t> samples) {
    if (!FOpen)
        return AudioError::InvalidHandle;
    std::lock_guard lock(FMutex);
    FQueue.push_back(TQueued{id, std::move(samples)});
    return AudioError::NoError;
}

// Looks only at the first entry with this id: it is removed only if none of its samples has played
// yet, and an unknown id also gives false.
bool TWavOutputDevice::Discard(uint64_t id) {
    std::lock_guard lock(FMutex);
    for (auto it = FQueue.begin(); it != FQueue.end(); ++it)
        if (it->Id == id) {
            if (it->Played > 0)
                return false;
            FQueue.erase(it);
            return true;
        }
    return false;
}

// Unplayed entries are dropped without OnDone reports; closing the writer fills in the header
// sizes.
void TWavOutputDevice::Close() {
    FPacer.Stop();
    EndLife(FLife);
    FQueue.clear();
    FWriter.Close();
    FOpen = false;
}

// Left goes in the low 16 bits, right in the high 16; only the left half affects playback here.
void TWavOutputDevice::SetVolume(uint16_t left, uint16_t right) {
    FVolume = left | (static_cast<uint32_t>(right) << 16);
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<TAudioInputDevice> TWavAudioDevices::CreateInput(int index) {
    // Only index 0 exists in each direction; any other index gives nullptr.
    if (index != 0)
        return nullptr;
    return std::make_unique<TWavInputDevice>(FInputPath);
}

std::unique_ptr<TAudioOutputDevice> TWavAudioDevices::CreateOutput(int index) {
    if (index != 0)
        return nullptr;
    return std::make_unique<TWavOutputDevice>(FOutputPath);
}

/*
 * Plays received buffers. Play copies each buffer into a header that FHeaders owns, and it holds
 * the first NumBuffers of each Open in the cushion. Write decodes a header to PCM and gives it to
 * the device under its Id. The device's OnDone leads to Played, which reports the header and frees
 * it. Ids only grow, so a report about a buffer that was dropped, or that belongs to an earlier
 * Open, finds nothing and is ignored.
 */
#include "media/soundout.h"

#include "media/soundin.h" // IsSupportedFormat

#include <algorithm>

TACMOut::TACMOut(TAudioDevices* devices) : FDevices(devices) {}

TACMOut::~TACMOut() {
    Close();
}

void TACMOut::Fail(const char* operation, int code) {
    RaiseAudioError<EACMOut>(*this, FDevice, operation, code);
}

void TACMOut::Open(const TACMWaveFormat& format) {
    if (FOpen)
        return;
    FFormat = format;
    // With NumBuffers 4, calls one to four are held and the fifth call writes all five in order.
    // With 0, every buffer is written at once.
    FCushionCounter = FNumBuffers;
    FWritten = 0;
    FDropped = 0;
    FFailedDevice.reset();
    // A rejected format throws before any device exists, so Fail has nothing to close or release.
    if (!IsSupportedFormat(FFormat))
        Fail("WaveOutOpen", AudioError::BadFormat);
    TAudioDevices* devices = FDevices ? FDevices : TAudioDevices::Instance();
    FDevice = devices ? devices->CreateOutput(TAudioDevices::ChosenOutput()) : nullptr;
    if (!FDevice)
        Fail("WaveOutOpen", AudioError::BadDeviceId);
    if (const int code = FDevice->Open(FFormat.SamplesPerSec, FFormat.Channels))
        Fail("WaveOutOpen", code);
    FDevice->OnDone = [this](uint64_t id) { Played(id); };
    FDevice->OnError = [this](int code) { DeviceFailed(code); };
    FCodec.Reset();
    FOpen = true;
}

void TACMOut::Play(const uint8_t* data, size_t size) {
    if (size == 0 || !FOpen)
        return;
    auto header = std::make_unique<TWaveHeader>();
    header->Id = ++FNextId;
    header->Data.assign(data, data + size);
    TWaveHeader* h = header.get();
    FHeaders.push_back(std::move(header));
    if (FCushionCounter > 0) {
        FCushion.push_back(h);
        --FCushionCounter;
        return;
    }
    std::vector<TWaveHeader*> held;
    // The cushion is emptied before writing, so a write that fails and closes the stream does not
    // clear the list being walked.
    held.swap(FCushion);
    for (TWaveHeader* c : held)
        Write(*c);
    Write(*h);
}

void TACMOut::Write(TWaveHeader& header) {
    std::vector<int16_t> pcm;
    const std::vector<uint8_t>& d = header.Data;
    if (FFormat.FormatTag == kWaveFormatGsm610) {
        // Only whole blocks can be decoded; a cut-off rest is not played.
        const size_t blocks = d.size() / kGsmBlockSize;
        pcm.resize(blocks * kGsmBlockSamples);
        for (size_t b = 0; b < blocks; ++b)
            FCodec.DecodeBlock(d.data() + b * kGsmBlockSize, pcm.data() + b * kGsmBlockSamples);
    } else {
        // The bytes are taken as little-endian pairs: 5 bytes give 2 samples, and the odd byte is
        // not played.
        pcm.resize(d.size() / 2);
        for (size_t i = 0; i < pcm.size(); ++i)
            pcm[i] = static_cast<int16_t>(d[2 * i] | (d[2 * i + 1] << 8));
    }
    const uint64_t id = header.Id;
    if (const int code = FDevice->Write(id, std::move(pcm)))
        Fail("WaveOut-Write", code);
    ++FWritten;
    FAtDevice.push_back(id);
    // The predicate discards as it searches, so the first id Discard accepts is already taken back
    // and no OnDone follows for it. With MaxQueued 3 and ids [7,8,9,10] where 7 is playing, 8
    // goes. When no buffer can be taken back, the loop stops above the bound.
    while (FMaxQueued > 0 && FAtDevice.size() > FMaxQueued) {
        // The oldest buffer the device has not started yet goes.
        const auto it = std::find_if(FAtDevice.begin(), FAtDevice.end(),
                                     [this](uint64_t queued) { return FDevice->Discard(queued); });
        if (it == FAtDevice.end())
            break;
        const uint64_t dropped = *it;
        FAtDevice.erase(it);
        Release(dropped);
        ++FDropped;
    }
}

void TACMOut::Played(uint64_t id) {
    if (!FOpen)
        return;
    const auto it = std::find(FAtDevice.begin(), FAtDevice.end(), id);
    if (it == FAtDevice.end())
        return; // not ours (any more)
    FAtDevice.erase(it);
    const auto h =
        std::find_if(FHeaders.begin(), FHeaders.end(), [id](const auto& x) { return x->Id == id; });
    // The handler is called before Release, so the header is still alive while the handler reads
    // it.
    if (h != FHeaders.end() && OnBufferPlayed)
        OnBufferPlayed(*this, **h);
    Release(id);
}

void TACMOut::DeviceFailed(int code) {
    if (!FOpen)
        return;
    FOpen = false;
    FDevice->Close();
    // The device is kept rather than destroyed, because this runs inside the device's own report.
    FFailedDevice = std::move(FDevice);
    FCushion.clear();
    FAtDevice.clear();
    FHeaders.clear();
    if (OnError)
        OnError(AudioErrorMessage("WaveOut-Write", code));
}

void TACMOut::Release(uint64_t id) {
    const auto h =
        std::find_if(FHeaders.begin(), FHeaders.end(), [id](const auto& x) { return x->Id == id; });
    if (h != FHeaders.end())
        FHeaders.erase(h);
}

void TACMOut::Close() {
    if (!FOpen)
        return;
    FOpen = false;
    ReleaseAudioDevice(FDevice);
    FCushion.clear();
    FAtDevice.clear();
    FHeaders.clear();
}

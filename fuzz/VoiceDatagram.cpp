// Feeds arbitrary datagrams to a running call's receive path: the first byte of each record
// picks the sender (the partner or a stranger) and its length, the rest is the payload. The
// playback queue must stay within its bound and only whole blocks from the partner may count.
#include "media/uVoiceCall.h"
#include "platform/UiThread.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {
class TNullOutput : public TAudioOutputDevice {
public:
    int Open(uint32_t, uint16_t) override { return 0; }
    int Write(uint64_t id, std::vector<int16_t>) override {
        Waiting.push_back(id);
        return 0;
    }
    bool Discard(uint64_t id) override {
        for (auto it = Waiting.begin(); it != Waiting.end(); ++it)
            if (*it == id) {
                Waiting.erase(it);
                return true;
            }
        return false;
    }
    void Close() override { Waiting.clear(); }
    void SetVolume(uint16_t, uint16_t) override {}
    uint32_t Volume() const override { return 0; }
    std::vector<uint64_t> Waiting;
};

class TNullInput : public TAudioInputDevice {
public:
    int Open(uint32_t, uint16_t) override { return 0; }
    int Start() override { return 0; }
    void Close() override {}
};

class TNullDevices : public TAudioDevices {
public:
    std::unique_ptr<TAudioInputDevice> CreateInput(int) override { return std::make_unique<TNullInput>(); }
    std::unique_ptr<TAudioOutputDevice> CreateOutput(int) override { return std::make_unique<TNullOutput>(); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static TUiThread ui;
    TUiThread::Install(&ui);
    TNullDevices devices;
    TVoiceCall call(&devices);
    call.SetPartner("192.0.2.1", 9, {"192.0.2.1"});
    call.SetLocalPort(0, "127.0.0.1");
    call.StartAudio();
    uint64_t expected = 0;
    size_t pos = 0;
    while (pos < size) {
        const uint8_t head = data[pos++];
        // 0 to 126 bytes, or two blocks.
        const size_t length = (head & 0x7F) == 0x7F ? 2 * kGsmBlockSize : (head & 0x7F);
        const size_t take = std::min(length, size - pos);
        const std::string_view payload(reinterpret_cast<const char*>(data + pos), take);
        pos += take;
        const bool partner = head & 0x80;
        call.SetSpeakerMuted(take == 2);
        call.HandleDatagram(partner ? "192.0.2.1" : "192.0.2.2", payload);
        if (partner && take == kGsmBlockSize)
            ++expected;
        if (call.Out().Queued() > TVoiceCall::MaxQueuedBlocks)
            std::abort();
    }
    if (call.BlocksReceived() != expected)
        std::abort();
    call.StopAudio();
    TUiThread::Install(nullptr);
    return 0;
}

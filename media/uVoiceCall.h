#pragma once
// The speech of one voice call: captured GSM 6.10 blocks go as UDP datagrams to the partner's
// voice port, and datagrams that arrive on the own voice port are played. A datagram carries
// exactly the bytes of one capture buffer (with the voice format one 65-byte block, 40 ms),
// with no header of its own, so the receiver decides by what it can check: the sender must be
// one of the partner's reported addresses (any port), and the payload must be whole blocks
// no longer than a capture buffer. The receiver applies both checks as a datagram arrives, so a
// flood from elsewhere is dropped before it takes a place among the datagrams waiting for the
// user-interface thread, and the partner's speech keeps its way. Playback holds at most MaxQueuedBlocks at
// the device; a faster sender loses its oldest blocks. Nothing is sent before SetSending(true), which the
// owner calls once the call has been accepted.
//
// The receiver runs its own thread and hands datagrams to the user-interface thread, where
// everything else of the call runs.
#include "media/soundin.h"
#include "media/soundout.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

class TUdpSocket;

class TVoiceCall {
public:
    static constexpr size_t MaxQueuedBlocks = 8;
    // Datagrams waiting for the user-interface thread beyond this are dropped on arrival.
    static constexpr int MaxPendingDatagrams = 64;

    explicit TVoiceCall(TAudioDevices* devices = nullptr);
    ~TVoiceCall();
    TVoiceCall(const TVoiceCall&) = delete;
    TVoiceCall& operator=(const TVoiceCall&) = delete;

    // Where speech goes, and the addresses speech is taken from.
    void SetPartner(std::string host, uint16_t port, std::set<std::string> senders);
    const std::string& PartnerHost() const { return FPartnerHost; }
    uint16_t PartnerPort() const { return FPartnerPort; }
    // Any thread.
    bool AcceptsSender(const std::string& host) const;
    // The own voice port and the address the receiver binds (every interface by default).
    void SetLocalPort(uint16_t port, std::string bindAddress = "0.0.0.0");
    uint16_t LocalPort() const;

    // Starts the receiver and opens the output, then the input, with the voice format. An empty
    // result on success; otherwise the message of what failed: the call goes on without audio
    // (or without the receiver), and nothing stays open half-way.
    std::string StartAudio();
    // Closes the input, then the output, and stops the receiver; false when closing raised.
    bool StopAudio();
    bool AudioOpen() const { return FIn.IsOpen() && FOut.IsOpen(); }

    bool Sending() const { return FSending; }
    void SetSending(bool value) { FSending = value; }
    bool SpeakerMuted() const { return FSpeakerMuted; }
    void SetSpeakerMuted(bool value) { FSpeakerMuted = value; }
    bool MicMuted() const { return FMicMuted; }
    void SetMicMuted(bool value) { FMicMuted = value; }

    // Counts since the call object was made.
    uint64_t BlocksSent() const { return FBlocksSent; }
    uint64_t BlocksReceived() const { return FBlocksReceived; }
    // From other senders, of a wrong size, or dropped in a flood.
    uint64_t DatagramsRejected() const;
    // Datagrams the receiver handed on to the user-interface thread.
    uint64_t DatagramsQueued() const;

    // One received datagram, on the user-interface thread (the receiver calls it; so do tests).
    void HandleDatagram(const std::string& from, std::string_view payload);

    TACMIn& In() { return FIn; }
    TACMOut& Out() { return FOut; }

    // An audio device failed while the call runs (the message of the stream's exception).
    std::function<void(const std::string& message)> OnAudioError;

private:
    void Send(const uint8_t* data, size_t count);
    // From a partner's address, whole blocks, at most one capture buffer; any thread.
    bool Acceptable(const std::string& from, std::string_view payload) const;
    bool StartReceiver();
    void StopReceiver();

    TACMIn FIn;
    TACMOut FOut;
    std::string FPartnerHost;
    uint16_t FPartnerPort = 0;
    mutable std::mutex FSendersMutex; // the receiver reads the senders
    std::set<std::string> FSenders;
    uint16_t FLocalPort = 0;
    std::string FBindAddress = "0.0.0.0";
    size_t FMaxPayload = 0;
    bool FSending = false;
    bool FSpeakerMuted = false;
    bool FMicMuted = false;
    uint64_t FBlocksSent = 0;
    uint64_t FBlocksReceived = 0;
    uint64_t FRejected = 0;
    uint64_t FQueued = 0;

    std::unique_ptr<TUdpSocket> FTransmitter;
    std::unique_ptr<TUdpSocket> FReceiver;
    std::thread FReceiverThread;
    std::atomic<bool> FStopReceiver{false};
    // Shared with the datagrams on their way to the user-interface thread.
    struct TLink {
        TVoiceCall* Call = nullptr;
        std::atomic<int> Pending{0};
        std::atomic<uint64_t> Dropped{0};
        std::atomic<uint64_t> Queued{0};
    };
    std::shared_ptr<TLink> FLink;
};

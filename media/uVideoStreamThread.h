#pragma once
// The viewer side of a webcam: a thread that connects to the owner's webcam port, logs in with one
// scrambled line and reads length-prefixed JPEG pictures until it is stopped, the connection
// cannot be restored, or the client component loses its server. A picture announced longer than
// MaxPictureLength is not read: the connection is dropped and made again. Pictures are decoded
// here, with a size cap, and handed to OnPicture; the window paints them on its own thread.
#include "media/uJpegCodec.h"
#include "platform/TcpClient.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

// True when candidate is a newer program version than reference: both must have four parts
// separated by "."; parts are compared as numbers from the first, a part of the candidate that is
// not a number counting as 0 and one of the reference as 1; equal versions are not newer.
bool IsVersionNewer(const std::string& candidate, const std::string& reference);

// 1 (address login) or 2 (check-number login) for a partner of that version.
uint8_t CamLoginMode(const std::string& partnerVersion, bool partnerIsSender);

// The login line of that mode, scrambled: "IP:" and the own address, or "MOD10:" and a new
// check number.
std::string BuildCamLoginLine(uint8_t loginMode, const std::string& ownAddress);

enum class TCamPictureRead : uint8_t {
    prPicture, // a picture of length > 0 was read
    prEmpty,   // length 0: no picture this time
    prTooLong, // the announced length is above the cap; nothing more was read
    prFailed   // the connection failed, timed out or closed
};

// Reads one length-prefixed picture through readExact (which fills the whole buffer or fails).
TCamPictureRead ReadCamPicture(const std::function<TReadResult(void*, size_t)>& readExact, std::string& jpeg,
                               size_t maxLength);

class TVideoStreamThread {
public:
    static constexpr size_t MaxPictureLength = 4u * 1024u * 1024u;
    static constexpr int ReadTimeoutMs = 17500;
    static constexpr int ConnectTimeoutMs = 7500;
    // Reconnects in a row that bring no picture before the thread gives up.
    static constexpr int MaxFruitlessReconnects = 3;

    TVideoStreamThread(const std::string& partnerVersion, bool partnerIsSender, std::string ownAddress,
                       uint16_t port, std::string host);
    ~TVideoStreamThread();
    TVideoStreamThread(const TVideoStreamThread&) = delete;
    TVideoStreamThread& operator=(const TVideoStreamThread&) = delete;

    uint8_t LoginMode() const { return FLoginMode; }
    void SetLoginMode(uint8_t mode) { FLoginMode = mode; }
    // The connection-speed factor of the settings (1.0, 1.8 or 2.5) stretches the connect time-out.
    void SetSpeedFactor(double value) { FSpeedFactor = value; }

    // Whether the client component is still connected to the server; unset counts as connected.
    std::function<bool()> IsServerConnected;
    // A new picture, on the thread: the JPEG as received and its decoded pixels.
    std::function<void(const std::string& jpeg, const TRgbImage& image)> OnPicture;
    // The thread has ended, on the thread (the window hands it over).
    std::function<void()> OnThreadEnded;

    void Start();
    // Asks the thread to end and wakes its reads at once.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    bool Finished() const { return FFinished; }
    // Waits for the end; false when it did not end in time.
    bool WaitFor(int timeoutMs);

private:
    void Run();
    bool ConnectAndLogin();
    void ReadPicture();
    bool ServerConnected() const { return !IsServerConnected || IsServerConnected(); }

    std::string FOwnAddress;
    std::string FHost;
    uint16_t FPort;
    uint8_t FLoginMode;
    double FSpeedFactor = 1.0;
    TTcpClient FTcp;
    std::string FStream;
    TRgbImage FImage;
    bool FReconnect = false;
    int FFruitlessReconnects = 0;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
    std::thread FThread;
};

// Where the viewer window draws the picture inside its picture area of width w and height h:
// the 320 x 240 picture scaled by the smaller of (w - 16) / 320 and (h - 16) / 240, cut to two
// decimals, and centred.
struct TCamViewRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TCamViewRect&) const = default;
};
TCamViewRect CamViewRect(int w, int h);

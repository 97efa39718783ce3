#pragma once
// The owner's side of webcam streaming over the client component: the capture control and the
// webcam server of the "My webcam" window, opened for one contact after another. The server is
// started only when it is not running, so a second contact joins the viewers that are already
// watching; each listed contact is told when the transmission stops. A connection is served only
// from an address the service reported for a listed contact (asked on the user-interface thread).
// Widget-free: the window and colvane-cli both use it.
#include "media/Videocap.h"
#include "media/uCamServer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TCvClient;

enum class TCamOpenResult : uint8_t { orOk, orPortNotOpen, orNoDriver, orDriverError, orServerError };

class TWebcamHost {
public:
    explicit TWebcamHost(TCvClient& client);
    ~TWebcamHost();
    TWebcamHost(const TWebcamHost&) = delete;
    TWebcamHost& operator=(const TWebcamHost&) = delete;

    TVideoCap& Video() { return FVideo; }
    const TVideoCap& Video() const { return FVideo; }
    TCamServer& Server() { return FServer; }
    TCvClient& Client() { return FClient; }

    // The settings: driver index (negative: none), compression and the own webcam port.
    void SetDriverIndex(int value) { FDriverIndex = value; }
    void SetCompression(int value) { FServer.SetCompression(value); }
    void SetPort(uint16_t value) { FPort = value; }
    uint16_t Port() const { return FPort; }
    // Whether a first opening asks the service if the webcam port is reachable (default true).
    void SetCheckPort(bool value) { FCheckPort = value; }

    // Opens the driver with preview when it is not open, and starts the server when it is not
    // running.
    TCamOpenResult StartTransmission();
    // StartTransmission, then the contact joins the list.
    TCamOpenResult StartTransmissionFor(int32_t id);
    // Opening the own webcam for a partner: with the server already running the partner simply
    // joins; otherwise the webcam port must be reachable first.
    TCamOpenResult OpenFor(int32_t id);
    bool Running() const { return FServer.Active(); }

    // A partner's request answered without asking anyone (colvane-cli): "denied" when the contact
    // may not see the webcam, otherwise the webcam is opened for it and the answer says whether
    // that worked. Returns the answer's peer message type (29, 30 or 31).
    int AnswerCamRequest(int32_t id);
    // The viewer left: its connections are dropped and it is taken off the list.
    void ViewerLeft(int32_t id);
    // Tells every listed contact (last added first) that the transmission stops, drops every
    // connection and closes the driver.
    void Close();

    // The viewer count changed; on the user-interface thread.
    std::function<void(int viewers)> OnViewerCountChange;

private:
    bool IsContactAddress(int32_t id, const std::string& peer);
    void WaitUntilOnline(int32_t id);

    TCvClient& FClient;
    TVideoCap FVideo;
    TCamServer FServer;
    int FDriverIndex = -1;
    uint16_t FPort;
    bool FCheckPort = true;
    // Cleared at the end, before the server stops: posted calls check it.
    std::shared_ptr<std::atomic<bool>> FAlive;
};

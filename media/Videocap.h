#pragma once
// The capture control: one capture driver (a V4L2 camera or the built-in test pattern, see
// uVideoDevice), opened and closed through its properties. While the driver is open a capture
// thread keeps the latest frame; the preview paints it and the webcam server encodes it once per
// frame for all viewers (LatestJpeg). The control itself has no widget: the window that shows
// the preview gives it its size and asks it where the picture goes (CaptureRect).
#include "media/uJpegCodec.h"
#include "media/uVideoDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class ENoDriverException : public std::runtime_error {
public:
    ENoDriverException() : std::runtime_error("No capture driver selected") {}
};
class ENoCapWindowException : public std::runtime_error {
public:
    ENoCapWindowException() : std::runtime_error("Can not create capture window") {}
};
class ENotConnectException : public std::runtime_error {
public:
    ENotConnectException() : std::runtime_error("Can not connect capture driver with capture window") {}
};
class ENoOverlayException : public std::runtime_error {
public:
    ENoOverlayException() : std::runtime_error("Driver has no overlay mode") {}
};
class EBufferFileError : public std::runtime_error {
public:
    EBufferFileError() : std::runtime_error("Could not create tmp file") {}
};

// The capture status as the last refresh saw it.
struct TCapStatus {
    int ImageWidth = 0;
    int ImageHeight = 0;
    bool PreviewOn = false;
    uint64_t FramesCaptured = 0;
};

struct TCapDriverCaps {
    bool HasOverlay = false;
    bool HasDlgVideoSource = false;
    bool HasDlgVideoFormat = false;
};

struct TCapRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TCapRect&) const = default;
};

// Where the capture picture goes in a control of that size (see TVideoCap::CaptureRect).
TCapRect CaptureWindowRect(int controlWidth, int controlHeight, int imageWidth, int imageHeight,
                           bool scaleToWindow, bool proportional);

// A frame the capture thread grabbed, with its running number (1 for the first).
struct TCapFrame {
    uint64_t Sequence = 0;
    TRgbImage Image;
};

class TVideoCap {
public:
    static constexpr uint32_t MinMicroSecPerFrame = 33333;
    static constexpr int32_t MinCapIndexSize = 1800;
    static constexpr int32_t MaxCapIndexSize = 324000;

    TVideoCap();
    ~TVideoCap();
    TVideoCap(const TVideoCap&) = delete;
    TVideoCap& operator=(const TVideoCap&) = delete;

    // The control's name (the capture window's text) and size.
    const std::string& Name() const { return FName; }
    void SetName(std::string value) { FName = std::move(value); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    // Resizing re-sizes the capture picture while it is scaled to the control.
    void SetBounds(int width, int height);

    bool DriverOpen() const { return FOpen; }
    // A device is open in one control at a time: opening it closes any other control that has
    // it open (see OnTakenOver). Opening throws ENoDriverException, ENoCapWindowException or
    // ENotConnectException.
    void SetDriverOpen(bool value);
    int DriverIndex() const { return FDriverIndex; }
    void SetDriverIndex(int value);
    const std::string& DriverName() const { return FDriverName; }
    void SetDriverName(const std::string& value);
    bool VideoOverlay() const { return FVideoOverlay; }
    // Throws ENoOverlayException when switched on for a driver without overlay.
    void SetVideoOverlay(bool value);
    // False while closed, otherwise the status's preview flag.
    bool VideoPreview() const { return DriverOpen() && FStatus.PreviewOn; }
    void SetVideoPreview(bool value);
    bool PreviewScaleToWindow() const { return FPreviewScaleToWindow; }
    void SetPreviewScaleToWindow(bool value);
    bool PreviewScaleProportional() const { return FPreviewScaleProportional; }
    void SetPreviewScaleProportional(bool value);
    uint16_t PreviewRate() const { return FPreviewRate; }
    // 0 becomes 1, above 30 becomes 30.
    void SetPreviewRate(uint16_t value);
    // The preview interval in milliseconds: 1000 / PreviewRate rounded (33 for 30).
    int PreviewIntervalMs() const;
    uint32_t MicroSecPerFrame() const { return FMicroSecPerFrame; }
    void SetMicroSecPerFrame(uint32_t value);
    uint16_t FrameRate() const;
    void SetFrameRate(uint16_t value);

    // File capture settings: stored only.
    bool CapAudio() const { return FCapAudio; }
    void SetCapAudio(bool value) { FCapAudio = value; }
    const std::string& VideoFileName() const { return FVideoFileName; }
    void SetVideoFileName(std::string value) { FVideoFileName = std::move(value); }
    uint16_t CapTimeLimit() const { return FCapTimeLimit; }
    void SetCapTimeLimit(uint16_t value) { FCapTimeLimit = value; }
    int32_t CapIndexSize() const { return FCapIndexSize; }
    // 0, or kept within 1800 to 324000.
    void SetCapIndexSize(int32_t value);
    bool CapToFile() const { return FCapToFile; }
    void SetCapToFile(bool value) { FCapToFile = value; }
    uint32_t BufferFileSize() const { return FBufferFileSize; }
    // A size above 0 reserves a temporary capture file of that size; throws EBufferFileError when
    // it cannot be created.
    void SetBufferFileSize(uint32_t value);
    const std::string& SingleImageFile() const { return FSingleImageFile; }
    void SetSingleImageFile(std::string value) { FSingleImageFile = std::move(value); }

    std::function<void(TVideoCap& sender)> OnStatus;
    // Another control opened this control's device, which closed this one first (on the thread
    // that opened it).
    std::function<void(TVideoCap& sender)> OnTakenOver;

    const TCapStatus& Status() const { return FStatus; }
    // Queries the driver (opening it for the query when closed).
    TCapDriverCaps Capabilities();
    // Where the picture goes inside the control.
    TCapRect CaptureRect() const { return FCaptureRect; }

    // The dialogs: nothing with DriverIndex -1; the windows set the handlers (none: false).
    bool ShowVideoFormatDialog();
    bool ShowVideoSourceDialog();
    static std::function<bool(TVideoCap&)>& VideoFormatDialogHandler();
    static std::function<bool(TVideoCap&)>& VideoSourceDialogHandler();

    // Takes the latest frame as the grabbed one (when open); SaveFrame writes it to
    // SingleImageFile as a 24-bit BMP.
    bool GrabFrameNoStop();
    bool SaveFrame();
    const TRgbImage& GrabbedFrame() const { return FGrabbed; }

    // Driver names: indexes 0 to 9 up to the first without a device, each as its name, a blank and
    // its version; then the test pattern, always.
    static void ListDrivers(std::vector<std::string>& list);

    // --- The open driver (any thread) -------------------------------------------------------
    std::vector<TVideoFormat> Formats();
    TVideoFormat CurrentFormat();
    bool SetFormat(int width, int height);
    std::vector<TVideoControl> Controls();
    std::vector<std::string> Inputs();
    int CurrentInput();
    bool SetInput(int index);
    std::vector<int> FrameRates(int width, int height);
    bool SetControl(uint32_t id, int32_t value);
    // The latest frame of the capture thread; nullptr before the first or while closed.
    std::shared_ptr<const TCapFrame> LatestFrame() const;
    // The latest frame as JPEG at that quality, encoded once per frame and quality for every
    // caller; nullptr when there is no frame or it cannot be encoded.
    std::shared_ptr<const std::string> LatestJpeg(int quality);
    // Waits up to timeoutMs for a frame newer than sequence; true when there is one.
    bool WaitForFrame(uint64_t sequence, int timeoutMs) const;

private:
    void RefreshStatus();
    void UpdateCaptureRect();
    void CaptureLoop();
    void StopCapture();

    std::string FName = "Video";
    int FWidth = 320;
    int FHeight = 240;
    int FDriverIndex = -1;
    std::string FDriverName;
    bool FVideoOverlay = false;
    bool FPreviewScaleToWindow = false;
    bool FPreviewScaleProportional = false;
    uint16_t FPreviewRate = 30;
    uint32_t FMicroSecPerFrame = 66667;
    bool FCapAudio = false;
    std::string FVideoFileName = "Video.avi";
    uint16_t FCapTimeLimit = 0;
    int32_t FCapIndexSize = 0;
    bool FCapToFile = true;
    uint32_t FBufferFileSize = 0;
    std::string FBufferFile;
    std::string FSingleImageFile = "Capture.bmp";
    bool FPreviewWanted = false;

    TCapStatus FStatus;
    std::unique_ptr<TCapDriverCaps> FCaps;
    TCapRect FCaptureRect;
    TRgbImage FGrabbed;

    std::mutex FDeviceMutex; // the device is used by the capture thread and by the dialogs
    std::unique_ptr<TVideoDevice> FDevice;
    std::thread FCaptureThread;
    std::atomic<bool> FCapturing{false};
    std::atomic<bool> FOpen{false}; // read by the connection threads
    mutable std::mutex FFrameMutex;
    mutable std::condition_variable FFrameCond;
    std::shared_ptr<const TCapFrame> FLatest;
    uint64_t FSequence = 0;
    std::mutex FJpegMutex; // held while one caller encodes, so the others take its result
    std::shared_ptr<const std::string> FJpeg;
    uint64_t FJpegSequence = 0;
    int FJpegQuality = -1;
};

#pragma once
// Capture devices behind TVideoCap: driver indexes 0 to 9 are the V4L2 capture devices
// /dev/video0 to /dev/video9, and one more index is the built-in test pattern, which is always
// there so that the webcam works and can be tested without a camera. A device is used by one
// thread at a time (the capture thread while it runs).
#include "media/uJpegCodec.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int MaxCaptureDrivers = 10;
constexpr int TestPatternDriverIndex = MaxCaptureDrivers;
constexpr const char* TestPatternDriverName = "Colvane test pattern";

struct TVideoFormat {
    int Width = 0;
    int Height = 0;
    uint32_t PixelFormat = 0; // a V4L2 four-character code; 0 for the test pattern
    bool operator==(const TVideoFormat&) const = default;
};

// One adjustable setting of a device (brightness, contrast, ...).
struct TVideoControl {
    uint32_t Id = 0;
    std::string Name;
    int32_t Minimum = 0;
    int32_t Maximum = 0;
    int32_t Step = 1;
    int32_t Default = 0;
    int32_t Value = 0;
    bool Boolean = false;
};

class TVideoDevice {
public:
    virtual ~TVideoDevice() = default;
    // False with a reason when the device cannot be opened or gives no picture format we read.
    virtual bool Open(std::string& error) = 0;
    virtual void Close() = 0;
    virtual bool HasOverlay() const { return false; }
    virtual std::vector<TVideoFormat> Formats() = 0;
    virtual TVideoFormat CurrentFormat() = 0;
    // Picks the device's format of that size; false when it has none.
    virtual bool SetFormat(int width, int height) = 0;
    virtual std::vector<TVideoControl> Controls() = 0;
    virtual bool SetControl(uint32_t id, int32_t value) = 0;
    // The device's video inputs (a camera, a composite socket, ...) and the one in use.
    virtual std::vector<std::string> Inputs() { return {}; }
    virtual int CurrentInput() { return 0; }
    virtual bool SetInput(int index) { return index == 0; }
    // The frame rates (per second) the device offers at that size, fastest first; empty when it
    // names none.
    virtual std::vector<int> FrameRates(int width, int height) {
        (void)width;
        (void)height;
        return {};
    }
    // The time between frames the device should deliver (a hint; cameras keep their own pace).
    virtual void SetFrameInterval(uint32_t microSecPerFrame) { (void)microSecPerFrame; }
    // Waits at most timeoutMs for the next frame and converts it to RGB.
    virtual bool Grab(TRgbImage& image, int timeoutMs) = 0;
};

// One captured V4L2 frame (YUYV, MJPEG, RGB24 or BGR24) as RGB. Rows of the uncompressed formats
// lie bytesPerLine apart, which a driver may pad beyond the packed width (0: packed). False for a
// frame too short for its picture, a broken MJPEG picture, or another format.
bool ConvertV4l2Frame(const uint8_t* data, size_t size, uint32_t pixelFormat, int width, int height,
                      size_t bytesPerLine, TRgbImage& image);

// The description of driver index: its name and version. False when there is no such device.
bool DescribeVideoDriver(int index, std::string& name, std::string& version);
// A closed device for the driver index; nullptr for an index without a device.
std::unique_ptr<TVideoDevice> CreateVideoDevice(int index);

// The test-pattern device on its own, for tests and benchmarks.
std::unique_ptr<TVideoDevice> CreateTestPatternDevice();

/*
 * Provides two TVideoDevice implementations behind one factory. One is a synthetic test-pattern
 * device that paces rendered frames by a steady clock. The other is a V4L2 device that opens
 * /dev/videoN, negotiates a readable pixel format, requests four mapped kernel buffers (accepting
 * two or more) and converts each dequeued frame to RGB through ConvertV4l2Frame. A V4L2 device
 * reports formats, controls, inputs and frames only after Open succeeds. Changing its format or
 * input stops streaming, applies the change and restarts streaming, because the buffers are sized
 * for the format.
 */
#include "media/uVideoDevice.h"

#include "media/uTestPattern.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

namespace {

// --- The test pattern ----------------------------------------------------------------------------

constexpr uint32_t kBrightnessControl = V4L2_CID_BRIGHTNESS;

// Behaves like a camera without hardware: three sizes, one brightness control, one input, and
// rendered frames handed out at the set interval. SetFormat accepts only the sizes listed by
// Formats.
class TTestPatternDevice : public TVideoDevice {
public:
    bool Open(std::string&) override {
        // Starting the clock at open makes the first Grab return a frame at once.
        FNext = std::chrono::steady_clock::now();
        return true;
    }
    void Close() override {}
    std::vector<TVideoFormat> Formats() override { return {{160, 120, 0}, {320, 240, 0}, {640, 480, 0}}; }
    TVideoFormat CurrentFormat() override { return FFormat; }
    bool SetFormat(int width, int height) override {
        for (const TVideoFormat& f : Formats())
            if (f.Width == width && f.Height == height) {
                FFormat = f;
                return true;
            }
        return false;
    }
    std::vector<TVideoControl> Controls() override {
        TVideoControl brightness;
        brightness.Id = kBrightnessControl;
        brightness.Name = "Brightness";
        brightness.Minimum = -64;
        brightness.Maximum = 64;
        brightness.Value = FBrightness;
        return {brightness};
    }
    bool SetControl(uint32_t id, int32_t value) override {
        if (id != kBrightnessControl)
            return false;
        FBrightness = std::clamp(value, -64, 64);
        return true;
    }
    std::vector<std::string> Inputs() override { return {"Test pattern"}; }
    std::vector<int> FrameRates(int, int) override { return {30, 15, 10, 5}; }
    void SetFrameInterval(uint32_t microSecPerFrame) override {
        // Intervals below 1000 microseconds are raised to 1 ms, so a zero interval cannot make
        // frames arrive without pause.
        FInterval = std::chrono::microseconds(std::max<uint32_t>(microSecPerFrame, 1000));
    }
    bool Grab(TRgbImage& image, int timeoutMs) override {
        // Frames come at the set pace like a camera's; a late caller gets the next one at once.
        const auto now = std::chrono::steady_clock::now();
        // Worked: with a 66667 µs interval and a caller 30 ms early, a 50 ms timeout sleeps until
        // the due time and schedules the next frame one interval later. A 20 ms timeout returns
        // false without a frame. A caller already past the due time gets a frame now and the
        // schedule restarts from now, so missed frames are not made up in a burst.
        if (FNext > now) {
            if (FNext - now > std::chrono::milliseconds(std::max(0, timeoutMs)))
                return false;
            std::this_thread::sleep_until(FNext);
            FNext += FInterval;
        } else {
            FNext = now + FInterval;
        }
        // FFrame counts delivered frames only, so the stamped number has no gaps when grabs time
        // out.
        RenderTestPattern(FFrame++, FFormat.Width, FFormat.Height, image);
        // Brightness is applied after rendering by shifting every channel and clamping it to
        // 0..255.
        if (FBrightness != 0)
            for (uint8_t& v : image.Pixels)
                v = static_cast<uint8_t>(std::clamp(v + FBrightness, 0, 255));
        return true;
    }

private:
    TVideoFormat FFormat{320, 240, 0};
    int32_t FBrightness = 0;
    uint32_t FFrame = 0;
    // 66667 microseconds is one frame at 15 per second, used until SetFrameInterval changes it.
    std::chrono::steady_clock::duration FInterval = std::chrono::microseconds(66667);
    std::chrono::steady_clock::time_point FNext;
};

// --- V4L2 ------------------------------------------------------------------------------------------

int Ioctl(int fd, unsigned long request, void* arg) {
    int r;
    // ioctl calls interrupted by a signal are retried, so callers see only real failures.
    do
        r = ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

std::string DevicePath(int index) {
    return "/dev/video" + std::to_string(index);
}

bool IsCaptureDevice(const v4l2_capability& cap) {
    // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node, while capabilities covers
    // the whole physical device, which may include nodes that do not capture.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    // Streaming I/O is required as well as capture, since frames are read only through mapped
    // buffers.
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// The pixel formats we convert, best first.
constexpr uint32_t kReadable[] = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_RGB24,
                                  V4L2_PIX_FMT_BGR24};

uint8_t Clamp8(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// One row of YUYV: two pixels share their colour in four bytes.
void YuyvRowToRgb(const uint8_t* src, int width, uint8_t* d) {
    // Each four bytes are Y0 U Y1 V. With an odd width, the last pixel of a row is left as it was
    // before, which after Resize is black.
    for (int x = 0; x + 1 < width; x += 2, src += 4) {
        const int u = src[1] - 128, v = src[3] - 128;
        for (const int y0 : {src[0], src[2]}) {
            // Integer BT.601 limited-range conversion scaled by 256: luma 16 maps to 0, and luma
            // 235 gives (219 * 298 + 128) >> 8 = 255.
            const int c = (y0 - 16) * 298;
            *d++ = Clamp8((c + 409 * v + 128) >> 8);
            *d++ = Clamp8((c - 100 * u - 208 * v + 128) >> 8);
            *d++ = Clamp8((c + 516 * u + 128) >> 8);
        }
    }
}

} // namespace

bool ConvertV4l2Frame(const uint8_t* data, size_t size, uint32_t pixelFormat, int width, int height,
                      size_t bytesPerLine, TRgbImage& image) {
    // MJPEG goes to DecodeJpeg with its default pixel cap and ignores width, height and
    // bytesPerLine, so the picture takes whatever size the stream encodes.
    if (pixelFormat == V4L2_PIX_FMT_MJPEG)
        return DecodeJpeg(data, size, image);
    size_t pixelBytes = 0;
    switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
        pixelBytes = 2;
        break;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        pixelBytes = 3;
        break;
    default:
        return false;
    }
    if (!data || width <= 0 || height <= 0)
        return false;
    const size_t packed = static_cast<size_t>(width) * pixelBytes;
    // A bytesPerLine of 0, or one smaller than a packed row, falls back to the packed width.
    const size_t stride = std::max(bytesPerLine, packed);
    // The last row needs only its packed bytes, not a full stride. Worked: YUYV at width 320 with
    // stride 768 and height 240 needs 768 * 239 + 640 = 184192 bytes.
    if (size < stride * static_cast<size_t>(height - 1) + packed)
        return false;
    image.Resize(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = data + stride * static_cast<size_t>(y);
        uint8_t* out = image.Pixels.data() + static_cast<size_t>(y) * width * 3;
        if (pixelFormat == V4L2_PIX_FMT_YUYV) {
            YuyvRowToRgb(row, width, out);
            continue;
        }
        std::memcpy(out, row, packed);
        // BGR24 rows are copied as they are, then the first and third byte of each pixel are
        // swapped.
        if (pixelFormat == V4L2_PIX_FMT_BGR24)
            for (size_t i = 0; i + 2 < packed; i += 3)
                std::swap(out[i], out[i + 2]);
    }
    return true;
}

namespace {

// The node is opened non-blocking, so Grab waits through poll with its own timeout rather than
// blocking in VIDIOC_DQBUF.
class TV4l2Device : public TVideoDevice {
public:
    explicit TV4l2Device(int index) : FPath(DevicePath(index)) {}
    ~TV4l2Device() override { Close(); }

    bool Open(std::string& error) override {
        // Opening an already open device keeps its state and reports success.
        if (FFd >= 0)
            return true;
        FFd = ::open(FPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (FFd < 0) {
            error = FPath + ": " + std::strerror(errno);
            return false;
        }
        v4l2_capability cap{};
        if (Ioctl(FFd, VIDIOC_QUERYCAP, &cap) < 0 || !IsCaptureDevice(cap)) {
            error = FPath + " is no capture device";
            Close();
            return false;
        }
        // A size chosen by SetFormat before opening is tried first, otherwise 320 x 240. If no
        // readable format offers that size, the first enumerated size that configures is taken.
        TVideoFormat wanted = FFormat.Width > 0 ? FFormat : TVideoFormat{320, 240, 0};
        if (!Configure(wanted.Width, wanted.Height) && !ConfigureAny()) {
            error = FPath + " offers no picture format this program reads";
            Close();
            return false;
        }
        if (!StartStreaming()) {
            error = FPath + " does not stream: " + std::strerror(errno);
            Close();
            return false;
        }
        return true;
    }

    void Close() override {
        // StopStreaming runs before the descriptor closes because it needs the descriptor for
        // STREAMOFF and for releasing the buffers.
        StopStreaming();
        if (FFd >= 0)
            ::close(FFd);
        FFd = -1;
    }

    std::vector<TVideoFormat> Formats() override {
        std::vector<TVideoFormat> out;
        if (FFd < 0)
            return out;
        // Sizes are listed per pixel format in kReadable order, and a size already listed is
        // skipped. Each discrete size thus appears once, with the best format that offers it.
        for (const uint32_t pixel : kReadable) {
            v4l2_frmsizeenum size{};
            size.pixel_format = pixel;
            for (size.index = 0; Ioctl(FFd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                // A stepwise or continuous size range is not walked; that format is reported at
                // 320 x 240 and 640 x 480 only.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
                    for (const auto& [w, h] : {std::pair{320, 240}, {640, 480}})
                        out.push_back({w, h, pixel});
                    break;
                }
                const TVideoFormat f{static_cast<int>(size.discrete.width),
                                     static_cast<int>(size.discrete.height), pixel};
                if (std::none_of(out.begin(), out.end(), [&](const TVideoFormat& o) {
                        return o.Width == f.Width && o.Height == f.Height;
                    }))
                    out.push_back(f);
            }
        }
        return out;
    }

    TVideoFormat CurrentFormat() override { return FFormat; }

    bool SetFormat(int width, int height) override {
        // Before Open the size is only remembered, and Open tries it first.
        if (FFd < 0) {
            FFormat = {width, height, 0};
            return true;
        }
        // Buffers are sized for the format, so streaming is stopped and its buffers released
        // before the new format is set, then restarted with fresh buffers.
        StopStreaming();
        const bool ok = Configure(width, height);
        StartStreaming();
        return ok;
    }

    std::vector<TVideoControl> Controls() override {
        std::vector<TVideoControl> out;
        if (FFd < 0)
            return out;
        v4l2_queryctrl q{};
        q.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        // VIDIOC_QUERYCTRL with the NEXT_CTRL flag returns the control after q.id. The loop
        // therefore walks the controls until the driver refuses, collecting at most 64.
        while (Ioctl(FFd, VIDIOC_QUERYCTRL, &q) == 0 && out.size() < 64) {
            // Only writable integer and boolean controls are offered, since SetControl writes a
            // plain integer.
            if (!(q.flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY)) &&
                (q.type == V4L2_CTRL_TYPE_INTEGER || q.type == V4L2_CTRL_TYPE_BOOLEAN)) {
                TVideoControl c;
                c.Id = q.id;
                c.Name.assign(reinterpret_cast<const char*>(q.name),
                              strnlen(reinterpret_cast<const char*>(q.name), 32));
                c.Minimum = q.minimum;
                c.Maximum = q.maximum;
                // A step of 0 becomes 1.
                c.Step = std::max(1, q.step);
                c.Default = q.default_value;
                c.Boolean = q.type == V4L2_CTRL_TYPE_BOOLEAN;
                v4l2_control value{q.id, 0};
                // When the current value cannot be read, the default is reported instead.
                c.Value = Ioctl(FFd, VIDIOC_G_CTRL, &value) == 0 ? value.value : q.default_value;
                out.push_back(c);
            }
            // q.id now holds the returned control's id; setting the flag asks for the one after
            // it.
            q.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
        }
        return out;
    }

    bool SetControl(uint32_t id, int32_t value) override {
        v4l2_control c{id, value};
        return FFd >= 0 && Ioctl(FFd, VIDIOC_S_CTRL, &c) == 0;
    }

    std::vector<std::string> Inputs() override {
        std::vector<std::string> out;
        v4l2_input input{};
        // At most 16 inputs are read. Names are bounded by the field size because the driver's
        // string may fill it without a terminator.
        for (input.index = 0; FFd >= 0 && out.size() < 16 && Ioctl(FFd, VIDIOC_ENUMINPUT, &input) == 0;
             ++input.index)
            out.emplace_back(reinterpret_cast<const char*>(input.name),
                             strnlen(reinterpret_cast<const char*>(input.name), sizeof input.name));
        return out;
    }

    int CurrentInput() override {
        int index = 0;
        return FFd >= 0 && Ioctl(FFd, VIDIOC_G_INPUT, &index) == 0 ? index : 0;
    }

    bool SetInput(int index) override {
        if (FFd < 0)
            return false;
        // Most drivers take a new input only while not streaming.
        StopStreaming();
        const bool ok = Ioctl(FFd, VIDIOC_S_INPUT, &index) == 0;
        StartStreaming();
        return ok;
    }

    std::vector<int> FrameRates(int width, int height) override {
        std::vector<int> out;
        v4l2_frmivalenum interval{};
        // Rates are looked up for the current pixel format, so a size that Formats lists under
        // another format may give none.
        interval.pixel_format = FFormat.PixelFormat;
        interval.width = static_cast<uint32_t>(width);
        interval.height = static_cast<uint32_t>(height);
        for (interval.index = 0;
             FFd >= 0 && out.size() < 32 && Ioctl(FFd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
             ++interval.index) {
            // Only discrete intervals are listed; a stepwise range ends the list.
            if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE || interval.discrete.numerator == 0)
                break;
            // Intervals are fractions of a second: 1/30 gives 30, and 2/59 gives 29 by integer
            // division.
            const int fps = static_cast<int>(interval.discrete.denominator / interval.discrete.numerator);
            if (fps > 0 && std::find(out.begin(), out.end(), fps) == out.end())
                out.push_back(fps);
        }
        // Sorting through reverse iterators puts the fastest rate first.
        std::sort(out.rbegin(), out.rend());
        return out;
    }

    void SetFrameInterval(uint32_t microSecPerFrame) override {
        if (FFd < 0)
            return;
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Worked: 66667 becomes 66667/1000000 s per frame, which the driver may adjust to a rate
        // it supports.
        parm.parm.capture.timeperframe = {microSecPerFrame, 1000000};
        Ioctl(FFd, VIDIOC_S_PARM, &parm); // a camera that keeps its own pace is fine
    }

    bool Grab(TRgbImage& image, int timeoutMs) override {
        if (FFd < 0 || !FStreaming)
            return false;
        pollfd p{FFd, POLLIN, 0};
        // poll returns once a filled buffer can be dequeued. A result of 0 on timeout or -1 on
        // error both give false.
        if (poll(&p, 1, std::max(0, timeoutMs)) <= 0)
            return false;
        v4l2_buffer buf{};
        buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buf.memory = V4L2_MEMORY_MMAP;
        if (Ioctl(FFd, VIDIOC_DQBUF, &buf) < 0 || buf.index >= FBuffers.size())
            return false;
        const auto* data = static_cast<const uint8_t*>(FBuffers[buf.index].Start);
        // bytesused is capped at the mapped length, so conversion reads only inside the mapping.
        const size_t used = std::min<size_t>(buf.bytesused, FBuffers[buf.index].Length);
        const bool ok = ConvertV4l2Frame(data, used, FFormat.PixelFormat, FFormat.Width, FFormat.Height,
                                         FBytesPerLine, image);
        // The buffer goes back to the driver whether or not conversion succeeded, so the queue
        // keeps its buffers.
        Ioctl(FFd, VIDIOC_QBUF, &buf);
        return ok;
    }

private:
    struct TBuffer {
        // MAP_FAILED marks a buffer that was never mapped, so StopStreaming unmaps only real
        // mappings.
        void* Start = MAP_FAILED;
        size_t Length = 0;
    };

    bool Configure(int width, int height) {
        for (const uint32_t pixel : kReadable) {
            v4l2_format fmt{};
            fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            fmt.fmt.pix.width = static_cast<uint32_t>(width);
            fmt.fmt.pix.height = static_cast<uint32_t>(height);
            fmt.fmt.pix.pixelformat = pixel;
            fmt.fmt.pix.field = V4L2_FIELD_NONE;
            // A driver may answer S_FMT with another format or size. Only an exact match counts;
            // otherwise the next pixel format in kReadable is tried.
            if (Ioctl(FFd, VIDIOC_S_FMT, &fmt) == 0 && fmt.fmt.pix.pixelformat == pixel &&
                fmt.fmt.pix.width == static_cast<uint32_t>(width) &&
                fmt.fmt.pix.height == static_cast<uint32_t>(height)) {
                FFormat = {width, height, pixel};
                // Kept for ConvertV4l2Frame to step over padded rows.
                FBytesPerLine = fmt.fmt.pix.bytesperline;
                return true;
            }
        }
        return false;
    }

    bool ConfigureAny() {
        for (const TVideoFormat& f : Formats())
            if (Configure(f.Width, f.Height))
                return true;
        return false;
    }

    bool StartStreaming() {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant fewer buffers than asked; fewer than two is refused.
        if (Ioctl(FFd, VIDIOC_REQBUFS, &req) < 0 || req.count < 2)
            return false;
        // If setup fails part way, the buffers mapped so far stay in FBuffers and are unmapped by
        // the next StopStreaming or Close.
        FBuffers.assign(req.count, {});
        for (uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Ioctl(FFd, VIDIOC_QUERYBUF, &buf) < 0)
                return false;
            FBuffers[i].Length = buf.length;
            FBuffers[i].Start =
                mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, FFd, buf.m.offset);
            // Each mapped buffer is queued at once, so the driver can fill it when streaming
            // starts.
            if (FBuffers[i].Start == MAP_FAILED || Ioctl(FFd, VIDIOC_QBUF, &buf) < 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        FStreaming = Ioctl(FFd, VIDIOC_STREAMON, &type) == 0;
        return FStreaming;
    }

    void StopStreaming() {
        if (FFd >= 0 && FStreaming) {
            int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            Ioctl(FFd, VIDIOC_STREAMOFF, &type);
        }
        // Cleared even without a descriptor, so Grab refuses until streaming restarts.
        FStreaming = false;
        for (TBuffer& b : FBuffers)
            if (b.Start != MAP_FAILED)
                munmap(b.Start, b.Length);
        FBuffers.clear();
        if (FFd >= 0) {
            // REQBUFS with a count of 0 releases the driver's buffers, which lets a later S_FMT
            // pick a different size.
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            Ioctl(FFd, VIDIOC_REQBUFS, &req);
        }
    }

    std::string FPath;
    int FFd = -1;
    bool FStreaming = false;
    TVideoFormat FFormat;
    size_t FBytesPerLine = 0; // the driver's row distance of uncompressed frames
    std::vector<TBuffer> FBuffers;
};

} // namespace

// The test-pattern index answers without touching any device. V4L2 indexes open the node only long
// enough to query its capabilities.
bool DescribeVideoDriver(int index, std::string& name, std::string& version) {
    name.clear();
    version.clear();
    if (index == TestPatternDriverIndex) {
        name = TestPatternDriverName;
        version = COLVANE_VERSION;
        return true;
    }
    if (index < 0 || index >= MaxCaptureDrivers)
        return false;
    const int fd = ::open(DevicePath(index).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    v4l2_capability cap{};
    const bool ok = Ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && IsCaptureDevice(cap);
    ::close(fd);
    if (!ok)
        return false;
    name.assign(reinterpret_cast<const char*>(cap.card),
                strnlen(reinterpret_cast<const char*>(cap.card), 32));
    // The kernel packs the version as three bytes, so 0x050F02 reads as 5.15.2.
    version = std::to_string((cap.version >> 16) & 0xFF) + "." + std::to_string((cap.version >> 8) & 0xFF) +
              "." + std::to_string(cap.version & 0xFF);
    return true;
}

// Probing through DescribeVideoDriver first makes an index without a capture node give nullptr
// here, rather than a device that fails at Open.
std::unique_ptr<TVideoDevice> CreateVideoDevice(int index) {
    if (index == TestPatternDriverIndex)
        return CreateTestPatternDevice();
    std::string name, version;
    if (!DescribeVideoDriver(index, name, version))
        return nullptr;
    // The device is returned closed; Open maps buffers and starts streaming.
    return std::make_unique<TV4l2Device>(index);
}

std::unique_ptr<TVideoDevice> CreateTestPatternDevice() {
    return std::make_unique<TTestPatternDevice>();
}

#include "media/Videocap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

TCapRect CaptureWindowRect(int controlWidth, int controlHeight, int imageWidth, int imageHeight,
                           bool scaleToWindow, bool proportional) {
    if (!scaleToWindow)
        return {0, 0, imageWidth, imageHeight};
    if (!proportional || imageWidth <= 0 || imageHeight <= 0 || controlHeight <= 0)
        return {0, 0, controlWidth, controlHeight};
    const double r = static_cast<double>(imageWidth) / imageHeight;
    if (static_cast<double>(controlWidth) / controlHeight > r)
        return {0, 0, static_cast<int>(std::lround(r * controlHeight)), controlHeight};
    return {0, 0, controlWidth, static_cast<int>(std::lround(controlWidth / r))};
}

TVideoCap::TVideoCap() {
    UpdateCaptureRect();
}

namespace {
// Every control with its driver open: a device is opened by one control at a time. Controls are
// opened and closed on the user-interface thread (the settings dialog, "My webcam" and the webcam
// host all live there), so the control that takes a device over closes the other one directly; the
// lock only keeps the list itself whole.
std::mutex gOpenLock;
std::vector<TVideoCap*> gOpenControls;

void Register(TVideoCap* control, bool open) {
    std::lock_guard lock(gOpenLock);
    std::erase(gOpenControls, control);
    if (open)
        gOpenControls.push_back(control);
}

std::vector<TVideoCap*> OpenOn(int driverIndex, const TVideoCap* except) {
    std::lock_guard lock(gOpenLock);
    std::vector<TVideoCap*> found;
    for (TVideoCap* c : gOpenControls)
        if (c != except && c->DriverIndex() == driverIndex)
            found.push_back(c);
    return found;
}
} // namespace

TVideoCap::~TVideoCap() {
    Register(this, false);
    StopCapture();
    FDevice.reset();
    if (!FBufferFile.empty())
        ::unlink(FBufferFile.c_str());
}

void TVideoCap::SetBounds(int width, int height) {
    FWidth = std::max(0, width);
    FHeight = std::max(0, height);
    if (FPreviewScaleToWindow)
        UpdateCaptureRect();
}

void TVideoCap::SetDriverOpen(bool value) {
    if (value == DriverOpen())
        return;
    if (!value) {
        Register(this, false);
        FOpen = false;
        StopCapture();
        std::lock_guard lock(FDeviceMutex);
        FDevice->Close();
        FDevice.reset();
        FStatus.PreviewOn = false;
        return;
    }
    if (FDriverIndex < 0) {
        RefreshStatus();
        throw ENoDriverException();
    }
    // The device goes to this control: another control that has it open closes and is told.
    for (TVideoCap* other : OpenOn(FDriverIndex, this)) {
        other->SetDriverOpen(false);
        if (other->OnTakenOver)
            other->OnTakenOver(*other);
    }
    std::unique_ptr<TVideoDevice> device = CreateVideoDevice(FDriverIndex);
    if (!device) {
        RefreshStatus();
        throw ENoCapWindowException();
    }
    std::string error;
    if (!device->Open(error)) {
        RefreshStatus();
        throw ENotConnectException();
    }
    device->SetFrameInterval(FMicroSecPerFrame);
    {
        std::lock_guard lock(FDeviceMutex);
        FDevice = std::move(device);
    }
    FOpen = true;
    Register(this, true);
    FStatus.PreviewOn = FPreviewWanted;
    FCapturing = true;
    FCaptureThread = std::thread([this] { CaptureLoop(); });
    RefreshStatus();
    UpdateCaptureRect();
}

void TVideoCap::SetDriverIndex(int value) {
    if (value == FDriverIndex)
        return;
    SetDriverOpen(false);
    FCaps.reset();
    FStatus = {};
    if (value >= 0) {
        std::string name, version;
        if (DescribeVideoDriver(value, name, version)) {
            FDriverIndex = value;
            FDriverName = name;
            return;
        }
    }
    FDriverIndex = -1;
    FDriverName.clear();
}

void TVideoCap::SetDriverName(const std::string& value) {
    for (int i = 0; i <= TestPatternDriverIndex; ++i) {
        std::string name, version;
        if (DescribeVideoDriver(i, name, version) && name == value) {
            SetDriverIndex(i);
            return;
        }
    }
    SetDriverIndex(-1);
}

void TVideoCap::SetVideoOverlay(bool value) {
    if (value && !Capabilities().HasOverlay)
        throw ENoOverlayException();
    FVideoOverlay = value;
}

void TVideoCap::SetVideoPreview(bool value) {
    if (value && !DriverOpen())
        SetDriverOpen(true);
    FPreviewWanted = value;
    if (DriverOpen())
        FStatus.PreviewOn = value;
    RefreshStatus();
}

void TVideoCap::SetPreviewScaleToWindow(bool value) {
    FPreviewScaleToWindow = value;
    UpdateCaptureRect();
}

void TVideoCap::SetPreviewScaleProportional(bool value) {
    FPreviewScaleProportional = value;
    UpdateCaptureRect();
}

void TVideoCap::SetPreviewRate(uint16_t value) {
    FPreviewRate = std::clamp<uint16_t>(value, 1, 30);
}

int TVideoCap::PreviewIntervalMs() const {
    return static_cast<int>(std::lround(1000.0 / FPreviewRate));
}

void TVideoCap::SetMicroSecPerFrame(uint32_t value) {
    FMicroSecPerFrame = std::max(value, MinMicroSecPerFrame);
    std::lock_guard lock(FDeviceMutex);
    if (FDevice)
        FDevice->SetFrameInterval(FMicroSecPerFrame);
}

uint16_t TVideoCap::FrameRate() const {
    return static_cast<uint16_t>(std::lround(1000000.0 / FMicroSecPerFrame));
}

void TVideoCap::SetFrameRate(uint16_t value) {
    SetMicroSecPerFrame(static_cast<uint32_t>(std::lround(1000000.0 / std::max<uint16_t>(value, 1))));
}

void TVideoCap::SetCapIndexSize(int32_t value) {
    FCapIndexSize = value == 0 ? 0 : std::clamp(value, MinCapIndexSize, MaxCapIndexSize);
}

void TVideoCap::SetBufferFileSize(uint32_t value) {
    if (!FBufferFile.empty())
        ::unlink(FBufferFile.c_str());
    FBufferFile.clear();
    FBufferFileSize = value;
    if (value == 0)
        return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvcap_XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw EBufferFileError();
    const bool sized = ftruncate(fd, static_cast<off_t>(value)) == 0;
    ::close(fd);
    if (!sized) {
        ::unlink(pattern.c_str());
        throw EBufferFileError();
    }
    FBufferFile = pattern;
}

TCapDriverCaps TVideoCap::Capabilities() {
    if (FCaps)
        return *FCaps;
    if (FDriverIndex < 0)
        return {};
    const bool wasOpen = DriverOpen();
    try {
        if (!wasOpen)
            SetDriverOpen(true);
    } catch (const std::runtime_error&) {
        return {};
    }
    auto caps = std::make_unique<TCapDriverCaps>();
    {
        std::lock_guard lock(FDeviceMutex);
        caps->HasOverlay = FDevice->HasOverlay();
        caps->HasDlgVideoSource = !FDevice->Controls().empty() || FDevice->Inputs().size() > 1;
        caps->HasDlgVideoFormat = FDevice->Formats().size() > 1;
    }
    FCaps = std::move(caps);
    if (!wasOpen)
        SetDriverOpen(false);
    return *FCaps;
}

std::function<bool(TVideoCap&)>& TVideoCap::VideoFormatDialogHandler() {
    static std::function<bool(TVideoCap&)> handler;
    return handler;
}

std::function<bool(TVideoCap&)>& TVideoCap::VideoSourceDialogHandler() {
    static std::function<bool(TVideoCap&)> handler;
    return handler;
}

namespace {
bool RunDialog(TVideoCap& cap, const std::function<bool(TVideoCap&)>& dialog,
               const std::function<void()>& done) {
    if (cap.DriverIndex() < 0 || !dialog)
        return false;
    const bool wasOpen = cap.DriverOpen();
    try {
        if (!wasOpen)
            cap.SetDriverOpen(true);
    } catch (const std::runtime_error&) {
        return false;
    }
    const bool ok = dialog(cap);
    if (ok)
        done();
    if (!wasOpen)
        cap.SetDriverOpen(false);
    return ok;
}
} // namespace

bool TVideoCap::ShowVideoFormatDialog() {
    return RunDialog(*this, VideoFormatDialogHandler(), [this] {
        RefreshStatus();
        UpdateCaptureRect();
    });
}

bool TVideoCap::ShowVideoSourceDialog() {
    return RunDialog(*this, VideoSourceDialogHandler(), [this] {
        RefreshStatus();
        UpdateCaptureRect();
    });
}

bool TVideoCap::GrabFrameNoStop() {
    if (!DriverOpen())
        return false;
    if (!WaitForFrame(0, 2000))
        return false;
    const std::shared_ptr<const TCapFrame> frame = LatestFrame();
    if (!frame)
        return false;
    FGrabbed = frame->Image;
    RefreshStatus();
    return true;
}

bool TVideoCap::SaveFrame() {
    if (!DriverOpen() || FGrabbed.Empty())
        return false;
    const int w = FGrabbed.Width, h = FGrabbed.Height;
    const uint32_t rowBytes = (static_cast<uint32_t>(w) * 3 + 3) & ~3u;
    const uint32_t dataSize = rowBytes * static_cast<uint32_t>(h);
    std::string bmp(54, '\0');
    const auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    put32(22, static_cast<uint32_t>(h));
    put32(26, 1 | (24u << 16));
    put32(34, dataSize);
    bmp.reserve(54 + dataSize);
    std::string row(rowBytes, '\0');
    for (int y = h - 1; y >= 0; --y) { // bottom-up, BGR
        const uint8_t* p = FGrabbed.At(0, y);
        for (int x = 0; x < w; ++x) {
            row[x * 3] = static_cast<char>(p[x * 3 + 2]);
            row[x * 3 + 1] = static_cast<char>(p[x * 3 + 1]);
            row[x * 3 + 2] = static_cast<char>(p[x * 3]);
        }
        bmp += row;
    }
    FILE* f = std::fopen(FSingleImageFile.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bmp.data(), 1, bmp.size(), f) == bmp.size();
    return std::fclose(f) == 0 && ok;
}

void TVideoCap::ListDrivers(std::vector<std::string>& list) {
    for (int i = 0; i < MaxCaptureDrivers; ++i) {
        std::string name, version;
        if (!DescribeVideoDriver(i, name, version))
            break;
        list.push_back(name + " " + version);
    }
    std::string name, version;
    DescribeVideoDriver(TestPatternDriverIndex, name, version);
    list.push_back(name + " " + version);
}

std::vector<std::string> TVideoCap::Inputs() {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->Inputs() : std::vector<std::string>{};
}

int TVideoCap::CurrentInput() {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->CurrentInput() : 0;
}

bool TVideoCap::SetInput(int index) {
    std::lock_guard lock(FDeviceMutex);
    return FDevice && FDevice->SetInput(index);
}

std::vector<int> TVideoCap::FrameRates(int width, int height) {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->FrameRates(width, height) : std::vector<int>{};
}

std::vector<TVideoFormat> TVideoCap::Formats() {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->Formats() : std::vector<TVideoFormat>{};
}

TVideoFormat TVideoCap::CurrentFormat() {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->CurrentFormat() : TVideoFormat{};
}

bool TVideoCap::SetFormat(int width, int height) {
    std::lock_guard lock(FDeviceMutex);
    return FDevice && FDevice->SetFormat(width, height);
}

std::vector<TVideoControl> TVideoCap::Controls() {
    std::lock_guard lock(FDeviceMutex);
    return FDevice ? FDevice->Controls() : std::vector<TVideoControl>{};
}

bool TVideoCap::SetControl(uint32_t id, int32_t value) {
    std::lock_guard lock(FDeviceMutex);
    return FDevice && FDevice->SetControl(id, value);
}

std::shared_ptr<const TCapFrame> TVideoCap::LatestFrame() const {
    std::lock_guard lock(FFrameMutex);
    return FLatest;
}

std::shared_ptr<const std::string> TVideoCap::LatestJpeg(int quality) {
    const std::shared_ptr<const TCapFrame> frame = LatestFrame();
    if (!frame)
        return nullptr;
    std::lock_guard lock(FJpegMutex);
    if (FJpeg && FJpegSequence == frame->Sequence && FJpegQuality == quality)
        return FJpeg;
    auto jpeg = std::make_shared<std::string>();
    if (!EncodeJpeg(frame->Image, quality, *jpeg))
        return nullptr;
    FJpeg = std::move(jpeg);
    FJpegSequence = frame->Sequence;
    FJpegQuality = quality;
    return FJpeg;
}

bool TVideoCap::WaitForFrame(uint64_t sequence, int timeoutMs) const {
    std::unique_lock lock(FFrameMutex);
    return FFrameCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return FLatest && FLatest->Sequence > sequence; });
}

void TVideoCap::RefreshStatus() {
    if (const std::shared_ptr<const TCapFrame> frame = LatestFrame()) {
        FStatus.ImageWidth = frame->Image.Width;
        FStatus.ImageHeight = frame->Image.Height;
        FStatus.FramesCaptured = frame->Sequence;
    } else if (DriverOpen()) {
        const TVideoFormat format = CurrentFormat();
        FStatus.ImageWidth = format.Width;
        FStatus.ImageHeight = format.Height;
    }
    if (OnStatus)
        OnStatus(*this);
}

void TVideoCap::UpdateCaptureRect() {
    FCaptureRect = CaptureWindowRect(FWidth, FHeight, FStatus.ImageWidth, FStatus.ImageHeight,
                                     FPreviewScaleToWindow, FPreviewScaleProportional);
}

void TVideoCap::CaptureLoop() {
    auto buffer = std::make_shared<TCapFrame>();
    while (FCapturing) {
        bool grabbed;
        {
            std::lock_guard lock(FDeviceMutex);
            grabbed = FDevice && FDevice->Grab(buffer->Image, 50);
        }
        if (!grabbed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        {
            std::lock_guard lock(FFrameMutex);
            buffer->Sequence = ++FSequence;
            FLatest = buffer;
        }
        FFrameCond.notify_all();
        // Readers keep their frame; the next one goes into a fresh buffer.
        auto next = std::make_shared<TCapFrame>();
        next->Image.Pixels.reserve(buffer->Image.Pixels.size());
        buffer = std::move(next);
    }
}

void TVideoCap::StopCapture() {
    FCapturing = false;
    if (FCaptureThread.joinable())
        FCaptureThread.join();
    std::lock_guard lock(FFrameMutex);
    FLatest.reset();
}

#include "media/uImageWrapper.h"

#include "media/Videocap.h"

#include <algorithm>

namespace {
// How long a grab waits for the first frame of a driver that has just been opened.
constexpr int kFirstFrameWaitMs = 1000;
} // namespace

TImageWrapper::TImageWrapper(TVideoCap* capture) : FCapture(capture) {}

void TImageWrapper::SetCompression(int value) {
    FCompression = std::clamp(value, 0, 100);
}

bool TImageWrapper::GrabJpeg() {
    FGrabbed = false;
    FLoaded = false;
    FJpeg.reset();
    if (!FCapture || !FCapture->DriverOpen())
        return false;
    if (!FCapture->LatestFrame() && !FCapture->WaitForFrame(0, kFirstFrameWaitMs))
        return false;
    FGrabbed = true;
    FJpeg = FCapture->LatestJpeg(Quality());
    FLoaded = FJpeg != nullptr;
    return FLoaded;
}

bool TImageWrapper::SaveJpeg(std::string* out) const {
    if (!out || !FJpeg)
        return false;
    *out = *FJpeg;
    return true;
}

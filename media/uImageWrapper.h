#pragma once
// The frame grabber of one viewer connection: takes the capture control's latest frame as JPEG at
// quality 100 minus the compression. The JPEG itself is made once per frame by the capture control
// and shared by every connection, so a second viewer costs no second encode.
#include <cstdint>
#include <memory>
#include <string>

class TVideoCap;

class TImageWrapper {
public:
    static constexpr int DefaultCompression = 65;

    explicit TImageWrapper(TVideoCap* capture);

    TVideoCap* Capture() const { return FCapture; }
    int TargetWidth() const { return FTargetWidth; }
    int TargetHeight() const { return FTargetHeight; }
    int Compression() const { return FCompression; }
    // Kept within 0 to 100.
    void SetCompression(int value);
    int Quality() const { return 100 - FCompression; }
    bool Grabbed() const { return FGrabbed; }
    bool Loaded() const { return FLoaded; }

    // True when a JPEG of the latest frame is ready (waits briefly for the first frame).
    bool GrabJpeg();
    // The last JPEG; SaveJpeg copies it into out (false without one or without out).
    std::shared_ptr<const std::string> Jpeg() const { return FJpeg; }
    bool SaveJpeg(std::string* out) const;

private:
    TVideoCap* FCapture;
    int FTargetHeight = 240;
    int FTargetWidth = 320;
    int FCompression = DefaultCompression;
    std::shared_ptr<const std::string> FJpeg;
    bool FGrabbed = false;
    bool FLoaded = false;
};

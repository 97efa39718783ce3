// The viewer's picture reader: a stream of 4-byte big-endian lengths and JPEG pictures from the
// owner's webcam server. Lengths above the cap, short reads and broken pictures must be refused
// without running away; every picture read is decoded under the pixel cap.
#include "media/uJpegCodec.h"
#include "media/uVideoStreamThread.h"

#include <cstdint>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t pos = 0;
    const auto readExact = [&](void* out, size_t n) {
        if (size - pos < n)
            return TReadResult::rrClosed;
        std::memcpy(out, data + pos, n);
        pos += n;
        return TReadResult::rrLine;
    };
    std::string jpeg;
    TRgbImage image;
    for (int i = 0; i < 16; ++i) {
        const TCamPictureRead r = ReadCamPicture(readExact, jpeg, TVideoStreamThread::MaxPictureLength);
        if (r == TCamPictureRead::prFailed || r == TCamPictureRead::prTooLong)
            break;
        if (r == TCamPictureRead::prPicture && DecodeJpeg(jpeg.data(), jpeg.size(), image, 1024 * 1024))
            (void)image.At(image.Width - 1, image.Height - 1);
    }
    return 0;
}

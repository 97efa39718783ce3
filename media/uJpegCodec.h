#pragma once
// JPEG pictures in memory on libjpeg-turbo: webcam frames are encoded once per frame and decoded by
// the viewer. Every decode has a size cap, since the picture comes from another client.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A picture as packed 8-bit RGB, rows top to bottom.
struct TRgbImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels; // Width * Height * 3

    bool Empty() const { return Width <= 0 || Height <= 0 || Pixels.size() < PixelBytes(); }
    size_t PixelBytes() const { return static_cast<size_t>(Width) * static_cast<size_t>(Height) * 3; }
    void Resize(int width, int height);
    const uint8_t* At(int x, int y) const { return Pixels.data() + (static_cast<size_t>(y) * Width + x) * 3; }
};

// Quality 1 to 100 (values outside are clamped). False when the image is empty or libjpeg fails.
bool EncodeJpeg(const TRgbImage& image, int quality, std::string& out);

// The largest picture the viewer decodes (a 4096 x 4096 picture); larger headers are refused
// before any pixel memory is taken.
constexpr size_t MaxDecodedPixels = 4096u * 4096u;

// Decodes a JPEG into RGB; false for anything that is not a complete, readable JPEG within the
// pixel cap (the image is then left as it was).
bool DecodeJpeg(const void* data, size_t size, TRgbImage& image, size_t maxPixels = MaxDecodedPixels);

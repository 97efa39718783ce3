/*
 * Draws each test-pattern frame into a caller-owned RGB image. Eight full-intensity bars fill the
 * top two thirds. A dark grey strip below holds a light block placed by the frame number modulo
 * 64, and the frame number is stamped in white 3 x 5 dot digits. FillRect clamps every rectangle
 * to the image, so shapes that run past an edge are cut at the edge.
 */
#include "media/uTestPattern.h"

#include <algorithm>
#include <string>

namespace {
// Digits 0 to 9 as 3 x 5 dots, one row per three bits, top row first.
constexpr uint16_t kDigits[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111,
    0b101'101'111'001'001, 0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'010'010'010,
    0b111'101'111'101'111, 0b111'101'111'001'111,
};

void FillRect(TRgbImage& image, int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) {
    x0 = std::clamp(x0, 0, image.Width);
    x1 = std::clamp(x1, 0, image.Width);
    y0 = std::clamp(y0, 0, image.Height);
    y1 = std::clamp(y1, 0, image.Height);
    for (int y = y0; y < y1; ++y) {
        uint8_t* p = image.Pixels.data() + (static_cast<size_t>(y) * image.Width + x0) * 3;
        for (int x = x0; x < x1; ++x, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}
} // namespace

std::array<uint8_t, 3> TestPatternBarColor(int bar) {
    static constexpr std::array<std::array<uint8_t, 3>, TestPatternBarCount> colors = {{
        {255, 255, 255},
        {255, 255, 0},
        {0, 255, 255},
        {0, 255, 0},
        {255, 0, 255},
        {255, 0, 0},
        {0, 0, 255},
        {0, 0, 0},
    }};
    // Out-of-range bar numbers take the nearest end colour: -1 gives white and 9 gives black.
    return colors[static_cast<size_t>(std::clamp(bar, 0, TestPatternBarCount - 1))];
}

int TestPatternBarsHeight(int height) {
    return height * 2 / 3;
}

void RenderTestPattern(uint32_t frame, int width, int height, TRgbImage& image) {
    // The image is reallocated only when its size changes, so a caller that reuses one image per
    // frame keeps its buffer.
    if (image.Width != width || image.Height != height || image.Pixels.size() != image.PixelBytes())
        image.Resize(width, height);
    const int barsBottom = TestPatternBarsHeight(height);
    for (int bar = 0; bar < TestPatternBarCount; ++bar) {
        const auto c = TestPatternBarColor(bar);
        FillRect(image, bar * width / TestPatternBarCount, 0, (bar + 1) * width / TestPatternBarCount,
                 barsBottom, c[0], c[1], c[2]);
    }
    FillRect(image, 0, barsBottom, width, height, 32, 32, 32);
    // The moving bar: a light block that crosses the strip in 64 frames.
    const int barWidth = std::max(4, width / 16);
    const int travel = std::max(1, width - barWidth);
    // Worked: width 320 gives barWidth 20 and travel 300. Frame 63 puts the block at x = 300,
    // flush right, and frame 64 wraps it back to 0.
    const int x = static_cast<int>((frame % 64) * static_cast<uint32_t>(travel) / 63);
    const int stripHeight = height - barsBottom;
    FillRect(image, x, barsBottom + stripHeight / 8, x + barWidth, barsBottom + stripHeight * 3 / 8, 220, 220,
             220);
    // The frame number, in white digits on the lower half of the strip.
    const std::string digits = std::to_string(frame);
    // Each dot is a twelfth of the strip. At height 240 the bars end at 160 and the strip is 80
    // high, so dots are 6 pixels, digits are 18 wide, and each advance of 24 leaves a 6-pixel gap.
    const int dot = std::max(1, stripHeight / 12);
    int left = dot * 2;
    const int top = barsBottom + stripHeight / 2;
    for (const char ch : digits) {
        const uint16_t glyph = kDigits[ch - '0'];
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (glyph & (1u << (14 - row * 3 - col)))
                    FillRect(image, left + col * dot, top + row * dot, left + (col + 1) * dot,
                             top + (row + 1) * dot, 255, 255, 255);
        left += dot * 4;
    }
}

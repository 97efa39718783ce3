#pragma once
// The built-in test-pattern camera: colour bars over the upper two thirds, a dark strip below with
// a bar that moves a little with every frame and the frame number in large digits. The same frame
// number always gives the same picture, so tests and benchmarks can rely on its contents.
#include "media/uJpegCodec.h"

#include <array>
#include <cstdint>

constexpr int TestPatternBarCount = 8;
// White, yellow, cyan, green, magenta, red, blue, black: the classic order, full intensity.
std::array<uint8_t, 3> TestPatternBarColor(int bar);
// Where the colour bars end (the strip with the moving bar and the counter starts there).
int TestPatternBarsHeight(int height);

void RenderTestPattern(uint32_t frame, int width, int height, TRgbImage& image);

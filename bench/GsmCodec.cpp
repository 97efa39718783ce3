// GSM 6.10 coding speed on one core, as a multiple of real time: the counter "xRealTime" is the
// seconds of speech coded per second of work (one block is 40 ms of speech). The voice calls
// need 1×; the goal is above 200×.
#include "media/uGsmCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {
constexpr size_t kBlocks = 250; // ten seconds

// A speech-like signal: a voiced tone with its overtones under a slow sweep, and some noise.
std::vector<int16_t> Speech() {
    std::vector<int16_t> s(kBlocks * kGsmBlockSamples);
    uint32_t noise = 12345;
    for (size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / kGsmSampleRate;
        const double f0 = 120 + 60 * std::sin(2 * std::numbers::pi * 0.5 * t);
        double v = 0;
        for (int h = 1; h <= 8; ++h)
            v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
        noise = noise * 1664525 + 1013904223;
        s[i] = static_cast<int16_t>(4000 * v + static_cast<int32_t>(noise >> 22) - 512);
    }
    return s;
}

void SetRealTime(benchmark::State& state) {
    const double seconds = static_cast<double>(state.iterations()) * kBlocks * kGsmBlockSamples / kGsmSampleRate;
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

void BM_GsmEncode(benchmark::State& state) {
    const std::vector<int16_t> speech = Speech();
    std::vector<uint8_t> out(kBlocks * kGsmBlockSize);
    TGsmCodec codec;
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b)
            codec.EncodeBlock(speech.data() + b * kGsmBlockSamples, out.data() + b * kGsmBlockSize);
        benchmark::DoNotOptimize(out.data());
    }
    SetRealTime(state);
}

void BM_GsmDecode(benchmark::State& state) {
    const std::vector<int16_t> speech = Speech();
    std::vector<uint8_t> coded(kBlocks * kGsmBlockSize);
    TGsmCodec codec;
    for (size_t b = 0; b < kBlocks; ++b)
        codec.EncodeBlock(speech.data() + b * kGsmBlockSamples, coded.data() + b * kGsmBlockSize);
    std::vector<int16_t> out(speech.size());
    for (auto _ : state) {
        for (size_t b = 0; b < kBlocks; ++b)
            codec.DecodeBlock(coded.data() + b * kGsmBlockSize, out.data() + b * kGsmBlockSamples);
        benchmark::DoNotOptimize(out.data());
    }
    SetRealTime(state);
}
} // namespace

BENCHMARK(BM_GsmEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GsmDecode)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// Webcam pictures: JPEG compression of 640 x 480 test-pattern frames at the default quality
// (100 minus the default compression 65) on one core, next to copying the same frame's bytes;
// and the frame rate a viewer receives from the owner's server over loopback, next to the pace
// the server allows: one picture per pass of grab and encode plus the 100 ms pause.
#include "media/Videocap.h"
#include "media/uCamServer.h"
#include "media/uImageWrapper.h"
#include "media/uJpegCodec.h"
#include "media/uTestPattern.h"
#include "media/uVideoStreamThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

constexpr int kQuality = 100 - TImageWrapper::DefaultCompression;

void BM_JpegEncode640x480(benchmark::State& state) {
    TRgbImage frame;
    uint32_t n = 0;
    std::string jpeg;
    size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RenderTestPattern(n++, 640, 480, frame); // a new frame each time, as the camera gives
        state.ResumeTiming();
        EncodeJpeg(frame, kQuality, jpeg);
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JpegEncode640x480)->Unit(benchmark::kMillisecond);

void BM_CopyFrame640x480(benchmark::State& state) {
    TRgbImage frame;
    RenderTestPattern(0, 640, 480, frame);
    std::vector<uint8_t> copy(frame.Pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.Pixels.data(), frame.Pixels.size());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyFrame640x480)->Unit(benchmark::kMicrosecond);

// One viewer on loopback for a number of pictures, with the camera at 320 x 240 as the messenger
// opens it. Counters: the viewer's frames per second, the pacing limit 1 / (100 ms + grab and
// encode), and their ratio.
void BM_ViewerFrameRate(benchmark::State& state) {
    const int pictures = static_cast<int>(state.range(0));
    TVideoCap video;
    video.SetDriverIndex(TestPatternDriverIndex);
    video.SetFrameRate(30); // frames are never the bottleneck: the pacing limit is what is measured
    video.SetDriverOpen(true);
    video.WaitForFrame(0, 5000);
    // Grab and encode: the server's work per pass when the frame is new.
    TImageWrapper grabber(&video);
    double encodeSeconds = 0;
    {
        const auto frame = video.LatestFrame();
        std::string jpeg;
        const int rounds = 50;
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i)
            EncodeJpeg(frame->Image, kQuality, jpeg);
        encodeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / rounds;
    }
    TCamServer server(&video);
    server.IsContactAddress = [](int32_t, const std::string&) { return true; };
    server.AddContact(1);
    server.Start(0, "127.0.0.1");
    double fps = 0;
    for (auto _ : state) {
        std::atomic<int> received{0};
        std::chrono::steady_clock::time_point first, last;
        TVideoStreamThread viewer("4.1.2.15", false, "127.0.0.1", server.Port(), "127.0.0.1");
        viewer.OnPicture = [&](const std::string&, const TRgbImage&) {
            const auto now = std::chrono::steady_clock::now();
            if (received == 0)
                first = now;
            last = now;
            ++received;
        };
        viewer.Start();
        while (received < pictures + 1 && !viewer.Finished())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        viewer.Terminate();
        viewer.WaitFor(5000);
        fps = (received - 1) / std::chrono::duration<double>(last - first).count();
    }
    server.Stop();
    const double limit = 1.0 / (TCamServer::PauseMs / 1000.0 + encodeSeconds);
    state.counters["viewer_fps"] = fps;
    state.counters["pacing_limit_fps"] = limit;
    state.counters["ratio"] = fps / limit;
    state.counters["encode_ms"] = encodeSeconds * 1000;
}
BENCHMARK(BM_ViewerFrameRate)->Arg(50)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

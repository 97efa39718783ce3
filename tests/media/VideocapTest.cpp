/*
 * Tests the video capture control, the image wrapper's JPEG grabbing, the JPEG codec, conversion
 * of V4L2 frames and the test pattern. Most capture tests use the built-in test pattern driver so
 * they run without a camera: selecting its index and opening the driver makes it deliver 320x240
 * frames that the tests grab, save, scale and encode. Property tests set values on either side of
 * each limit and check what is stored. Frame waits are bounded at 5000 ms, so a stalled driver
 * fails a test instead of hanging it.
 */
#include "media/Videocap.h"
#include "media/uImageWrapper.h"
#include "media/uJpegCodec.h"
#include "media/uTestPattern.h"
#include "media/uVideoDevice.h"

#include <linux/videodev2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(VideoCap, PropertiesKeepTheirLimits) {
    TVideoCap cap;
    struct Case {
        uint16_t set;
        uint16_t stored;
    };
    // Rates below 1 are raised to 1 and rates above 30 lowered to 30, as the pairs of set and
    // expected value show.
    for (const Case c : {Case{0, 1}, Case{1, 1}, Case{30, 30}, Case{31, 30}, Case{45, 30}}) {
        cap.SetPreviewRate(c.set);
        EXPECT_EQ(cap.PreviewRate(), c.stored) << c.set;
    }
    cap.SetPreviewRate(30);
    // 1000 ms divided by 30 frames is 33.3, stored as the whole 33.
    EXPECT_EQ(cap.PreviewIntervalMs(), 33);

    cap.SetFrameRate(15);
    // 1000000 / 15 = 66666.7 microseconds, which the expected value shows rounded to 66667.
    EXPECT_EQ(cap.MicroSecPerFrame(), 66667u);
    EXPECT_EQ(cap.FrameRate(), 15);
    cap.SetFrameRate(60); // faster than 30 frames a second is not taken
    EXPECT_EQ(cap.MicroSecPerFrame(), TVideoCap::MinMicroSecPerFrame);
    cap.SetMicroSecPerFrame(1000);
    // Setting the interval directly is held to the same floor as setting the rate.
    EXPECT_EQ(cap.MicroSecPerFrame(), TVideoCap::MinMicroSecPerFrame);

    // Zero is kept as it is, values from 1 up to 1800 become 1800, and values above 324000 are cut
    // to 324000.
    for (const auto& [set, stored] :
         {std::pair{0, 0}, {1, 1800}, {1800, 1800}, {5000, 5000}, {400000, 324000}}) {
        cap.SetCapIndexSize(set);
        EXPECT_EQ(cap.CapIndexSize(), stored) << set;
    }
    EXPECT_EQ(cap.SingleImageFile(), "Capture.bmp");
    EXPECT_EQ(cap.VideoFileName(), "Video.avi");
    EXPECT_TRUE(cap.CapToFile());
}

TEST(VideoCap, ExceptionTexts) {
    EXPECT_STREQ(ENoDriverException().what(), "No capture driver selected");
    EXPECT_STREQ(ENoCapWindowException().what(), "Can not create capture window");
    EXPECT_STREQ(ENotConnectException().what(), "Can not connect capture driver with capture window");
    EXPECT_STREQ(ENoOverlayException().what(), "Driver has no overlay mode");
    EXPECT_STREQ(EBufferFileError().what(), "Could not create tmp file");
}

TEST(VideoCap, DriverSelection) {
    TVideoCap cap;
    EXPECT_EQ(cap.DriverIndex(), -1);
    try {
        cap.SetDriverOpen(true);
        FAIL() << "opened without a driver";
    } catch (const ENoDriverException& e) {
        EXPECT_STREQ(e.what(), "No capture driver selected");
    }
    EXPECT_FALSE(cap.DriverOpen());

    // A driver index without a device selects nothing.
    int missing = -1;
    // Searches down from the highest driver slot for one with no device behind it, so the test
    // does not depend on which cameras the machine has.
    for (int i = MaxCaptureDrivers - 1; i >= 0 && missing < 0; --i) {
        std::string name, version;
        if (!DescribeVideoDriver(i, name, version))
            missing = i;
    }
    ASSERT_GE(missing, 0);
    cap.SetDriverIndex(missing);
    // An empty slot leaves the control with no driver at all rather than with that slot's index.
    EXPECT_EQ(cap.DriverIndex(), -1);
    EXPECT_EQ(cap.DriverName(), "");

    cap.SetDriverName(TestPatternDriverName);
    EXPECT_EQ(cap.DriverIndex(), TestPatternDriverIndex);
    cap.SetDriverName("no such camera");
    EXPECT_EQ(cap.DriverIndex(), -1);
    EXPECT_EQ(cap.DriverName(), "");

    std::vector<std::string> drivers;
    TVideoCap::ListDrivers(drivers);
    ASSERT_FALSE(drivers.empty());
    // The test pattern driver is listed last, with the program version appended after a space.
    EXPECT_EQ(drivers.back(), std::string(TestPatternDriverName) + " " + COLVANE_VERSION);

    // Overlay needs a driver that offers it, and none is selected here.
    EXPECT_THROW(cap.SetVideoOverlay(true), ENoOverlayException); // no driver, no overlay
}

TEST(VideoCap, CaptureWindowFollowsTheScalingRule) {
    struct Case {
        int cw, ch;
        bool scale, proportional;
        TCapRect rect;
    };
    // The image is 320x240. Proportional 400x200 is bound by height: 200 * 320 / 240 = 266.7,
    // rounded to 267. Proportional 300x400 is bound by width: 300 * 240 / 320 = 225. Without
    // proportion the window is filled, and without scaling the image keeps its own size.
    for (const Case& c :
         {Case{400, 300, true, true, {0, 0, 400, 300}}, Case{400, 200, true, true, {0, 0, 267, 200}},
          Case{300, 400, true, true, {0, 0, 300, 225}}, Case{400, 200, true, false, {0, 0, 400, 200}},
          Case{400, 200, false, true, {0, 0, 320, 240}}}) {
        EXPECT_EQ(CaptureWindowRect(c.cw, c.ch, 320, 240, c.scale, c.proportional), c.rect)
            << c.cw << "x" << c.ch;
    }
}

TEST(VideoCap, TestPatternOpensPreviewsAndSavesAFrame) {
    TVideoCap cap;
    int statusCalls = 0;
    cap.OnStatus = [&](TVideoCap&) { ++statusCalls; };
    cap.SetBounds(400, 200);
    cap.SetPreviewScaleToWindow(true);
    cap.SetPreviewScaleProportional(true);
    cap.SetDriverIndex(TestPatternDriverIndex);
    EXPECT_EQ(cap.DriverName(), TestPatternDriverName);
    EXPECT_FALSE(cap.VideoPreview());
    // Turning preview on opens the driver by itself, which is reported through OnStatus.
    cap.SetVideoPreview(true); // opens the driver
    EXPECT_TRUE(cap.DriverOpen());
    EXPECT_TRUE(cap.VideoPreview());
    EXPECT_GT(statusCalls, 0);
    ASSERT_TRUE(cap.GrabFrameNoStop());
    EXPECT_EQ(cap.Status().ImageWidth, 320);
    EXPECT_EQ(cap.Status().ImageHeight, 240);
    // Set again now that the image size is known, so the rectangle is computed against 320x240 and
    // comes out 267x200 as in the scaling cases.
    cap.SetBounds(400, 200);
    EXPECT_EQ(cap.CaptureRect(), (TCapRect{0, 0, 267, 200}));

    const std::filesystem::path file = std::filesystem::temp_directory_path() / "cv_capture_test.bmp";
    cap.SetSingleImageFile(file.string());
    ASSERT_TRUE(cap.SaveFrame());
    // A 54-byte BMP header plus 24-bit rows; 320 * 3 = 960 is already a multiple of 4, so no row
    // padding is added.
    EXPECT_EQ(std::filesystem::file_size(file), 54u + 320u * 3u * 240u);
    std::filesystem::remove(file);

    const TCapDriverCaps caps = cap.Capabilities();
    EXPECT_FALSE(caps.HasOverlay);
    EXPECT_TRUE(caps.HasDlgVideoFormat);
    EXPECT_TRUE(cap.SetFormat(640, 480));
    // Waiting for a sequence newer than the latest one means the width checked below is read from
    // a frame delivered after the format change.
    EXPECT_TRUE(cap.WaitForFrame(cap.LatestFrame()->Sequence + 1, 5000));
    EXPECT_TRUE(cap.WaitForFrame(cap.LatestFrame()->Sequence, 5000));
    EXPECT_EQ(cap.LatestFrame()->Image.Width, 640);

    // Index -1 deselects the driver, which also closes it and ends preview; grabbing then fails.
    cap.SetDriverIndex(-1); // closes
    EXPECT_FALSE(cap.DriverOpen());
    EXPECT_FALSE(cap.VideoPreview());
    EXPECT_FALSE(cap.GrabFrameNoStop());
}

TEST(ImageWrapper, CompressionGivesTheQuality) {
    TImageWrapper w(nullptr);
    EXPECT_EQ(w.Compression(), 65); // the settings file's default
    // Quality is 100 minus compression, with compression held between 0 and 100: 68 gives 32, -5
    // is stored as 0 and gives 100, 250 is stored as 100 and gives 0.
    for (const auto& [set, compression, quality] :
         {std::tuple{68, 68, 32}, {0, 0, 100}, {-5, 0, 100}, {100, 100, 0}, {250, 100, 0}}) {
        w.SetCompression(set);
        EXPECT_EQ(w.Compression(), compression) << set;
        EXPECT_EQ(w.Quality(), quality) << set;
    }
    EXPECT_EQ(w.TargetWidth(), 320);
    EXPECT_EQ(w.TargetHeight(), 240);
    EXPECT_FALSE(w.GrabJpeg()); // no capture control
    std::string out;
    // With no grabbed picture there is nothing to save, and the call reports failure.
    EXPECT_FALSE(w.SaveJpeg(&out));
}

// Mean colour of a square around (x, y).
std::array<int, 3> MeanAround(const TRgbImage& image, int x, int y, int half) {
    // Sums each channel over the (2 * half + 1) squared pixels around the point and divides by
    // that count; half = 6 averages 13 * 13 = 169 pixels. The caller must keep the square inside
    // the image.
    std::array<long, 3> sum{};
    int n = 0;
    for (int yy = y - half; yy <= y + half; ++yy)
        for (int xx = x - half; xx <= x + half; ++xx, ++n)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.At(xx, yy)[c];
    return {static_cast<int>(sum[0] / n), static_cast<int>(sum[1] / n), static_cast<int>(sum[2] / n)};
}

TEST(ImageWrapper, TestPatternDecodesToItsColourBars) {
    TVideoCap cap;
    cap.SetDriverIndex(TestPatternDriverIndex);
    cap.SetDriverOpen(true);
    TImageWrapper first(&cap);
    ASSERT_TRUE(first.GrabJpeg());
    std::string jpeg;
    ASSERT_TRUE(first.SaveJpeg(&jpeg));
    TRgbImage image;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), image));
    ASSERT_EQ(image.Width, 320);
    ASSERT_EQ(image.Height, 240);
    // Samples the middle of each bar, horizontally and halfway down the bar area, with a tolerance
    // of 12 levels to absorb JPEG loss.
    const int barWidth = 320 / TestPatternBarCount;
    for (int bar = 0; bar < TestPatternBarCount; ++bar) {
        const auto want = TestPatternBarColor(bar);
        const auto got = MeanAround(image, bar * barWidth + barWidth / 2, TestPatternBarsHeight(240) / 2, 6);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c], 12) << "bar " << bar << " channel " << c;
    }
}

TEST(ImageWrapper, OneEncodePerFrameForAllViewers) {
    TVideoCap cap;
    cap.SetDriverIndex(TestPatternDriverIndex);
    cap.SetFrameRate(1); // slower than the test, so both grabs see the same frame
    cap.SetDriverOpen(true);
    ASSERT_TRUE(cap.WaitForFrame(0, 5000));
    TImageWrapper a(&cap), b(&cap);
    ASSERT_TRUE(a.GrabJpeg());
    ASSERT_TRUE(b.GrabJpeg());
    // Equal pointers mean both wrappers share one encoded picture for the same frame and quality
    // instead of encoding it twice.
    EXPECT_EQ(a.Jpeg().get(), b.Jpeg().get());
    b.SetCompression(10); // another quality is another picture
    ASSERT_TRUE(b.GrabJpeg());
    EXPECT_NE(a.Jpeg().get(), b.Jpeg().get());
    // Compression 10 gives quality 90, so the picture is larger than one at the default
    // compression of 65.
    EXPECT_GT(b.Jpeg()->size(), a.Jpeg()->size());
}

TEST(JpegCodec, RefusesBrokenAndOversizedPictures) {
    TRgbImage image;
    RenderTestPattern(3, 64, 48, image);
    std::string jpeg;
    ASSERT_TRUE(EncodeJpeg(image, 90, jpeg));
    TRgbImage out;
    out.Resize(1, 1);
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size() / 2, out)); // cut short
    EXPECT_EQ(out.Width, 1);                                     // left as it was
    EXPECT_FALSE(DecodeJpeg("not a jpeg", 10, out));
    // The last argument caps the pixel count: 64 * 47 is one row short of the 64x48 picture, so
    // decoding is refused, while exactly 64 * 48 is allowed.
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), out, 64 * 47)); // above the pixel cap
    EXPECT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), out, 64 * 48));
    EXPECT_EQ(out.Width, 64);
    // An empty image cannot be encoded.
    EXPECT_FALSE(EncodeJpeg(TRgbImage{}, 90, jpeg));
}

// Cameras often send a few bytes too many before a marker: libjpeg warns and the picture is
// whole. Only data that ends early (the file, or a scan cut off by the next marker) is broken.
TEST(JpegCodec, WarningsDropOnlyPicturesCutShort) {
    TRgbImage image;
    RenderTestPattern(3, 64, 48, image);
    std::string jpeg;
    ASSERT_TRUE(EncodeJpeg(image, 90, jpeg));
    const std::string end = jpeg.substr(jpeg.size() - 2); // FF D9
    struct Case {
        std::string data;
        bool whole;
    };
    // First case: three stray bytes before the end marker, which only draws a warning. Second: the
    // first half followed by the end marker, so the scan is cut short by it. Third: everything but
    // the end marker.
    for (const Case& c : {Case{jpeg.substr(0, jpeg.size() - 2) + std::string("\x01\x02\x03", 3) + end, true},
                          Case{jpeg.substr(0, jpeg.size() / 2) + end, false},
                          // Without its end marker a picture cannot be told from one cut short.
                          Case{jpeg.substr(0, jpeg.size() - 2), false}}) {
        TRgbImage out;
        EXPECT_EQ(DecodeJpeg(c.data.data(), c.data.size(), out), c.whole)
            << c.data.size() << " of " << jpeg.size();
        if (c.whole)
            EXPECT_EQ(out.Width, 64);
    }
}

// Drivers may pad every row beyond its pixels; the padding never reaches the picture.
TEST(V4l2Frame, RowsFollowTheDriversRowDistance) {
    // Two RGB pixels take 6 bytes, and each row carries two 0xEE padding bytes, giving a row
    // distance of 8.
    const std::vector<uint8_t> rgb = {10, 20, 30, 40,  50,  60,  0xEE, 0xEE, //
                                      70, 80, 90, 100, 110, 120, 0xEE, 0xEE};
    const std::vector<uint8_t> packed = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
    const std::vector<uint8_t> swapped = {30, 20, 10, 60, 50, 40, 90, 80, 70, 120, 110, 100};
    TRgbImage out;
    ASSERT_TRUE(ConvertV4l2Frame(rgb.data(), rgb.size(), V4L2_PIX_FMT_RGB24, 2, 2, 8, out));
    EXPECT_EQ(out.Pixels, packed);
    ASSERT_TRUE(ConvertV4l2Frame(rgb.data(), rgb.size(), V4L2_PIX_FMT_BGR24, 2, 2, 8, out));
    EXPECT_EQ(out.Pixels, swapped);
    // A row distance of 0 means rows are packed, here 6 bytes each.
    ASSERT_TRUE(ConvertV4l2Frame(packed.data(), packed.size(), V4L2_PIX_FMT_RGB24, 2, 2, 0, out));
    EXPECT_EQ(out.Pixels, packed);
    // Only the last row may leave out its padding, so 8 + 6 = 14 bytes are needed and 13 is one
    // too few.
    EXPECT_FALSE(ConvertV4l2Frame(rgb.data(), 13, V4L2_PIX_FMT_RGB24, 2, 2, 8, out)) << "too short";

    // YUYV: the second row of a padded frame equals the same row sent packed.
    const std::vector<uint8_t> yuyvPadded = {16, 128, 16, 128, 0xEE, 0xEE, 235, 128, 235, 128, 0xEE, 0xEE};
    const std::vector<uint8_t> yuyvPacked = {16, 128, 16, 128, 235, 128, 235, 128};
    TRgbImage padded, tight;
    // Each YUYV pair of pixels takes 4 bytes, so the padded frame has a row distance of 6 and the
    // packed one 4.
    ASSERT_TRUE(ConvertV4l2Frame(yuyvPadded.data(), yuyvPadded.size(), V4L2_PIX_FMT_YUYV, 2, 2, 6, padded));
    ASSERT_TRUE(ConvertV4l2Frame(yuyvPacked.data(), yuyvPacked.size(), V4L2_PIX_FMT_YUYV, 2, 2, 4, tight));
    EXPECT_EQ(padded.Pixels, tight.Pixels);
    // Luma 235 and 16 with neutral chroma 128 are the ends of the studio range and map to full
    // white and full black.
    EXPECT_EQ(padded.At(0, 1)[0], 255); // white
    EXPECT_EQ(padded.At(0, 0)[0], 0);   // black
}

TEST(TestPattern, SameFrameSamePictureAndTheCounterMoves) {
    TRgbImage a, b, c;
    // The picture depends only on the frame number and size, so frame 7 rendered twice matches and
    // frame 8 differs.
    RenderTestPattern(7, 320, 240, a);
    RenderTestPattern(7, 320, 240, b);
    RenderTestPattern(8, 320, 240, c);
    EXPECT_EQ(a.Pixels, b.Pixels);
    EXPECT_NE(a.Pixels, c.Pixels);
}

} // namespace

#include "media/uJpegCodec.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
// jerror.h after jpeglib.h: it names the message codes.
#include <jerror.h>

void TRgbImage::Resize(int width, int height) {
    Width = std::max(0, width);
    Height = std::max(0, height);
    Pixels.assign(PixelBytes(), 0);
}

namespace {
// libjpeg reports fatal errors through error_exit, which must not return: jump back out.
struct TJpegError {
    jpeg_error_mgr Mgr;
    std::jmp_buf Jump;
    bool CutShort = false; // the data ended before the picture did
};

void ErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<TJpegError*>(info->err)->Jump, 1);
}

// Warnings are not shown. Most say the picture is a little off the standard (extra bytes before
// a marker, as many cameras send them) and the picture is fine; only a picture whose data ended
// early (the file, or a scan cut off by the next marker) is padded grey and counts as broken.
void Silent(j_common_ptr info, int level) {
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        reinterpret_cast<TJpegError*>(info->err)->CutShort = true;
}
void SilentOutput(j_common_ptr) {}

void InitError(TJpegError& err) {
    jpeg_std_error(&err.Mgr);
    err.Mgr.error_exit = ErrorExit;
    err.Mgr.emit_message = Silent;
    err.Mgr.output_message = SilentOutput;
}
} // namespace

bool EncodeJpeg(const TRgbImage& image, int quality, std::string& out) {
    if (image.Empty())
        return false;
    jpeg_compress_struct cinfo{};
    TJpegError err;
    InitError(err);
    cinfo.err = &err.Mgr;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.Jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.Width);
    cinfo.image_height = static_cast<JDIMENSION>(image.Height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_compress(&cinfo, TRUE);
    const JDIMENSION stride = static_cast<JDIMENSION>(image.Width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.Pixels.data() + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return true;
}

bool DecodeJpeg(const void* data, size_t size, TRgbImage& image, size_t maxPixels) {
    // The smallest JPEG has a start marker, a header, a scan and an end marker.
    if (!data || size < 4)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes[0] != 0xFF || bytes[1] != 0xD8)
        return false;
    jpeg_decompress_struct cinfo{};
    TJpegError err;
    InitError(err);
    cinfo.err = &err.Mgr;
    TRgbImage decoded;
    if (setjmp(err.Jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes, static_cast<unsigned long>(size));
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
    if (pixels == 0 || pixels > maxPixels) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_components != 3) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    decoded.Resize(static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height));
    const size_t stride = static_cast<size_t>(decoded.Width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = decoded.Pixels.data() + cinfo.output_scanline * stride;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // A picture cut short is padded by libjpeg with a warning; count that as broken.
    const bool truncated = err.CutShort;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (truncated)
        return false;
    image = std::move(decoded);
    return true;
}

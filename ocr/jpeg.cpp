#include "ocr/jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgproc.hpp>
#include <vector>

#include <jpeglib.h>

namespace tavrix {

namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the encoding call, past libjpeg's own C frames only.
struct ErrorJump {
    jpeg_error_mgr manager{};
    std::jmp_buf back{};
};

[[noreturn]] void jump_back(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
}

void stay_quiet(j_common_ptr) {}

// The compressor and the memory libjpeg writes the file into, released however encoding ends.
struct Compression {
    jpeg_compress_struct info{};
    ErrorJump error;
    unsigned char* output = nullptr;
    unsigned long output_size = 0;

    Compression() {
        info.err = jpeg_std_error(&error.manager);
        error.manager.error_exit = jump_back;
        error.manager.output_message = stay_quiet;
    }
    ~Compression() {
        jpeg_destroy_compress(&info);
        std::free(output);
    }
    Compression(const Compression&) = delete;
    Compression& operator=(const Compression&) = delete;
};

} // namespace

QByteArray jpeg_bytes(const cv::Mat& picture, int quality) {
    if (picture.empty() || picture.depth() != CV_8U || picture.dims != 2)
        return {};
    cv::Mat samples; // rows as libjpeg takes them: gray, or red, green, blue
    switch (picture.channels()) {
    case 1:
        samples = picture;
        break;
    case 3:
        cv::cvtColor(picture, samples, cv::COLOR_BGR2RGB);
        break;
    case 4:
        cv::cvtColor(picture, samples, cv::COLOR_BGRA2RGB);
        break;
    default:
        return {};
    }
    std::vector<JSAMPROW> rows(std::size_t(samples.rows));
    for (int y = 0; y < samples.rows; ++y)
        rows[std::size_t(y)] = samples.ptr<JSAMPLE>(y);

    Compression compression;
    jpeg_compress_struct& info = compression.info;
    if (setjmp(compression.error.back))
        return {};
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &compression.output, &compression.output_size);
    info.image_width = JDIMENSION(samples.cols);
    info.image_height = JDIMENSION(samples.rows);
    info.input_components = samples.channels();
    info.in_color_space = samples.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    jpeg_write_scanlines(&info, rows.data(), JDIMENSION(rows.size()));
    jpeg_finish_compress(&info);
    return QByteArray(reinterpret_cast<const char*>(compression.output),
                      int(compression.output_size));
}

} // namespace tavrix

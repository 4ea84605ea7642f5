// What the cue search's per-frame analysis costs beside decoding, on one video: figures, not a
// test. Decodes the band's rows of the first frames (timing that as the reference), then times
// the band signature and the segmenter over the frames held in memory, best of five.
//   tavrix_analysis_bench VIDEO TOP,HEIGHT [FRAMES]

#include "media/video_decoder.h"
#include "subtitles/band_geometry.h"
#include "subtitles/band_signature.h"
#include "subtitles/segmenter.h"

#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace tavrix;

namespace {

double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

int main(int argc, char** argv) {
    DisplayBand band;
    if (argc < 3 || std::sscanf(argv[2], "%d,%d", &band.top, &band.height) != 2) {
        std::fprintf(stderr, "usage: tavrix_analysis_bench VIDEO TOP,HEIGHT [FRAMES]\n");
        return 2;
    }
    const size_t most = argc > 3 ? size_t(std::max(1, std::atoi(argv[3]))) : 400;
    VideoDecoder decoder;
    QString error;
    if (!decoder.open(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    const cv::Size source = decoder.size();
    const SourceBand rows = map_band(band, source);
    const cv::Size fitted = fitted_size(source);
    const cv::Size analysis(
        fitted.width,
        std::max(1, int(std::lround(rows.source_rows * double(fitted.height) / source.height))));

    std::vector<cv::Mat> lumas, colours;
    const double decode_start = now_ms();
    while (lumas.size() < most && decoder.next()) {
        lumas.push_back(decoder.luma_rows(rows.source_top, rows.source_rows).clone());
        colours.push_back(decoder.colour_rows(rows.source_top, rows.source_rows));
    }
    if (lumas.empty())
        return 1;
    const double frames = double(lumas.size());
    const double decode = (now_ms() - decode_start) / frames;

    // The latest signatures are kept a while, as the extraction keeps them: made and dropped at
    // once, each would come from the top of the heap, and the heap's trimming and growing again
    // would be timed instead.
    double signature = 1e9, segmenting = 1e9;
    for (int round = 0; round < 5; ++round) {
        std::vector<Signature> latest(16);
        const double start = now_ms();
        for (size_t i = 0; i < lumas.size(); ++i)
            latest[i % latest.size()] = make_signature(lumas[i], analysis, colours[i]);
        signature = std::min(signature, (now_ms() - start) / frames);
    }
    std::vector<Signature> signatures;
    for (size_t i = 0; i < lumas.size(); ++i)
        signatures.push_back(make_signature(lumas[i], analysis, colours[i]));
    for (int round = 0; round < 5; ++round) {
        const double start = now_ms();
        Segmenter segmenter;
        for (size_t i = 0; i < signatures.size(); ++i)
            segmenter.push(signatures[i], double(i) / 25.0, 1.0 / 25.0);
        segmenter.finish();
        segmenting = std::min(segmenting, (now_ms() - start) / frames);
    }
    std::printf("%s: %zu frames, band %dx%d; ms a frame: decode %.3f, signature %.3f (%.2f x the "
                "decode), segmenter %.3f (%.2f x)\n",
                argv[1], lumas.size(), analysis.width, analysis.height, decode, signature,
                signature / decode, segmenting, segmenting / decode);
}

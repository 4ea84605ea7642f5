#include "tools/ocr_standin/offline_reader.h"

#include "ocr/offline/offline_ocr.h"

#include <mutex>
#include <string>
#include <vector>

namespace tavrix {

OcrStandin::Reader offline_reader(std::shared_ptr<OcrEngine> engine) {
    return [engine = std::move(engine)](const cv::Mat& image, const OcrStandin::Request&) {
        // The stand-in answers each connection in a thread of its own, and several stand-ins may
        // share the one engine of the process; it is not made to read two crops at once.
        static std::mutex reading;
        Recognition read;
        if (engine) {
            std::lock_guard<std::mutex> hold(reading);
            read = engine->recognize(image);
        }
        if (!read.ok)
            return OcrStandin::Answer::json(
                200, R"({"error_code":282000,"error_msg":"internal error"})");
        std::vector<std::string> lines;
        for (const RecognisedLine& line : read.lines)
            lines.push_back(line.text.toStdString());
        return OcrStandin::Answer::words(lines);
    };
}

OcrStandin::Reader offline_reader() {
    return offline_reader(OfflineOcr::shared());
}

} // namespace tavrix

#include "tools/ocr_standin/offline_reader.h"

#include "ocr/offline/offline_ocr.h"

#include <QJsonDocument>
#include <mutex>

namespace tavrix {

OcrStandin::Reader offline_reader(std::shared_ptr<OcrEngine> engine) {
    return [engine = std::move(engine)](const cv::Mat& image, const OcrStandin::Request&) {
        // The stand-in answers each connection in a thread of its own, and several stand-ins may
        // share the one engine of the process; it is not made to read two crops at once.
        static std::mutex reading;
        OcrResult result;
        if (engine) {
            std::lock_guard<std::mutex> hold(reading);
            result = engine->recognize(image);
        }
        if (!result)
            return OcrStandin::Answer::json(
                200, R"({"error_code":282000,"error_msg":"internal error"})");
        return OcrStandin::Answer::json(200, result->toJson(QJsonDocument::Compact).toStdString());
    };
}

OcrStandin::Reader offline_reader() {
    return offline_reader(OfflineOcr::shared());
}

} // namespace tavrix

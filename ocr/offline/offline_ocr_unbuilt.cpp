// The engine of a build that found no ONNX Runtime headers: always unavailable.
#include "offline_ocr.h"

namespace tavrix {

// Empty, but it must be a complete type here, since make_unique and the defaulted destructor below
// both need its definition.
struct OfflineOcr::Impl {};

OfflineOcr::OfflineOcr(const OfflineOcrPaths&) : impl_(std::make_unique<Impl>()) {}
OfflineOcr::~OfflineOcr() = default;
bool OfflineOcr::available() const {
    return false;
}
QString OfflineOcr::unavailable_reason() const {
    return QStringLiteral(
        "this build has no offline OCR (no ONNX Runtime headers; run scripts/setup-npm.sh)");
}
Recognition OfflineOcr::recognize(const cv::Mat&) {
    return Recognition::failed({});
}
Recognition OfflineOcr::recognize_likely_within(const cv::Mat&, ColumnSpan, const cv::Mat*) {
    return Recognition::failed({});
}

std::shared_ptr<OfflineOcr> OfflineOcr::shared() {
    // A function-local static is built once, at the first call, even with several threads calling;
    // empty paths suffice because this constructor ignores them.
    static const auto engine = std::make_shared<OfflineOcr>(OfflineOcrPaths{});
    return engine;
}

} // namespace tavrix

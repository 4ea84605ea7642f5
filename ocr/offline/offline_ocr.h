#pragma once

#include "ocr/ocr_engine.h"

#include <QString>
#include <memory>

namespace tavrix {

// Where the offline engine finds its parts.
struct OfflineOcrPaths {
    QString runtime_library; // the ONNX Runtime shared library, loaded at run time
    QString model_dir; // ch_PP-OCRv4_det_infer.onnx, ch_PP-OCRv4_rec_infer.onnx, ppocr_keys_v1.txt
    QString lexicon;   // Chinese words and how often they are written; optional
    QString english_words; // English words, one a line; optional
};

// The runtime from $TAVRIX_ONNXRUNTIME, the models from $TAVRIX_OCR_MODELS, the word list from
// $TAVRIX_OCR_LEXICON (else lexicon.txt among the models), the English words from
// $TAVRIX_OCR_ENGLISH_WORDS (else english-words.txt among the models); without them, the
// first of: next to the executable (onnxruntime.dll, ocr-models/), beside its bin folder
// (lib/tavrix/, share/tavrix/models/), and for a program inside the build folder the build's npm
// folder.
OfflineOcrPaths default_offline_ocr_paths();

// Reads subtitle lines with PaddleOCR's PP-OCRv4 Chinese models (text detection, then line
// recognition) run by ONNX Runtime on one thread. Lines come top to bottom, then left to right,
// each with the recogniser's confidence.
class OfflineOcr final : public OcrEngine {
public:
    // Loads the runtime and the models; never throws. Whether it worked: available().
    explicit OfflineOcr(const OfflineOcrPaths& paths);
    ~OfflineOcr() override;
    OfflineOcr(const OfflineOcr&) = delete;
    OfflineOcr& operator=(const OfflineOcr&) = delete;

    bool available() const;
    // Why the engine cannot be used, in one line; empty when it is available.
    QString unavailable_reason() const;

    // Fails (with the plain "没有识别结果") when the engine is unavailable or the runtime fails
    // on this crop; the cause of the latter goes to a diagnostic line of its own.
    Recognition recognize(const cv::Mat& crop) override;
    // Detects within `likely` and reads there alone unless a text region found reaches one of its
    // sides that is not the crop's own; then detects over the whole crop. The caller saw text
    // there: where the detector finds none, it looks again at the crop enlarged, and where its
    // regions leave much of `strokes` out, it looks again at the strokes alone.
    Recognition recognize_likely_within(const cv::Mat& crop, ColumnSpan likely,
                                        const cv::Mat* strokes = nullptr) override;
    // Its networks' runs share nothing but the loaded models.
    bool concurrent() const override { return true; }

    // The engine of this process with the default paths, loaded at the first call only.
    static std::shared_ptr<OfflineOcr> shared();

private:
    Recognition read(const cv::Mat& crop, ColumnSpan likely, bool text_seen,
                     const cv::Mat& strokes);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A client that hands every recognition to a shared engine, so that making a client at every
// re-initialisation does not load the models again.
class SharedOcrEngine final : public OcrEngine {
public:
    explicit SharedOcrEngine(std::shared_ptr<OcrEngine> engine) : engine_(std::move(engine)) {}
    Recognition recognize(const cv::Mat& crop) override {
        return engine_ ? engine_->recognize(crop) : Recognition::failed({});
    }
    Recognition recognize_or_stop(const cv::Mat& crop, const std::atomic<bool>& stop) override {
        return engine_ ? engine_->recognize_or_stop(crop, stop) : Recognition::failed({});
    }
    Recognition recognize_likely_within(const cv::Mat& crop, ColumnSpan likely,
                                        const cv::Mat* strokes = nullptr) override {
        return engine_ ? engine_->recognize_likely_within(crop, likely, strokes)
                       : Recognition::failed({});
    }
    bool concurrent() const override { return engine_ && engine_->concurrent(); }

private:
    std::shared_ptr<OcrEngine> engine_;
};

} // namespace tavrix

#include "offline_ocr.h"

#include "pipeline.h"

#include <onnxruntime_c_api.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibrary>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrix {

namespace {

// Every function the engine calls exists from this API version on, so older runtimes work too.
constexpr uint32_t kOrtApiVersion = 16;
static_assert(kOrtApiVersion <= ORT_API_VERSION, "the ONNX Runtime headers are too old");

// Lines the recogniser is less sure of than this are noise (PaddleOCR's drop score).
constexpr float kMinLineConfidence = 0.5f;
// A busy picture now and then looks like one character, or a letter and a dot; a line that
// slight must be read surely.
constexpr float kMinSlightLineConfidence = 0.8f;

// How much larger a crop in which the detector found nothing is looked at again, and the widest
// crop looked at so. A crop as wide as most of the band holds a busy picture's stroke-like specks
// all over it rather than a short line of small text: enlarged, it cost a read up to 300 ms and
// showed text in 3 of 89 such looks on the cue bench.
constexpr double kEnlargedDetection = 1.5;
constexpr int kWidestEnlarged = 1024;
// The most columns an enlarged crop is made, a band's full width: the detector's memory follows the
// size of what it is given and is kept for the largest, and a crop of 900 columns or so
// enlarged all the way took a 1080p run's peak from some 300 MB to 320 MB.
constexpr int kMostEnlargedWidth = 1280;
// Text regions that leave more than this share of the caller's strokes out missed part of the
// line; the strokes are then looked at alone, with their outline this many pixels around them.
constexpr double kLeastStrokeCoverage = 0.8;
constexpr int kOutlineReach = 4;
// Around a line over a picture of sharp fine detail (at least this share of the crop away from
// the strokes) the recogniser loses the thin marks among the picture's edges.
constexpr double kLeastSharpPicture = 0.06;

const char* const kDetectionModel = "ch_PP-OCRv4_det_infer.onnx";
const char* const kRecognitionModel = "ch_PP-OCRv4_rec_infer.onnx";
const char* const kCharset = "ppocr_keys_v1.txt";

struct OrtRelease {
    const OrtApi* api = nullptr;
    void operator()(OrtEnv* p) const { api->ReleaseEnv(p); }
    void operator()(OrtSessionOptions* p) const { api->ReleaseSessionOptions(p); }
    void operator()(OrtSession* p) const { api->ReleaseSession(p); }
    void operator()(OrtMemoryInfo* p) const { api->ReleaseMemoryInfo(p); }
    void operator()(OrtValue* p) const { api->ReleaseValue(p); }
    void operator()(OrtStatus* p) const { api->ReleaseStatus(p); }
    void operator()(OrtTensorTypeAndShapeInfo* p) const { api->ReleaseTensorTypeAndShapeInfo(p); }
};
template <typename T> using OrtPtr = std::unique_ptr<T, OrtRelease>;

struct OrtFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void check(const OrtApi* api, OrtStatus* raw) {
    OrtPtr<OrtStatus> status(raw, OrtRelease{api});
    if (status)
        throw OrtFailure(api->GetErrorMessage(status.get()));
}

// One network with one input and one output, run on one thread.
class Network {
public:
    Network(const OrtApi* api, OrtEnv* env, const QByteArray& model) : api_(api) {
        OrtSessionOptions* raw_options = nullptr;
        check(api, api->CreateSessionOptions(&raw_options));
        OrtPtr<OrtSessionOptions> options(raw_options, OrtRelease{api});
        check(api, api->SetIntraOpNumThreads(options.get(), 1));
        check(api, api->SetInterOpNumThreads(options.get(), 1));
        check(api, api->SetSessionExecutionMode(options.get(), ORT_SEQUENTIAL));
        check(api, api->SetSessionGraphOptimizationLevel(options.get(), ORT_ENABLE_ALL));
        // Line crops come in every width, and a memory plan kept for each of them only holds
        // memory (about 20 MB over a video) without making a run faster.
        check(api, api->DisableMemPattern(options.get()));
        check(api,
              api->AddSessionConfigEntry(options.get(), "session.intra_op.allow_spinning", "0"));
        OrtSession* raw_session = nullptr;
        check(api, api->CreateSessionFromArray(env, model.constData(), size_t(model.size()),
                                               options.get(), &raw_session));
        session_ = OrtPtr<OrtSession>(raw_session, OrtRelease{api});
        OrtMemoryInfo* raw_memory = nullptr;
        check(api, api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &raw_memory));
        memory_ = OrtPtr<OrtMemoryInfo>(raw_memory, OrtRelease{api});
        input_name_ = name(true);
        output_name_ = name(false);
    }

    // Runs the network on a 4-dimensional float blob; returns the output and its shape.
    std::vector<float> run(const cv::Mat& blob, std::vector<int64_t>& shape) {
        std::vector<int64_t> in_shape(blob.size.p, blob.size.p + blob.dims);
        OrtValue* raw_input = nullptr;
        check(api_, api_->CreateTensorWithDataAsOrtValue(
                        memory_.get(), const_cast<float*>(blob.ptr<float>()),
                        blob.total() * sizeof(float), in_shape.data(), in_shape.size(),
                        ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &raw_input));
        OrtPtr<OrtValue> input(raw_input, OrtRelease{api_});
        const char* in_names[] = {input_name_.c_str()};
        const char* out_names[] = {output_name_.c_str()};
        OrtValue* raw_output = nullptr;
        const OrtValue* inputs[] = {input.get()};
        check(api_,
              api_->Run(session_.get(), nullptr, in_names, inputs, 1, out_names, 1, &raw_output));
        OrtPtr<OrtValue> output(raw_output, OrtRelease{api_});
        OrtTensorTypeAndShapeInfo* raw_info = nullptr;
        check(api_, api_->GetTensorTypeAndShape(output.get(), &raw_info));
        OrtPtr<OrtTensorTypeAndShapeInfo> info(raw_info, OrtRelease{api_});
        size_t dims = 0, count = 0;
        check(api_, api_->GetDimensionsCount(info.get(), &dims));
        shape.assign(dims, 0);
        check(api_, api_->GetDimensions(info.get(), shape.data(), dims));
        check(api_, api_->GetTensorShapeElementCount(info.get(), &count));
        float* data = nullptr;
        check(api_, api_->GetTensorMutableData(output.get(), reinterpret_cast<void**>(&data)));
        return std::vector<float>(data, data + count);
    }

private:
    std::string name(bool input) {
        OrtAllocator* allocator = nullptr;
        check(api_, api_->GetAllocatorWithDefaultOptions(&allocator));
        char* raw = nullptr;
        check(api_, input ? api_->SessionGetInputName(session_.get(), 0, allocator, &raw)
                          : api_->SessionGetOutputName(session_.get(), 0, allocator, &raw));
        std::string result(raw);
        check(api_, api_->AllocatorFree(allocator, raw));
        return result;
    }

    const OrtApi* api_;
    OrtPtr<OrtSession> session_;
    OrtPtr<OrtMemoryInfo> memory_;
    std::string input_name_, output_name_;
};

QByteArray read_file(const QString& path, const char* what) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw OrtFailure(std::string(what) +
                         " cannot be read: " + QDir::toNativeSeparators(path).toStdString());
    return file.readAll();
}

QStringList read_charset(const QString& path) {
    QStringList chars;
    for (const auto& line : QString::fromUtf8(read_file(path, "the character list")).split('\n')) {
        QString c = line;
        if (c.endsWith('\r'))
            c.chop(1);
        if (!c.isEmpty())
            chars << c;
    }
    // The recogniser's last class is a blank between words.
    chars << " ";
    return chars;
}

} // namespace

struct OfflineOcr::Impl {
    QLibrary library;
    const OrtApi* api = nullptr;
    // Declared after `library`, so they go before the code that releases them could.
    OrtPtr<OrtEnv> env;
    std::unique_ptr<Network> detection, recognition;
    QStringList charset;
    // Without them lines are read as the recogniser sees them.
    offline::Lexicon lexicon;
    offline::EnglishWords english_words;
    QString reason;

    void load(const OfflineOcrPaths& paths) {
        const QString runtime = QDir::toNativeSeparators(paths.runtime_library);
        if (!QFileInfo(paths.runtime_library).isFile())
            throw OrtFailure("no ONNX Runtime library at " + runtime.toStdString());
        library.setFileName(paths.runtime_library);
        if (!library.load())
            throw OrtFailure("the ONNX Runtime library cannot be loaded: " +
                             library.errorString().toStdString());
        auto get_api_base =
            reinterpret_cast<decltype(&OrtGetApiBase)>(library.resolve("OrtGetApiBase"));
        if (!get_api_base)
            throw OrtFailure("not an ONNX Runtime library: " + runtime.toStdString());
        const OrtApiBase* base = get_api_base();
        api = base->GetApi(kOrtApiVersion);
        if (!api)
            throw OrtFailure(std::string("ONNX Runtime ") + base->GetVersionString() +
                             " is too old (API " + std::to_string(kOrtApiVersion) + " needed)");
        OrtEnv* raw_env = nullptr;
        check(api, api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "tavrix", &raw_env));
        env = OrtPtr<OrtEnv>(raw_env, OrtRelease{api});

        const QDir models(paths.model_dir);
        charset = read_charset(models.filePath(kCharset));
        detection = load_network(models.filePath(kDetectionModel), "the detection model");
        recognition = load_network(models.filePath(kRecognitionModel), "the recognition model");
        lexicon = offline::Lexicon::from_file(paths.lexicon);
        english_words = offline::EnglishWords::from_file(paths.english_words);
    }

    std::unique_ptr<Network> load_network(const QString& path, const char* what) {
        const QByteArray model = read_file(path, what);
        try {
            return std::make_unique<Network>(api, env.get(), model);
        } catch (const OrtFailure& e) {
            throw OrtFailure(std::string(what) + " " +
                             QDir::toNativeSeparators(path).toStdString() +
                             " cannot be used: " + e.what());
        }
    }

    // Small or blurred text, a line some 20 rows high, can be below what the detector sees at
    // all (not one pixel of it likely), yet be found at once a little larger. Where text was
    // seen and the detector found none, it looks again at the enlarged crop; a band that is
    // simply blank, as most are between subtitles, is not looked at twice.
    std::vector<cv::RotatedRect> detect(const cv::Mat& crop, bool text_seen) {
        std::vector<cv::RotatedRect> boxes = detect_enlarged(crop, 1.0);
        if (boxes.empty() && text_seen && crop.cols < kWidestEnlarged)
            boxes = detect_enlarged(
                crop, std::min(kEnlargedDetection, double(kMostEnlargedWidth) / crop.cols));
        return boxes;
    }

    std::vector<cv::RotatedRect> detect_enlarged(const cv::Mat& crop, double enlarged) {
        const offline::DetectionInput in = offline::detection_input(crop, enlarged);
        std::vector<int64_t> shape;
        std::vector<float> map = detection->run(in.blob, shape);
        if (shape.size() != 4 || shape[2] != in.blob.size[2] || shape[3] != in.blob.size[3])
            throw OrtFailure("unexpected output of the detection model");
        const cv::Mat probability{int(shape[2]), int(shape[3]), CV_32F, map.data()};
        return offline::text_boxes(probability, in.scale, crop.size());
    }

    std::vector<offline::Line> read_lines(const cv::Mat& whole, ColumnSpan likely, bool text_seen,
                                          const cv::Mat& strokes) {
        cv::Mat crop = whole;
        std::vector<cv::RotatedRect> boxes;
        // The detector's output at a column depends on where the column falls on its 32-column
        // grid: a part starting on the whole crop's grid finds the boxes the whole crop would.
        const int begin = std::clamp(likely.begin, 0, whole.cols) / 32 * 32;
        const int end = std::clamp(likely.end, begin, whole.cols);
        if (end > begin && end - begin < whole.cols) {
            crop = whole.colRange(begin, end);
            boxes = detect(crop, text_seen);
            if (offline::reaches_cut_side(boxes, crop.cols, begin > 0, end < whole.cols))
                crop = whole;
        }
        if (crop.cols == whole.cols)
            boxes = detect(crop, text_seen);
        // Over a busy picture of sharp light and dark (foliage, a crowd, a pattern) the detector
        // can find only pieces of a line, or none of it; the caller's strokes show where it is.
        // The recogniser may misread such a line among the picture's edges too, above all its
        // thin marks, while the strokes alone, drawn white on black, read as clean print: both
        // are read, and the surer reading kept. Where they differ in marks alone, the strokes'
        // reading is taken unless it has fewer: the picture hides marks or makes up dots, and a
        // reading that lost an unsure mark seems the surer for it.
        cv::Mat drawn;
        if (!strokes.empty() && strokes.size() == whole.size()) {
            const cv::Mat crop_strokes =
                crop.cols == whole.cols ? strokes : strokes.colRange(begin, end);
            const double covered = offline::stroke_coverage(boxes, crop_strokes);
            if (covered < kLeastStrokeCoverage) {
                std::vector<cv::RotatedRect> alone =
                    detect(offline::strokes_alone(crop, crop_strokes, kOutlineReach), text_seen);
                if (offline::stroke_coverage(alone, crop_strokes) > covered) {
                    boxes = std::move(alone);
                    drawn = offline::strokes_drawn(crop_strokes);
                }
            }
            if (drawn.empty() && offline::sharp_picture_share(crop, crop_strokes, kOutlineReach) >=
                                     kLeastSharpPicture)
                drawn = offline::strokes_drawn(crop_strokes);
        }

        // Each row is read whole, so that the punctuation and blanks between its boxes are too.
        std::vector<offline::Line> lines;
        for (const auto& row : offline::text_rows(boxes)) {
            const offline::RowCrop row_crop = offline::row_crop(boxes, row, crop.size());
            if (row_crop.rect.empty())
                continue;
            const cv::Mat row_picture = crop(row_crop.rect);
            const cv::Mat flattened = offline::flatten_background(row_picture);
            offline::Line line = read_line(flattened, row_crop);
            // Flattening takes a bright picture from behind white strokes, and with it the room
            // between the outlines of two narrow Latin words, which it can turn into letters of
            // its own. A line of English is read as it stands as well, and the reading with
            // more of its letters in English words kept.
            if (flattened.data != row_picture.data && offline::mostly_latin(line.text)) {
                offline::Line as_it_stands = read_line(row_picture, row_crop);
                if (offline::letters_in_english_words(as_it_stands.text, english_words) >
                    offline::letters_in_english_words(line.text, english_words))
                    line = std::move(as_it_stands);
            }
            if (!drawn.empty()) {
                offline::Line from_strokes = read_line(drawn(row_crop.rect), row_crop);
                if (from_strokes.confidence > line.confidence ||
                    offline::same_words_as_many_marks(from_strokes.text, line.text))
                    line = std::move(from_strokes);
            }
            const float least =
                offline::slight_line(line.text) ? kMinSlightLineConfidence : kMinLineConfidence;
            if (!line.text.isEmpty() && line.confidence >= least)
                lines.push_back(std::move(line));
        }
        return lines;
    }

    offline::Line read_line(const cv::Mat& image, const offline::RowCrop& where) {
        std::vector<int64_t> shape;
        std::vector<float> probabilities =
            recognition->run(offline::recognition_input(image), shape);
        if (shape.size() != 3 || shape[2] != charset.size() + 1)
            throw OrtFailure("the recognition model does not match the character list");
        offline::Decoded read =
            offline::ctc_greedy_decode(probabilities.data(), int(shape[1]), int(shape[2]), charset);
        read.text = offline::prefer_words(read, probabilities.data(), int(shape[1]), int(shape[2]),
                                          charset, lexicon);
        read.text = offline::prefer_likely_marks(read, probabilities.data(), int(shape[1]),
                                                 int(shape[2]), charset);
        read = offline::prefer_english_words(read, probabilities.data(), int(shape[1]),
                                             int(shape[2]), charset, english_words);
        const auto decoded = offline::within_text(
            read, where.text_begin, where.text_end, image.rows,
            cv::Mat(int(shape[1]), int(shape[2]), CV_32F, probabilities.data()));
        return {offline::blanks_between_run_together_words(
                    offline::tidy_marks(offline::tidy_ellipses(offline::tidy_blanks(decoded.text))),
                    english_words),
                decoded.confidence};
    }
};

OfflineOcr::OfflineOcr(const OfflineOcrPaths& paths) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->load(paths);
    } catch (const std::exception& e) {
        impl_->reason = QString::fromStdString(e.what());
        impl_->recognition.reset();
        impl_->detection.reset();
        impl_->env.reset();
    }
}

OfflineOcr::~OfflineOcr() = default;

bool OfflineOcr::available() const {
    return impl_->reason.isEmpty();
}

QString OfflineOcr::unavailable_reason() const {
    return impl_->reason;
}

Recognition OfflineOcr::recognize(const cv::Mat& crop) {
    return read(crop, ColumnSpan{0, crop.cols}, false, {});
}

Recognition OfflineOcr::recognize_likely_within(const cv::Mat& crop, ColumnSpan likely,
                                                const cv::Mat* strokes) {
    return read(crop, likely, true, strokes ? *strokes : cv::Mat());
}

Recognition OfflineOcr::read(const cv::Mat& crop, ColumnSpan likely, bool text_seen,
                             const cv::Mat& strokes) {
    if (!available())
        return Recognition::failed({});
    if (crop.empty())
        return Recognition::read({});
    try {
        cv::Mat bgr = crop;
        if (crop.type() == CV_8UC1)
            cv::cvtColor(crop, bgr, cv::COLOR_GRAY2BGR);
        else if (crop.type() == CV_8UC4)
            cv::cvtColor(crop, bgr, cv::COLOR_BGRA2BGR);
        else if (crop.type() != CV_8UC3)
            throw OrtFailure("the crop is not an 8-bit image");
        std::vector<RecognisedLine> lines;
        for (const offline::Line& line : impl_->read_lines(bgr, likely, text_seen, strokes))
            lines.push_back({line.text, static_cast<double>(line.confidence)});
        return Recognition::read(std::move(lines));
    } catch (const std::exception& e) {
        std::printf("离线识别失败 %s\n", e.what());
        std::fflush(stdout);
        return Recognition::failed({});
    }
}

std::shared_ptr<OfflineOcr> OfflineOcr::shared() {
    static std::once_flag once;
    static std::shared_ptr<OfflineOcr> engine;
    std::call_once(once,
                   [] { engine = std::make_shared<OfflineOcr>(default_offline_ocr_paths()); });
    return engine;
}

} // namespace tavrix

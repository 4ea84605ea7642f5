#include "ocr/offline/offline_ocr.h"
#include "render.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tavrix {
namespace {

using test::render_crop;
using test::RenderedLine;

// Every test reads through one engine, as the tool does.
OfflineOcr& engine() {
    static OfflineOcr ocr(default_offline_ocr_paths());
    return ocr;
}

QStringList words_of(const Recognition& result) {
    QStringList lines;
    for (const RecognisedLine& line : result.lines)
        lines << line.text;
    return lines;
}

// Spaces between Latin words are not counted: the recogniser may or may not read them.
QString without_spaces(QString s) {
    return s.remove(' ');
}

TEST(OfflineOcr, LoadsFromTheInstalledParts) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    EXPECT_TRUE(engine().unavailable_reason().isEmpty());
}

struct LineCase {
    const char* name;
    QList<RenderedLine> lines;
    QColor background;
    double max_cer;
};

TEST(OfflineOcr, ReadsRenderedSubtitleLines) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    const QColor yellow(255, 230, 60);
    const std::vector<LineCase> cases = {
        {"chinese", {{"今天天气很好，我们去公园散步吧"}}, QColor(30, 30, 30), 0.0},
        {"digits", {{"第3集 2024年5月17日晚上8点", 36}}, QColor(20, 40, 70), 0.05},
        {"latin and chinese", {{"Hello World 你好世界", 40}}, QColor(60, 60, 60), 0.1},
        {"yellow without outline on light grey",
         {{"我不知道你在说什么", 44, yellow, QColor()}},
         QColor(150, 150, 150),
         0.0},
        {"small text", {{"这是一个比较小的字幕", 24}}, QColor(10, 10, 10), 0.1},
    };
    double errors = 0;
    int characters = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Recognition result =
            engine().recognize(render_crop(c.lines, {1280, 100}, c.background));
        ASSERT_TRUE(result.ok);
        const QStringList words = words_of(result);
        ASSERT_EQ(words.size(), 1) << words.join('|').toStdString();
        const QString expected = without_spaces(c.lines[0].text);
        const double rate = test::cer(expected, without_spaces(words[0]));
        EXPECT_LE(rate, c.max_cer) << words[0].toStdString();
        errors += rate * expected.size();
        characters += expected.size();
    }
    EXPECT_LE(errors / characters, 0.03);
}

// Blanks next to a Chinese character or mark are a matter of taste; those between Latin words
// are not.
QString blanks_between_latin_only(const QString& s) {
    return QString(s).replace(QRegularExpression(" (?=[^\\x00-\\x7f])|(?<=[^\\x00-\\x7f]) "), "");
}

// The crop as a starved encoder leaves it: grain, then coarse JPEG blocks.
cv::Mat blocky(const cv::Mat& crop) {
    cv::Mat grain(crop.size(), CV_8UC3);
    cv::RNG(7).fill(grain, cv::RNG::UNIFORM, 0, 24);
    cv::Mat noisy = crop + grain;
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", noisy, jpeg, {cv::IMWRITE_JPEG_QUALITY, 25});
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

struct RowsCase {
    const char* name;
    QList<RenderedLine> lines;
};

TEST(OfflineOcr, ReadsEachRowWholeWithThePunctuationInside) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // Small text has gaps wide enough for the detector to split a line at its punctuation; a
    // starved encoder makes the small marks faint.
    const std::vector<RowsCase> cases = {
        {"comma", {{"好的，我马上过去。", 26}}},
        {"comma, spaced letters", {{"没关系，我们再试一次。", 36, Qt::white, Qt::black, -1, 6}}},
        {"colon and quotation marks", {{"他只说了一句：“快走”", 26}}},
        {"quotation marks around a comma", {{"“我不知道，”她低声说。", 30}}},
        {"ellipsis", {{"等一下……让我想想", 26}}},
        {"ellipsis, spaced letters", {{"嗯……这个问题有点难", 32, Qt::white, Qt::black, -1, 6}}},
        {"ellipsis at the end", {{"对不起，我不是故意的……", 30}}},
        {"question and exclamation marks",
         {{"什么？你再说一遍！", 30, Qt::white, Qt::black, -1, 5}}},
        {"two lines",
         {{"你确定吗？", 30}, {"我不这么认为，真的。", 30, Qt::white, Qt::black, -1, 5}}},
        {"Latin words", {{"我们去 Starbucks 喝杯咖啡吧", 28}}},
        {"Latin words and figures",
         {{"Good morning，第3课 Lesson 3", 28, Qt::white, Qt::black, -1, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat sharp = render_crop(c.lines, {1280, c.lines.size() > 1 ? 110 : 60});
        QStringList expected;
        for (const auto& line : c.lines)
            expected << blanks_between_latin_only(line.text);
        for (const cv::Mat& crop : {sharp, blocky(sharp)}) {
            SCOPED_TRACE(crop.data == sharp.data ? "sharp" : "blocky");
            QStringList read;
            for (const auto& line : words_of(engine().recognize(crop)))
                read << blanks_between_latin_only(line);
            EXPECT_EQ(read, expected);
        }
    }
}

// A line of English under a Chinese one, in a smaller font, as bilingual subtitles have it: the
// recogniser runs its words together, and over a bright picture reads the room between their
// outlines as letters of its own.
TEST(OfflineOcr, ReadsTheEnglishLineOfABilingualSubtitleWithItsBlanks) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    const struct {
        const char* chinese;
        const char* english;
    } subtitles[] = {
        {"我们明天早上八点出发", "We leave at eight tomorrow morning."},
        {"这里的风景真美啊！", "The scenery here is really beautiful!"},
        {"你能帮我一个忙吗？", "Can you do me a favor?"},
    };
    for (const QColor background : {QColor(30, 30, 30), QColor(235, 215, 70)}) {
        for (const auto& subtitle : subtitles) {
            SCOPED_TRACE(testing::Message()
                         << subtitle.english << " on " << background.name().toStdString());
            const cv::Mat crop = render_crop({{QString::fromUtf8(subtitle.chinese), 32},
                                              {QString::fromUtf8(subtitle.english), 20}},
                                             {1280, 100}, background);
            const QStringList read = words_of(engine().recognize(crop));
            ASSERT_EQ(read.size(), 2) << read.join('|').toStdString();
            EXPECT_EQ(read[1], QString::fromUtf8(subtitle.english));
        }
    }
}

TEST(OfflineOcr, TellsHowSureItIsOfEachLine) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    std::vector<double> confidences;
    for (const char* line : {"你好", "今天天气很好，我们去公园散步吧", "Hello World 你好世界"}) {
        const Recognition read = engine().recognize(render_crop({{line}}));
        ASSERT_TRUE(read.ok);
        ASSERT_EQ(read.lines.size(), 1u) << line;
        // Lines the recogniser is less than even sure of are dropped as noise.
        EXPECT_GE(read.lines[0].confidence, 0.5) << line;
        EXPECT_LE(read.lines[0].confidence, 1.0) << line;
        confidences.push_back(read.lines[0].confidence);
    }
    // The recogniser's own measure, not the 1.0 of an engine that cannot tell.
    EXPECT_LT(*std::min_element(confidences.begin(), confidences.end()), 0.99);
}

TEST(OfflineOcr, OrdersLinesTopToBottomThenLeftToRight) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // Two rows; the lower one drawn first would come first if boxes were taken as found.
    const cv::Mat two_rows = render_crop({{"第一行字幕在上面"}, {"第二行字幕在下面"}}, {1280, 140});
    EXPECT_EQ(words_of(engine().recognize(two_rows)),
              (QStringList{"第一行字幕在上面", "第二行字幕在下面"}));

    const cv::Mat one_row = render_crop({{"右边的话", 40, Qt::white, Qt::black, 900}}, {1280, 100});
    const cv::Mat both = render_crop({{"左边的话", 40, Qt::white, Qt::black, 100}}, {1280, 100});
    cv::Mat combined = both.clone();
    one_row.colRange(640, 1280).copyTo(combined.colRange(640, 1280));
    EXPECT_EQ(words_of(engine().recognize(combined)), (QStringList{"左边的话", "右边的话"}));
}

TEST(OfflineOcr, LooksPastTheLikelyColumnsWhereTheTextGoesOn) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // A centred line about 400 columns wide, with another line far to the left.
    const cv::Mat line = render_crop({{"我们明天早上八点见面吧"}}, {1280, 100});
    const cv::Mat left = render_crop({{"左边", 40, Qt::white, Qt::black, 60}}, {1280, 100});
    cv::Mat both = line.clone();
    left.colRange(0, 300).copyTo(both.colRange(0, 300));
    const QStringList whole = words_of(engine().recognize(line));
    ASSERT_EQ(whole, QStringList{"我们明天早上八点见面吧"});
    const struct {
        const char* name;
        const cv::Mat& crop;
        ColumnSpan likely;
        QStringList read;
    } cases[] = {
        {"around the line", line, {300, 980}, whole},
        {"the line's left half", line, {300, 640}, whole},
        {"the line's right half", line, {640, 1280}, whole},
        {"nothing", line, {0, 0}, whole},
        {"past the crop", line, {-50, 2000}, whole},
        // Only text that reaches a side looked at is looked for past it.
        {"around the line beside another", both, {300, 980}, whole},
        {"the whole of both", both, {0, 1280}, QStringList{"左边", "我们明天早上八点见面吧"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(words_of(engine().recognize_likely_within(c.crop, c.likely)), c.read) << c.name;
}

TEST(OfflineOcr, LooksAgainLargerWhereTheDetectorSawNoText) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // A 1080p frame at 500 kbit/s over a zooming fractal, fitted to the display: "别忘了带身份证"
    // some 20 rows high, blocky, the detector not one pixel sure of it at this size.
    const cv::Mat crop = cv::imread(TAVRIX_OFFLINE_TEST_DATA "/small_blocky_line.png");
    ASSERT_FALSE(crop.empty());
    const QStringList read = words_of(engine().recognize_likely_within(crop, {0, crop.cols}));
    ASSERT_EQ(read.size(), 1);
    EXPECT_LE(test::cer("别忘了带身份证", read[0]), 0.15) << read[0].toStdString();
    // So it is where the text was seen within part of the crop.
    EXPECT_EQ(words_of(engine().recognize_likely_within(crop, {64, 256})).size(), 1);

    // Blank crops are looked at twice and still give nothing.
    for (const cv::Scalar colour : {cv::Scalar(0, 0, 0), cv::Scalar(200, 190, 170)}) {
        const cv::Mat blank(60, 320, CV_8UC3, colour);
        EXPECT_TRUE(engine().recognize_likely_within(blank, {0, 320}).lines.empty());
    }
}

TEST(OfflineOcr, FindsTheLineByTheCallersStrokesWhereTheDetectorSeesOnlyPieces) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // Yellow serif text in a thin outline over a cellular pattern of sharp black and white, 720p
    // at 300 kbit/s, with the strokes the cue search settled on.
    const cv::Mat crop = cv::imread(TAVRIX_OFFLINE_TEST_DATA "/busy_pattern_line.png");
    const cv::Mat strokes =
        cv::imread(TAVRIX_OFFLINE_TEST_DATA "/busy_pattern_line_strokes.png", cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(crop.empty());
    ASSERT_EQ(strokes.size(), crop.size());
    const QString line = QStringLiteral("我们学校有2000多个学生。");
    // What the picture does to the detector: it finds "2000多" alone.
    const QStringList unaided = words_of(engine().recognize_likely_within(crop, {0, crop.cols}));
    ASSERT_GT(test::cer(line, without_spaces(unaided.join(QString()))), 0.3)
        << "the detector now finds this line by itself: " << unaided.join('|').toStdString();
    const QStringList read =
        words_of(engine().recognize_likely_within(crop, {0, crop.cols}, &strokes));
    ASSERT_EQ(read.size(), 1) << read.join('|').toStdString();
    EXPECT_LE(test::cer(line, without_spaces(read[0])), 0.1) << read[0].toStdString();

    // Where the detector finds the line, strokes change nothing; none read nothing.
    const cv::Mat clean = render_crop({{"我们明天早上八点见面吧"}}, {1280, 100});
    cv::Mat gray, clean_strokes;
    cv::cvtColor(clean, gray, cv::COLOR_BGR2GRAY);
    cv::threshold(gray, clean_strokes, 200, 255, cv::THRESH_BINARY);
    EXPECT_EQ(words_of(engine().recognize_likely_within(clean, {0, 1280}, &clean_strokes)),
              QStringList{"我们明天早上八点见面吧"});
    const cv::Mat blank(60, 320, CV_8UC3, cv::Scalar(0, 0, 0));
    const cv::Mat none(60, 320, CV_8U, cv::Scalar(0));
    EXPECT_TRUE(engine().recognize_likely_within(blank, {0, 320}, &none).lines.empty());
}

TEST(OfflineOcr, KeepsTheMarksTheCallersStrokesShowOverASharpPattern) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    // White sans text in a thin outline over a cellular pattern of sharp black and white, 720p
    // at 400 kbit/s, with the strokes the cue search settled on. The detector finds both lines
    // by itself; the pattern's dots hide the quotation's marks.
    const cv::Mat crop = cv::imread(TAVRIX_OFFLINE_TEST_DATA "/busy_pattern_marks.png");
    const cv::Mat strokes = cv::imread(TAVRIX_OFFLINE_TEST_DATA "/busy_pattern_marks_strokes.png",
                                       cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(crop.empty());
    ASSERT_EQ(strokes.size(), crop.size());
    const QString quotation = QStringLiteral("她说：“我再也不相信你了。”");
    const QStringList unaided = words_of(engine().recognize_likely_within(crop, {0, crop.cols}));
    ASSERT_EQ(unaided.size(), 2) << unaided.join('|').toStdString();
    // Two of its fourteen characters lost or misread, or more: the closing marks at least.
    ASSERT_GE(test::cer(quotation, unaided[1]), 0.14)
        << "the picture no longer hides these marks: " << unaided[1].toStdString();
    const QStringList read =
        words_of(engine().recognize_likely_within(crop, {0, crop.cols}, &strokes));
    ASSERT_EQ(read.size(), 2) << read.join('|').toStdString();
    EXPECT_EQ(read[0], QStringLiteral("你觉得这部电影怎么样？"));
    // One at most.
    EXPECT_LE(test::cer(quotation, read[1]), 0.08) << read[1].toStdString();
}

TEST(OfflineOcr, FindsNothingOnBlankCrops) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    const std::vector<cv::Mat> blanks = {
        cv::Mat(100, 1280, CV_8UC3, cv::Scalar(0, 0, 0)),
        cv::Mat(100, 1280, CV_8UC3, cv::Scalar(255, 255, 255)),
        cv::Mat(100, 1280, CV_8UC3, cv::Scalar(40, 120, 200)),
        cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)),
        cv::Mat(),
    };
    for (const auto& crop : blanks) {
        SCOPED_TRACE(std::to_string(crop.cols) + "x" + std::to_string(crop.rows));
        const Recognition result = engine().recognize(crop);
        ASSERT_TRUE(result.ok);
        EXPECT_TRUE(result.lines.empty());
    }
}

TEST(OfflineOcr, ReadsOnOneThreadWithinTheTimeOfASample) {
    ASSERT_TRUE(engine().available()) << engine().unavailable_reason().toStdString();
    const cv::Mat crop = render_crop({{"我们明天早上八点在学校门口见面"}});
    engine().recognize(crop);
    const auto start = std::chrono::steady_clock::now();
    constexpr int kRuns = 5;
    for (int i = 0; i < kRuns; ++i)
        engine().recognize(crop);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A sample comes every three seconds of video; a generous bound that still catches a runaway.
    EXPECT_LT(ms / kRuns, 1000.0);
}

TEST(OfflineOcr, SharedEngineIsLoadedOnce) {
    const auto first = OfflineOcr::shared();
    const auto second = OfflineOcr::shared();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_TRUE(first->available()) << first->unavailable_reason().toStdString();

    SharedOcrEngine client(first);
    EXPECT_EQ(words_of(client.recognize(render_crop({{"你好"}}))), QStringList{"你好"});
    SharedOcrEngine empty(nullptr);
    const Recognition none = empty.recognize(render_crop({{"你好"}}));
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.failure, QStringLiteral("没有识别结果"));
}

// A copy of the installed parts that a case may spoil.
struct BrokenCase {
    const char* name;
    std::function<void(OfflineOcrPaths&, const QTemporaryDir&)> spoil;
    const char* reason_part;
};

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

TEST(OfflineOcr, ReportsWhyItIsUnavailableWithoutCrashing) {
    const OfflineOcrPaths installed = default_offline_ocr_paths();
    const std::vector<BrokenCase> cases = {
        {"no runtime",
         [](OfflineOcrPaths& p, const QTemporaryDir& d) {
             p.runtime_library = d.filePath("none.so");
         },
         "no ONNX Runtime library"},
        {"runtime is not a library",
         [](OfflineOcrPaths& p, const QTemporaryDir& d) {
             write_file(d.filePath("fake.so"), "not a library");
             p.runtime_library = d.filePath("fake.so");
         },
         "cannot be loaded"},
        {"no model folder",
         [](OfflineOcrPaths& p, const QTemporaryDir& d) { p.model_dir = d.filePath("nowhere"); },
         "cannot be read"},
        {"corrupt detection model",
         [](OfflineOcrPaths& p, const QTemporaryDir&) {
             write_file(QDir(p.model_dir).filePath("ch_PP-OCRv4_det_infer.onnx"),
                        QByteArray(5000, '\x42'));
         },
         "detection model"},
        {"truncated recognition model",
         [](OfflineOcrPaths& p, const QTemporaryDir&) {
             const QString path = QDir(p.model_dir).filePath("ch_PP-OCRv4_rec_infer.onnx");
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.resize(f.size() / 2);
         },
         "recognition model"},
        {"no character list",
         [](OfflineOcrPaths& p, const QTemporaryDir&) {
             QFile::remove(QDir(p.model_dir).filePath("ppocr_keys_v1.txt"));
         },
         "character list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        OfflineOcrPaths paths = installed;
        paths.model_dir = dir.filePath("models");
        ASSERT_TRUE(QDir().mkpath(paths.model_dir));
        for (const char* f :
             {"ch_PP-OCRv4_det_infer.onnx", "ch_PP-OCRv4_rec_infer.onnx", "ppocr_keys_v1.txt"})
            ASSERT_TRUE(QFile::copy(QDir(installed.model_dir).filePath(f),
                                    QDir(paths.model_dir).filePath(f)));
        c.spoil(paths, dir);

        OfflineOcr broken(paths);
        EXPECT_FALSE(broken.available());
        EXPECT_TRUE(broken.unavailable_reason().contains(c.reason_part))
            << broken.unavailable_reason().toStdString();
        EXPECT_FALSE(broken.unavailable_reason().contains('\n'));
        EXPECT_FALSE(broken.recognize(render_crop({{"你好"}})).ok);
    }
}

TEST(OfflineOcr, FollowsTheEnvironmentForItsParts) {
    qputenv("TAVRIX_ONNXRUNTIME", "/somewhere/libonnxruntime.so.1");
    qputenv("TAVRIX_OCR_MODELS", "/somewhere/models");
    const OfflineOcrPaths paths = default_offline_ocr_paths();
    qunsetenv("TAVRIX_ONNXRUNTIME");
    qunsetenv("TAVRIX_OCR_MODELS");
    EXPECT_EQ(paths.runtime_library, "/somewhere/libonnxruntime.so.1");
    EXPECT_EQ(paths.model_dir, "/somewhere/models");
}

} // namespace
} // namespace tavrix

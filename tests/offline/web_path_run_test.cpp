#include "render.h"
#include "tests/mainwindow/window_fixture.h"
#include "tools/ocr_standin/offline_reader.h"

#include "ocr/offline/offline_ocr.h"
#include "ocr/service_answer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFont>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <atomic>
#include <opencv2/imgproc.hpp>

namespace tavrix::test {
namespace {

using Answer = OcrStandin::Answer;

constexpr int kFps = 25;
constexpr int kStretch = 3 * kFps; // frames between two samples

QStringList words_of(const std::string& body) {
    QStringList lines;
    const QJsonObject answer = QJsonDocument::fromJson(QByteArray::fromStdString(body)).object();
    for (const auto& item : answer.value("words_result").toArray())
        lines << item.toObject().value("words").toString();
    return lines;
}

// A moving scene: a gradient sky and a bright disc crossing it, so that no two frames are alike
// and the subtitle stands on a picture rather than on a plain ground.
void paint_scene(int index, cv::Mat& frame) {
    for (int y = 0; y < frame.rows; ++y)
        frame.row(y).setTo(cv::Scalar(90 + y / 8, 60 + y / 12, 40 + (index % 50)));
    cv::circle(frame, {100 + index * 3, 250}, 90, cv::Scalar(180, 200, 220), cv::FILLED);
}

// The main window on the web engine, with the stand-in answering through the offline engine.
class WebPathRun : public WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        engine = OfflineOcr::shared();
        // The models are part of the set-up: a machine without them fails here, it never skips.
        ASSERT_TRUE(engine->available()) << engine->unavailable_reason().toStdString();
        const OcrStandin::Reader read = offline_reader(engine);
        standin.set_reader([this, read](const cv::Mat& image, const OcrStandin::Request& request) {
            ++pictures_read;
            return read(image, request);
        });
    }

    // 1280 x 720 at 25 frames a second, three seconds for each entry of `lines` ("" : no
    // subtitle): the sample at p = 75 (k + 1) shows lines[k].
    QString write_video(const QString& name, const QStringList& lines) {
        const QString path = dir.file(name);
        const bool written = write_test_video(
            path, int(lines.size()) * kStretch, kFps, {1280, 720}, [&](int i, cv::Mat& frame) {
                paint_scene(i, frame);
                burn_subtitle(frame, lines[i / kStretch], 44, 656, 4);
            });
        return written ? path : QString();
    }

    // Opens the video on the web engine and runs it to the end.
    void run(const QString& video, bool high_accuracy = false) {
        ASSERT_FALSE(video.isEmpty()) << "no video encoder";
        main& w = make_window();
        // The settings file holds an API key, so a first start chooses the web service.
        ASSERT_EQ(w.cmb_engine->currentText(), QStringLiteral("百度OCR"));
        w.cb_High_Accuracy->setChecked(high_accuracy); // read by the client the opening makes
        open_video(video);
        w.ed_step->setText(QStringLiteral("1"));
        ASSERT_TRUE(run_to_end(120000)) << log_lines().join('|').toStdString();
    }

    std::shared_ptr<OfflineOcr> engine;
    std::atomic<int> pictures_read{0};
};

// Lines the engine reads exactly; each pair in a row shares too few characters for the stamps to
// make them look alike.
const QString kLines[] = {
    QStringLiteral("今天我们一起去公园散步"),
    QStringLiteral("明年春节回家看望父母"),
    QStringLiteral("这部电影真的非常精彩"),
    QStringLiteral("请大家注意安全谢谢"),
};

TEST_F(WebPathRun, BurntInSubtitlesComeOutStampedInTheOutputFile) {
    run(write_video(QStringLiteral("课程.avi"), {kLines[0], kLines[1], kLines[2], kLines[3]}));

    EXPECT_EQ(QString::fromUtf8(read_file(QStringLiteral("outText/课程.txt"))),
              kLines[0] + "  [0:0:3]\n" + kLines[1] + "  [0:0:6]\n" + kLines[2] + "  [0:0:9]\n" +
                  kLines[3] + "  [0:0:12]\n");
    // One recognition per sample, each posted to the service's standard endpoint and read by the
    // stand-in: the window itself read nothing.
    EXPECT_EQ(standin.count(OcrStandin::general_path), 4u);
    EXPECT_EQ(standin.count(OcrStandin::accurate_path), 0u);
    EXPECT_EQ(pictures_read, 4);
    EXPECT_TRUE(log_lines().contains(QStringLiteral("已经将您的字幕存在outText/课程.txt")));
}

TEST_F(WebPathRun, HeldSubtitleIsKeptOnceAndAGapLetsItComeBack) {
    // The first line stays for two samples; the second sample reads it again and drops it. A
    // stretch without subtitle reads nothing, which clears the last text, so the same line
    // after it is new again. High accuracy goes to the other endpoint, read the same way.
    run(write_video(QStringLiteral("held.avi"), {kLines[0], kLines[0], QString(), kLines[0]}),
        true);

    EXPECT_EQ(QString::fromUtf8(read_file(QStringLiteral("outText/held.txt"))),
              kLines[0] + "  [0:0:3]\n" + kLines[0] + "  [0:0:12]\n");
    EXPECT_EQ(standin.count(OcrStandin::accurate_path), 4u);
    EXPECT_EQ(standin.count(OcrStandin::general_path), 0u);
    EXPECT_EQ(pictures_read, 4);
    const QStringList log = log_lines();
    ASSERT_GE(log.size(), 5);
    EXPECT_EQ(log.mid(0, 5), (QStringList{kLines[0] + "  [0:0:3]", QString(), QString(),
                                          kLines[0] + "  [0:0:12]", QString()}));
}

// The reader on its own: what the stand-in answers for one picture.
TEST(OfflineReader, AnswersWithTheEnginesLinesOrAnInternalError) {
    const auto engine = OfflineOcr::shared();
    ASSERT_TRUE(engine->available()) << engine->unavailable_reason().toStdString();
    const cv::Mat crop = render_crop({{QStringLiteral("我们明天再见")}}, {1280, 80});
    const Recognition direct = engine->recognize(crop);
    ASSERT_TRUE(direct.ok);
    ASSERT_EQ(direct.lines.size(), 1u);

    const Answer read = offline_reader()(crop, {});
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.content_type, "application/json");
    EXPECT_EQ(read.fault, Answer::Fault::none);
    EXPECT_EQ(words_of(read.body), QStringList{direct.lines[0].text});
    EXPECT_EQ(words_of(read.body), QStringList{QStringLiteral("我们明天再见")});
    // The answer has the service's shape, so the web client reads it as it reads the service's.
    const Recognition as_client_reads =
        recognition_of_answer(QJsonDocument::fromJson(QByteArray::fromStdString(read.body)));
    ASSERT_TRUE(as_client_reads.ok);
    EXPECT_EQ(as_client_reads.lines.size(), 1u);

    const auto missing = std::make_shared<OfflineOcr>(
        OfflineOcrPaths{QStringLiteral("/nonexistent/libonnxruntime.so.1"), "/nonexistent"});
    ASSERT_FALSE(missing->available());
    for (const auto& unavailable :
         {std::shared_ptr<OcrEngine>(missing), std::shared_ptr<OcrEngine>()}) {
        const Answer failed = offline_reader(unavailable)(crop, {});
        EXPECT_EQ(failed.status, 200);
        EXPECT_EQ(failed.body, R"({"error_code":282000,"error_msg":"internal error"})");
    }
}

} // namespace
} // namespace tavrix::test

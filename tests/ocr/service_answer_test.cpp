/*
 * Feeds JSON bodies through recognition_of_answer() and checks the Recognition that comes back.
 * One test covers answers that can be read, their line order and confidences; the other runs a
 * table of bodies, some at or just past the size limits and some of a different shape. A reading
 * leaves failure and answer empty, while a failure leaves lines empty and carries a message with
 * the compact JSON. The tests share no state.
 */
#include "ocr/service_answer.h"

#include <QJsonDocument>
#include <QStringList>
#include <gtest/gtest.h>

namespace tavrix {
namespace {

Recognition of(const QString& body) {
    // The parse result is not checked here: malformed text gives a null document, so a typing slip
    // in a body shows up as a failed expectation in the caller.
    return recognition_of_answer(QJsonDocument::fromJson(body.toUtf8()));
}

QStringList texts(const Recognition& r) {
    QStringList lines;
    for (const RecognisedLine& line : r.lines)
        lines << line.text;
    return lines;
}

TEST(ServiceAnswer, LinesInTheAnswersOrderWithTheServicesConfidenceIfAny) {
    const Recognition read =
        of(QStringLiteral(R"({"words_result":[{"words":"第一行"},{"words":"line 2","probability":)"
                          R"({"average":0.25,"min":0.1}}],"words_result_num":2,"log_id":1})"));
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(texts(read), (QStringList{QStringLiteral("第一行"), QStringLiteral("line 2")}));
    // A line with no probability counts as 1.0. The second line gives both an average of 0.25 and
    // a min of 0.1, so the next check shows that the average is taken.
    EXPECT_DOUBLE_EQ(read.lines[0].confidence, 1.0);
    EXPECT_DOUBLE_EQ(read.lines[1].confidence, 0.25);
    EXPECT_TRUE(read.failure.isEmpty());
    EXPECT_TRUE(read.answer.isEmpty());

    // An empty list is a successful reading without lines, unlike a missing words_result, which
    // fails.
    const Recognition blank = of(QStringLiteral(R"({"words_result":[]})"));
    EXPECT_TRUE(blank.ok);
    EXPECT_TRUE(blank.lines.empty());

    // A probability out of range or of another type does not make a line more than sure.
    const Recognition odd =
        of(QStringLiteral(R"({"words_result":[{"words":"a","probability":{"average":7}},)"
                          R"({"words":"b","probability":{"average":"0.5"}}]})"));
    ASSERT_TRUE(odd.ok);
    EXPECT_DOUBLE_EQ(odd.lines[0].confidence, 1.0);
    EXPECT_DOUBLE_EQ(odd.lines[1].confidence, 1.0);
}

TEST(ServiceAnswer, AnswersOfAnotherShapeFailWithTheirCauseAndTheAnswerForTheDiagnostic) {
    const QString long_line(kMaxRecognisedLineLength + 1, QLatin1Char('x'));
    const QString longest(kMaxRecognisedLineLength, QLatin1Char('x'));
    QString many;
    // The bound is inclusive, so this makes kMaxRecognisedLines + 1 entries, one too many. Each
    // brings a trailing comma, and the last comma is chopped off below to keep the JSON valid.
    for (int i = 0; i <= kMaxRecognisedLines; ++i)
        many += QStringLiteral("{\"words\":\"a\"},");
    many.chop(1);
    QString most = many;
    // Cuts one entry together with the comma before it, leaving exactly kMaxRecognisedLines, which
    // must still be read.
    most.chop(QStringLiteral(",{\"words\":\"a\"}").size());
    struct {
        QString body;
        const char* problem; // "" : read
    } cases[] = {
        {QStringLiteral("{\"words_result\":[{\"words\":\"%1\"}]}").arg(long_line), "识别结果过长"},
        {QStringLiteral("{\"words_result\":[{\"words\":\"%1\"}]}").arg(longest), ""},
        {QStringLiteral("{\"words_result\":[%1]}").arg(many), "识别结果行数过多"},
        {QStringLiteral("{\"words_result\":[%1]}").arg(most), ""},
        {QStringLiteral("{\"error_code\":18,\"error_msg\":\"Open api qps request limit reached\"}"),
         "识别结果中没有words_result error_code 18 Open api qps request limit reached"},
        {QStringLiteral(
             R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})"),
         "识别结果中没有words_result error_code 110 Access token invalid or no longer valid"},
        {QStringLiteral("{\"error_code\":\"x\"}"), "识别结果中没有words_result error_code x"},
        {QStringLiteral("[1]"), "识别结果中没有words_result"},
        {QStringLiteral(R"([{"words":"a"}])"), "识别结果中没有words_result"},
        {QStringLiteral(R"({"words_result":{"words":"x"}})"), "识别结果中没有words_result"},
        {QStringLiteral(R"({"words_result":[{"words":"a"},"b"]})"), "识别结果中没有words_result"},
        {QStringLiteral(R"({"words_result":[{"words":1}]})"), "识别结果中没有words_result"},
        {QStringLiteral(R"({"words_result":[{"text":"a"}]})"), "识别结果中没有words_result"},
        {QStringLiteral("{\"words_result\":[{\"words\":\"好\"}]}"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.left(80).toStdString());
        const QJsonDocument answer = QJsonDocument::fromJson(c.body.toUtf8());
        // A body that does not parse would give a null document and test something other than the
        // shape it was written for.
        ASSERT_FALSE(answer.isNull());
        const Recognition r = recognition_of_answer(answer);
        // An empty problem string has the terminating zero as its first character, so ok is
        // expected exactly for those cases.
        EXPECT_EQ(r.ok, *c.problem == 0);
        EXPECT_EQ(r.failure, QString::fromUtf8(c.problem));
        if (r.ok) {
            EXPECT_TRUE(r.answer.isEmpty());
        } else {
            EXPECT_TRUE(r.lines.empty());
            // The diagnostic line shows the answer as the window has always shown it.
            EXPECT_EQ(r.answer, QString::fromUtf8(answer.toJson(QJsonDocument::Compact)));
        }
    }
}

} // namespace
} // namespace tavrix

#include "ocr/baiduorc.h"
#include "ocr/https_request.h"
#include "tools/ocr_standin/ocr_standin.h"

#include <QJsonArray>
#include <QJsonObject>
#include <atomic>
#include <cctype>
#include <chrono>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <thread>
#include <vector>

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using Answer = OcrStandin::Answer;
using Clock = std::chrono::steady_clock;

// Letters, digits and hyphens need no escaping in a query, so a test can compare the raw query
// string with these keys as they stand.
const char* const test_ak = "ak-Yq7Rw2";
const char* const test_sk = "sk-Pm4Kx9";

OcrStandin::Options standin_options(std::string ak = test_ak, std::string sk = test_sk) {
    OcrStandin::Options options;
    options.ak = std::move(ak);
    options.sk = std::move(sk);
    return options;
}

// cv::Mat takes rows before columns: this picture is 3 wide and 2 high, hence the cv::Size(3, 2)
// expected of the decoded image.
cv::Mat black_crop() {
    return cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(0));
}

// Noise compresses badly, which makes for a long JPEG and a long Base64 text. The upper bound of
// randu is exclusive, so the values run from 0 to 254.
cv::Mat noise_crop(int width, int height) {
    cv::Mat image(height, width, CV_8UC3);
    cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
    return image;
}

// The abort flag makes an illegal character fail the decoding and clear ok. By default Qt skips
// such characters, and malformed text would pass unnoticed.
std::vector<uchar> base64_to_bytes(const std::string& text, bool* ok) {
    const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(decoded);
    return std::vector<uchar>(decoded.decoded.begin(), decoded.decoded.end());
}

// The cast is needed because std::isalnum is undefined for negative values, which bytes above 127
// become where char is signed.
bool is_alnum(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Standard Base64 on one line: the 64 letters, then at most two "=".
bool is_base64_text(const std::string& text) {
    // The index of the last character before the padding. For "QQ==" it is 1, so 4 - 1 - 1 = 2
    // padding signs are counted; a text of "=" alone gives npos and is refused before the
    // subtraction is reached.
    const std::size_t end = text.find_last_not_of('=');
    if (text.empty() || end == std::string::npos || text.size() - end - 1 > 2)
        return false;
    for (std::size_t i = 0; i <= end; ++i)
        if (!is_alnum(text[i]) && text[i] != '+' && text[i] != '/')
            return false;
    return true;
}

// A form value that holds only letters, digits and the escapes of "+", "/" and "=".
bool is_escaped_base64(const std::string& value) {
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (is_alnum(value[i]))
            continue;
        // At the end of the text substr returns fewer than three characters, so a cut-off escape
        // such as "%2" matches none of the three and is refused. Lower-case hex digits are refused
        // as well.
        const std::string escape = value.substr(i, 3);
        if (escape != "%2B" && escape != "%2F" && escape != "%3D")
            return false;
        // Skips the two hex digits; the loop's own step passes the percent sign. In "%2F9j" the
        // index goes from 0 to 2 and then to 3, the "9".
        i += 2;
    }
    return !value.empty();
}

// Keeps the order of the lines, so comparing the lists checks the order as well as the words.
QStringList words_of(const Recognition& result) {
    QStringList lines;
    for (const RecognisedLine& line : result.lines)
        lines << line.text;
    return lines;
}

// A client aimed at a stand-in that trusts only the stand-in's certificate, with short limits so
// that a server which never answers costs little time.
class OcrClientTest : public testing::Test {
protected:
    explicit OcrClientTest(OcrStandin::Options options = standin_options())
        : standin(std::move(options)) {}

    void SetUp() override {
        qputenv("TAVRIX_OCR_HOST", QByteArray::fromStdString(standin.host()));
        qputenv("TAVRIX_OCR_CA_FILE", QByteArray::fromStdString(standin.ca_file()));
        // curl honours no_proxy, so a proxy configured on the machine does not get in between the
        // client and the local server.
        qputenv("no_proxy", "127.0.0.1,localhost");
        // The second limit covers the whole request; the tests with a silent server measure their
        // waiting time against its 1.5 seconds.
        set_https_limits({1000ms, 1500ms});
    }
    void TearDown() override {
        // The limits hold for the whole process, not for one client, so they are put back for the
        // tests that follow.
        set_https_limits({});
        qunsetenv("TAVRIX_OCR_HOST");
        qunsetenv("TAVRIX_OCR_CA_FILE");
    }

    // Everything that must never reach a diagnostic line.
    std::vector<std::string> secrets(const std::string& ak = test_ak,
                                     const std::string& sk = test_sk) const {
        return {ak,
                sk,
                standin.token(),
                standin.host(),
                "127.0.0.1",
                std::to_string(standin.port()),
                "/oauth",
                "https://"};
    }

    static void expect_one_clean_line(const std::string& out,
                                      const std::vector<std::string>& secrets) {
        // This has to come first: for an empty text size() - 1 wraps round to npos, which is also
        // what find returns, and the check for a single line would pass.
        ASSERT_FALSE(out.empty());
        // The first line break must be the last character, which proves both that the line is
        // ended and that no second one follows.
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
        // With position 0, rfind can match only at the very start, so this tests for the prefix.
        EXPECT_EQ(out.rfind("获取令牌失败! ", 0), 0u) << out;
        for (const std::string& secret : secrets)
            EXPECT_EQ(out.find(secret), std::string::npos) << "'" << secret << "' in: " << out;
    }

    OcrStandin standin;
};

// The constructor carries out the whole token exchange, so the token and the recorded request can
// be checked as soon as it returns. Success must leave standard output empty.
TEST_F(OcrClientTest, RightKeysGetTheTokenWithOneSilentGet) {
    testing::internal::CaptureStdout();
    Baiduorc bd(test_ak, test_sk);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_TRUE(bd.access_token.has_value());
    EXPECT_EQ(bd.access_token->toStdString(), standin.token());
    EXPECT_EQ(bd.AK, test_ak);
    EXPECT_FALSE(bd.MS);

    const auto requests = standin.requests();
    // An ASSERT rather than an EXPECT, since requests[0] must not be read from an empty list.
    ASSERT_EQ(requests.size(), 1u);
    const OcrStandin::Request& token = requests[0];
    EXPECT_EQ(token.method, "GET");
    EXPECT_EQ(token.path, OcrStandin::token_path);
    EXPECT_EQ(token.query, std::string("grant_type=client_credentials&client_id=") + test_ak +
                               "&client_secret=" + test_sk);
    EXPECT_TRUE(token.body.empty());
}

TEST_F(OcrClientTest, HostNameIsVerifiedByName) {
    // Replaces the host that SetUp chose but keeps the port. The token arrives only if the
    // certificate also covers the name localhost.
    qputenv("TAVRIX_OCR_HOST", QByteArray("localhost:") + QByteArray::number(standin.port()));
    Baiduorc bd(test_ak, test_sk);
    EXPECT_TRUE(bd.access_token.has_value());
}

// The name becomes the suffix of the test's name, where GoogleTest accepts no blanks or
// punctuation.
struct KeyCase {
    const char* name;
    std::string ak;
    std::string sk;
};
// GoogleTest finds this overload through the argument's namespace and prints the case's name
// instead of the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second testing::Test base.
class WrongKeysTest : public OcrClientTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(WrongKeysTest, NoTokenNoLineAndNoRecognitionIsSent) {
    testing::internal::CaptureStdout();
    Baiduorc bd(QString::fromStdString(GetParam().ak), QString::fromStdString(GetParam().sk));
    const Recognition result = bd.recognize(black_crop());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    EXPECT_FALSE(bd.access_token.has_value());
    EXPECT_FALSE(result.ok);
    // One token request and nothing else in total: recognize finds no token, fails locally and
    // does not ask for a token again.
    EXPECT_EQ(standin.count(OcrStandin::token_path), 1u);
    EXPECT_EQ(standin.requests().size(), 1u);
}

// The empty pair must also produce one token request, so the client leaves the judgement of its
// keys to the server. The swapped pair shows that each key has to arrive under its own parameter.
INSTANTIATE_TEST_SUITE_P(Keys, WrongKeysTest,
                         testing::Values(KeyCase{"WrongAk", "ak-other", test_sk},
                                         KeyCase{"WrongSk", test_ak, "sk-other"},
                                         KeyCase{"Empty", "", ""},
                                         KeyCase{"SwappedKeys", test_sk, test_ak}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TokenFaultCase {
    const char* name;
    Answer answer;
    bool diagnostic; // a status of 400 or more is silent, any other failure writes one line
};
void PrintTo(const TokenFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class TokenFaultTest : public OcrClientTest, public testing::WithParamInterface<TokenFaultCase> {};

// The answer is queued before the client is made, because the constructor's request is the one
// that consumes it.
TEST_P(TokenFaultTest, LeavesTheClientWithoutToken) {
    standin.push_token_answer(GetParam().answer);
    testing::internal::CaptureStdout();
    Baiduorc bd(test_ak, test_sk);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(bd.access_token.has_value());
    if (GetParam().diagnostic)
        expect_one_clean_line(out, secrets());
    else
        EXPECT_EQ(out, "");
    EXPECT_FALSE(bd.recognize(black_crop()).ok);
    // Still the single token request: a failed fetch is not repeated by a later recognition. This
    // holds for the dropped connection too, which was a fresh one and so is not retried by curl.
    EXPECT_EQ(standin.requests().size(), 1u);
}

// The three answers with an error status are silent; the other six write a line. A numeric token
// is not converted to text, and a token inside an array is not looked for.
INSTANTIATE_TEST_SUITE_P(
    Answers, TokenFaultTest,
    testing::Values(
        TokenFaultCase{"Status401Json", Answer::json(401, R"({"error":"invalid_client"})"), false},
        TokenFaultCase{"Status500NotJson", Answer::not_json(500), false},
        // A token-like answer with an error status still gives no token.
        TokenFaultCase{"Status400WithToken", Answer::json(400, R"({"access_token":"t"})"), false},
        TokenFaultCase{"NotJson", Answer::not_json(200), true},
        TokenFaultCase{"EmptyBody", Answer::json(200, ""), true},
        TokenFaultCase{"NoTokenMember", Answer::json(200, R"({"expires_in":2592000})"), true},
        TokenFaultCase{"TokenNotText", Answer::json(200, R"({"access_token":12345})"), true},
        TokenFaultCase{"JsonArray", Answer::json(200, R"([{"access_token":"t"}])"), true},
        TokenFaultCase{"DroppedConnection", Answer::drop(), true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two fields are varied separately so that each case breaks one condition of the handshake:
// whether the certificate is trusted, or whether it covers the host that is asked.
struct CertificateCase {
    const char* name;
    std::vector<std::string> names; // the stand-in certificate's subjectAltName
    bool trust_standin;             // TAVRIX_OCR_CA_FILE names the stand-in's certificate
};
void PrintTo(const CertificateCase& c, std::ostream* os) {
    *os << c.name;
}

class CertificateTest : public testing::TestWithParam<CertificateCase> {};

TEST_P(CertificateTest, UntrustedServerGetsNoRequest) {
    OcrStandin::Options options = standin_options();
    options.names = GetParam().names;
    OcrStandin standin(options);
    qputenv("TAVRIX_OCR_HOST", QByteArray::fromStdString(standin.host()));
    // With the variable set, the certificate is trusted and the handshake fails on the host name
    // alone. Without it, the names match and the missing trust is what fails.
    if (GetParam().trust_standin)
        qputenv("TAVRIX_OCR_CA_FILE", QByteArray::fromStdString(standin.ca_file()));
    else
        qunsetenv("TAVRIX_OCR_CA_FILE");

    testing::internal::CaptureStdout();
    Baiduorc bd(test_ak, test_sk);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(bd.access_token.has_value());
    // The handshake fails before the server sees any request.
    EXPECT_EQ(standin.requests().size(), 0u);
    ASSERT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.rfind("获取令牌失败! ", 0), 0u) << out;
    for (const std::string& secret :
         {std::string(test_ak), std::string(test_sk), standin.host(), std::string("127.0.0.1")})
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
    qunsetenv("TAVRIX_OCR_HOST");
    qunsetenv("TAVRIX_OCR_CA_FILE");
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificateTest,
    testing::Values(CertificateCase{"NotInTheSystemList", {"IP:127.0.0.1", "DNS:localhost"}, false},
                    CertificateCase{"TrustedButForAnotherHost", {"DNS:aip.example.invalid"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Both paths are kept so that a test can show the right one was called and the other left alone.
struct EndpointCase {
    const char* name;
    bool ms;
    const char* used;
    const char* unused;
};
void PrintTo(const EndpointCase& c, std::ostream* os) {
    *os << c.name;
}

class EndpointTest : public OcrClientTest, public testing::WithParamInterface<EndpointCase> {};

TEST_P(EndpointTest, PathIsChosenWhenTheClientIsMade) {
    // Recognition answers have a queue of their own, so the token request made by the constructor
    // does not use this one up.
    standin.push_answer(Answer::words({"第一行", "second line"}));
    Baiduorc bd(test_ak, test_sk, GetParam().ms);
    ASSERT_TRUE(bd.access_token.has_value());
    EXPECT_EQ(bd.MS, GetParam().ms);

    const Recognition result = bd.recognize(black_crop());
    ASSERT_TRUE(result.ok) << result.failure.toStdString();
    EXPECT_EQ(words_of(result), QStringList({"第一行", "second line"}));

    EXPECT_EQ(standin.count(GetParam().used), 1u);
    EXPECT_EQ(standin.count(GetParam().unused), 0u);
    // The token request is recorded first, so the last entry is the recognition. Its token travels
    // in the query, while the image goes in the body.
    const OcrStandin::Request post = standin.requests().back();
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.query, "access_token=" + standin.token());
}

INSTANTIATE_TEST_SUITE_P(Endpoints, EndpointTest,
                         testing::Values(EndpointCase{"Standard", false, OcrStandin::general_path,
                                                      OcrStandin::accurate_path},
                                         EndpointCase{"HighAccuracy", true,
                                                      OcrStandin::accurate_path,
                                                      OcrStandin::general_path}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OcrClientTest, FormBodyCarriesThePercentEncodedJpeg) {
    cv::Size seen;
    standin.set_reader([&seen](const cv::Mat& image, const OcrStandin::Request&) {
        seen = image.size();
        return Answer::words({"黑"});
    });
    Baiduorc bd(test_ak, test_sk);
    const Recognition result = bd.recognize(black_crop());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(words_of(result), QStringList({"黑"}));
    EXPECT_EQ(seen, cv::Size(3, 2));

    const OcrStandin::Request post = standin.requests().back();
    // A JPEG starts with the bytes FF D8 FF, which are "/9j/" in Base64 and "%2F9j%2F" once the
    // slashes are escaped.
    EXPECT_EQ(post.body.rfind("image=%2F9j%2F", 0), 0u) << post.body.substr(0, 40);
    // Only "image=" itself may hold a raw "=", and Base64's "+" and "/" must be escaped.
    EXPECT_EQ(post.body.find_first_of("+/=&", 6), std::string::npos);
    EXPECT_TRUE(is_escaped_base64(post.body.substr(6)));

    const auto form = post.form();
    ASSERT_EQ(form.size(), 1u);
    // Undoing the escapes must give back exactly the text that img_np_to_base64 makes, so nothing
    // is lost or added on the way.
    EXPECT_EQ(form.begin()->second, img_np_to_base64(black_crop()).toStdString());
    bool ok = false;
    const std::vector<uchar> jpeg = base64_to_bytes(form.begin()->second, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(cv::imdecode(jpeg, cv::IMREAD_UNCHANGED).size(), cv::Size(3, 2));

    ASSERT_EQ(post.header("content-type"),
              std::vector<std::string>{"application/x-www-form-urlencoded"});
    // Sent by the client under this exact name, not added by the HTTP library.
    int exact = 0;
    // The comparison is case-sensitive and adds one for each match: "Content-Type" would leave the
    // count at 0, and a repeated header would bring it to 2.
    for (const auto& [name, value] : post.headers)
        exact += name == "content-type";
    EXPECT_EQ(exact, 1);
}

TEST_F(OcrClientTest, AsksForEachLinesConfidenceOnlyWhenTold) {
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    const std::string answer = R"({"words_result":[{"words":"有把握","probability":)"
                               R"({"average":0.875,"min":0.5,"variance":0.01}}]})";
    // Sets the answer for requests that find nothing queued, so both recognitions below get the
    // same one and only the client's flag differs.
    standin.set_default_answer(Answer::json(200, answer));
    ASSERT_TRUE(bd.recognize(black_crop()).ok);
    // With the flag off the field is missing altogether, not sent as "false".
    EXPECT_EQ(standin.requests().back().form().count("probability"), 0u);

    // The flag is consulted at each request, so it can be switched on a client that is already in
    // use.
    bd.with_probability = true;
    const Recognition read = bd.recognize(black_crop());
    ASSERT_TRUE(read.ok);
    ASSERT_EQ(read.lines.size(), 1u);
    // The confidence is the average, not the 0.5 given as the minimum.
    EXPECT_DOUBLE_EQ(read.lines[0].confidence, 0.875);
    const auto form = standin.requests().back().form();
    EXPECT_EQ(form.size(), 2u);
    ASSERT_EQ(form.count("probability"), 1u);
    EXPECT_EQ(form.find("probability")->second, "true");
    EXPECT_EQ(form.find("image")->second, img_np_to_base64(black_crop()).toStdString());
}

// Each picture goes through the encoder alone, so these cases need neither a server nor a token.
struct EncodeCase {
    const char* name;
    cv::Mat image;
};
void PrintTo(const EncodeCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodeTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTest, Base64OfTheDefaultJpegRoundTrips) {
    const cv::Mat& image = GetParam().image;
    const QString text = img_np_to_base64(image);
    EXPECT_TRUE(is_base64_text(text.toStdString()));
    // Padded Base64 comes in groups of four characters, so a remainder would mean missing padding.
    EXPECT_EQ(text.size() % 4, 0);
    EXPECT_TRUE(text.startsWith("/9j/"));

    bool ok = false;
    const std::vector<uchar> jpeg = base64_to_bytes(text.toStdString(), &ok);
    ASSERT_TRUE(ok);
    std::vector<uchar> expected;
    // 95 is OpenCV's own default JPEG quality. The bytes are compared one by one, so a client that
    // encoded with another quality would fail here.
    ASSERT_TRUE(cv::imencode(".jpg", image, expected, {cv::IMWRITE_JPEG_QUALITY, 95}));
    EXPECT_EQ(jpeg, expected);
    // JPEG is lossy, so only the size and the number of channels are compared, not the pixels.
    // IMREAD_UNCHANGED keeps the grey picture at one channel instead of widening it to three.
    const cv::Mat decoded = cv::imdecode(jpeg, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(decoded.size(), image.size());
    EXPECT_EQ(decoded.channels(), image.channels());
}

INSTANTIATE_TEST_SUITE_P(
    Images, EncodeTest,
    testing::Values(EncodeCase{"BlackThreeByTwo", black_crop()},
                    EncodeCase{"OnePixel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(255, 0, 0))},
                    EncodeCase{"WideBand", noise_crop(1280, 90)},
                    EncodeCase{"Grey", cv::Mat(7, 5, CV_8UC1, cv::Scalar(128))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OcrClientTest, EmptyCropSendsNothing) {
    EXPECT_EQ(img_np_to_base64(cv::Mat()), "");
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    EXPECT_FALSE(bd.recognize(cv::Mat()).ok);
    // A crop with a width but no rows holds no pixels either and counts as empty. In both cases
    // the client fails before it sends anything.
    EXPECT_FALSE(bd.recognize(cv::Mat(0, 1280, CV_8UC3)).ok);
    EXPECT_EQ(standin.count(OcrStandin::general_path), 0u);
}

// result speaks of the decoded body, not of recognised words: an error report sent with status 200
// still counts as true.
struct AnswerCase {
    const char* name;
    Answer answer;
    bool result; // whether get_text hands back the decoded body
    // The client reuses the token request's connection; when that one dies without an answer,
    // curl sends the request once more on a fresh connection.
    std::size_t attempts = 1;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RecognitionAnswerTest : public OcrClientTest,
                              public testing::WithParamInterface<AnswerCase> {};

TEST_F(OcrClientTest, SaysWhyARecognitionGaveNothing) {
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    // An empty reason marks the case that must succeed: a list without any words is a valid
    // result, not a failure.
    const std::pair<Answer, std::string> cases[] = {
        {Answer::json(500, R"({"error":"busy"})"), "HTTP 500"},
        {Answer::not_json(), "应答不是JSON"},
        {Answer::json(200, R"({"words_result":[]})"), ""},
    };
    for (const auto& [answer, reason] : cases) {
        standin.push_answer(answer);
        const Recognition result = bd.recognize(black_crop());
        EXPECT_EQ(result.ok, reason.empty()) << reason;
        // For status 500 the expected start is "没有识别结果 HTTP 500". Only as many characters as this
        // text has are compared, so the message may go on with details.
        const QString told = reason.empty()
                                 ? QString()
                                 : QStringLiteral("没有识别结果 ") + QString::fromStdString(reason);
        EXPECT_EQ(result.failure.left(told.size()), told);
        // last_failure holds the bare reason, without the words that recognize puts in front of
        // it.
        EXPECT_EQ(bd.last_failure().left(int(QString::fromStdString(reason).size())),
                  QString::fromStdString(reason));
        EXPECT_FALSE(result.failure.contains(QString::fromStdString(standin.token())));
        // No answer came that the diagnostic line could show.
        EXPECT_TRUE(result.answer.isEmpty());
    }
    // One drop for the reused connection and one for curl's retry. With a single one queued, the
    // retry would get the default answer and the recognition would succeed.
    standin.push_answer(Answer::drop());
    standin.push_answer(Answer::drop());
    const Recognition dropped = bd.recognize(black_crop());
    EXPECT_FALSE(dropped.ok);
    EXPECT_TRUE(dropped.failure.startsWith(QStringLiteral("没有识别结果 curl ")));
    EXPECT_FALSE(dropped.failure.contains(QStringLiteral("127.0.0.1")));

    // An error report of the service is named by its code, and kept whole for the diagnostic.
    const std::string quota =
        R"({"error_code":17,"error_msg":"Open api daily request limit reached"})";
    standin.push_answer(Answer::json(200, quota));
    const Recognition refused = bd.recognize(black_crop());
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.failure, QStringLiteral("识别结果中没有words_result error_code 17 Open api "
                                              "daily request limit reached"));
    EXPECT_EQ(refused.answer.toStdString(), quota);

    // The wrong secret key leaves this client without a token, and the failure names that cause
    // instead of an HTTP status.
    Baiduorc without_token(test_ak, QStringLiteral("wrong"));
    const Recognition tokenless = without_token.recognize(black_crop());
    EXPECT_FALSE(tokenless.ok);
    EXPECT_EQ(tokenless.failure, QStringLiteral("没有识别结果 没有访问令牌"));
}

TEST_F(OcrClientTest, RequestsShareOneConnection) {
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    ASSERT_TRUE(bd.recognize(black_crop()).ok);
    ASSERT_TRUE(bd.recognize(black_crop()).ok);
    Baiduorc next(test_ak, test_sk);
    const auto requests = standin.requests();
    // Token, two recognitions, and the second client's token. An equal remote port on all four
    // means a single TCP connection, which is thus shared between clients and not tied to one
    // object.
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& r : requests)
        EXPECT_EQ(r.remote_port, requests.front().remote_port) << r.path;
}

TEST_P(RecognitionAnswerTest, OnlyJsonBelowStatus400IsHandedBack) {
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    // One answer for each expected attempt, so that a retry meets the same fault and not the
    // default answer.
    for (std::size_t i = 0; i < GetParam().attempts; ++i)
        standin.push_answer(GetParam().answer);

    testing::internal::CaptureStdout();
    const Baiduorc::Answer result = bd.get_text(img_np_to_base64(black_crop()));
    // The caller writes the line for a failed recognition.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(standin.count(OcrStandin::general_path), GetParam().attempts);
    ASSERT_EQ(result.has_value(), GetParam().result);
    // Qt writes compact JSON with the keys in sorted order, so the bodies of the successful cases
    // must be written without blanks and with sorted keys, as "log_id" before "words_result".
    if (result)
        EXPECT_EQ(result->toJson(QJsonDocument::Compact).toStdString(), GetParam().answer.body);
}

// The 300 ms delay stays well below the 1.5 second limit. The Status400 case carries proper words,
// which shows that the status alone is enough to discard a body.
INSTANTIATE_TEST_SUITE_P(
    Answers, RecognitionAnswerTest,
    testing::Values(
        AnswerCase{"Words", Answer::json(200, R"({"log_id":7,"words_result":[{"words":"a"}]})"),
                   true},
        // An error report is handed over whole; the caller sees no "words_result".
        AnswerCase{"ServiceError",
                   Answer::json(200, R"({"error_code":17,"error_msg":"Open api daily request )"
                                     R"(limit reached"})"),
                   true},
        AnswerCase{"SlowButInTime", Answer::json(200, R"({"words_result":[]})").after(300ms), true},
        AnswerCase{"Status400", Answer::json(400, R"({"words_result":[{"words":"a"}]})"), false},
        AnswerCase{"Status500", Answer::json(500, R"({"error_code":282000})"), false},
        AnswerCase{"NotJson", Answer::not_json(200), false},
        AnswerCase{"EmptyBody", Answer::json(200, ""), false},
        AnswerCase{"DroppedConnection", Answer::drop(), false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OcrClientTest, ServerThatNeverAnswersTheTokenRequestIsGivenUp) {
    standin.push_token_answer(Answer::hold());
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    Baiduorc bd(test_ak, test_sk);
    const auto elapsed = Clock::now() - start;
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_FALSE(bd.access_token.has_value());
    // The lower bound proves that the client waited for its 1.5 second limit and did not fail
    // early, with 100 ms of slack for the clocks. The upper bound leaves room for a slow machine.
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 4s);
    expect_one_clean_line(out, secrets());
}

TEST_F(OcrClientTest, ServerThatNeverAnswersARecognitionIsGivenUp) {
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    // Queued once, so only the next recognition hangs; the one at the end of the test gets the
    // default answer again.
    standin.push_answer(Answer::hold());
    const auto start = Clock::now();
    const Recognition result = bd.recognize(black_crop());
    const auto elapsed = Clock::now() - start;

    EXPECT_FALSE(result.ok);
    EXPECT_GE(elapsed, 1400ms);
    EXPECT_LT(elapsed, 4s);
    // The next recognition is not held up by the one that was given up.
    EXPECT_TRUE(bd.recognize(black_crop()).ok);
}

TEST_F(OcrClientTest, ARecognitionNoLongerWantedIsGivenUpSoon) {
    // The total limit is raised to 20 seconds so that a return within 2.5 seconds can only be due
    // to the stop flag, not to the timeout.
    set_https_limits({1000ms, 20s});
    Baiduorc bd(test_ak, test_sk);
    ASSERT_TRUE(bd.access_token.has_value());
    standin.push_answer(Answer::hold());
    std::atomic<bool> stop{false};
    // recognize_or_stop blocks this thread, so a second one has to raise the flag while the
    // request is waiting.
    std::thread asker([&stop] {
        std::this_thread::sleep_for(300ms);
        stop = true;
    });
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const Recognition result = bd.recognize_or_stop(black_crop(), stop);
    const auto elapsed = Clock::now() - start;
    // The time is taken before the join, so it measures the client alone. The thread must be
    // joined before it goes out of scope, or the program is terminated.
    asker.join();

    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failure, QStringLiteral("没有识别结果 请求已取消"));
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 2500ms);
    // Stopping one request leaves the client as it was.
    stop = false;
    EXPECT_TRUE(bd.recognize_or_stop(black_crop(), stop).ok);
    EXPECT_TRUE(bd.recognize(black_crop()).ok);
}

// Reads the limits without setting them, so it also relies on earlier tests having put the
// defaults back.
TEST(OcrClientLimits, DefaultsAreTenAndThirtySeconds) {
    EXPECT_EQ(https_limits().connect, 10s);
    EXPECT_EQ(https_limits().total, 30s);
}

struct QueryCharKeyCase {
    const char* name;
    std::string ak;
    std::string sk;
    std::string token;
};
void PrintTo(const QueryCharKeyCase& c, std::ostream* os) {
    *os << c.name;
}

class QueryCharKeyTest : public testing::TestWithParam<QueryCharKeyCase> {};

// Keys and tokens are escaped in the query, so that every character reaches the server.
TEST_P(QueryCharKeyTest, KeysAndTokenArriveIntact) {
    OcrStandin::Options options = standin_options(GetParam().ak, GetParam().sk);
    options.token = GetParam().token;
    OcrStandin standin(options);
    qputenv("TAVRIX_OCR_HOST", QByteArray::fromStdString(standin.host()));
    qputenv("TAVRIX_OCR_CA_FILE", QByteArray::fromStdString(standin.ca_file()));

    testing::internal::CaptureStdout();
    Baiduorc bd(QString::fromStdString(GetParam().ak), QString::fromStdString(GetParam().sk));
    const Recognition result = bd.recognize(black_crop());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    ASSERT_TRUE(bd.access_token.has_value());
    EXPECT_EQ(bd.access_token->toStdString(), GetParam().token);
    EXPECT_EQ(bd.AK.toStdString(), GetParam().ak);
    const auto requests = standin.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The counts reveal a missing escape. With "a&b" and "c&client_secret=x" sent raw, the server
    // would see five parameters: grant_type, client_id, b and client_secret twice.
    EXPECT_EQ(requests[0].params.size(), 3u);
    EXPECT_EQ(requests[0].param("client_id"), std::vector<std::string>{GetParam().ak});
    EXPECT_EQ(requests[0].param("client_secret"), std::vector<std::string>{GetParam().sk});
    EXPECT_EQ(requests[1].params.size(), 1u);
    // param returns all values under a name, so comparing with a list of one also rules out a
    // repeated parameter.
    EXPECT_EQ(requests[1].param("access_token"), std::vector<std::string>{GetParam().token});
    // The stand-in answers an unknown token with an error instead of "words_result".
    EXPECT_TRUE(result.ok) << result.failure.toStdString();
    qunsetenv("TAVRIX_OCR_HOST");
    qunsetenv("TAVRIX_OCR_CA_FILE");
}

// Each case breaks differently if sent raw: "#" starts a fragment, so "tok#en" would arrive as
// "tok"; "+" may be read as a blank; "%41" would be decoded to "A". The non-ASCII case checks that
// keys and token survive as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Keys, QueryCharKeyTest,
    testing::Values(QueryCharKeyCase{"Ampersand", "a&b", "c&client_secret=x", "t&oken"},
                    QueryCharKeyCase{"Hash", "ak#1", "#sk", "tok#en"},
                    QueryCharKeyCase{"Blanks", "ak with blanks", " sk ", "to ken"},
                    QueryCharKeyCase{"PlusSlashEquals", "a+b/c=", "%41%2", "24.a+b/c=="},
                    QueryCharKeyCase{"NonAscii", "密钥ä", "秘密", "令牌"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tavrix

#include "tools/ocr_standin/ocr_standin.h"

#include "self_signed.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <httplib.h>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>

namespace tavrix {

namespace {

// Gives 0 to 15, or -1 for any other character, which callers have to rule out before computing
// with it.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Form and query decoding: "%XX" is a byte, "+" a blank; a broken escape stays as it is.
std::string percent_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            // This also hits base64 posted without escaping: its "+" has to arrive as "%2B", or
            // the blank makes the strict decoding of the picture fail.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
                   hex_digit(text[i + 2]) >= 0) {
            // "%E5" gives 14 * 16 + 5 = 229, one byte; a UTF-8 character is put together from
            // several such escapes. Two characters are skipped here and the third by the loop.
            out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Splits before decoding, so an escaped "&" or "=" stays inside its name or value. Repeated names
// are all kept, and only the first "=" separates: "a=1&&b&a=2=3" gives a "1", b "" and a "2=3".
std::multimap<std::string, std::string> parse_pairs(const std::string& text) {
    std::multimap<std::string, std::string> pairs;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('&', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const std::size_t eq = item.find('=');
            if (eq == std::string::npos)
                pairs.emplace(percent_decode(item), "");
            else
                pairs.emplace(percent_decode(item.substr(0, eq)),
                              percent_decode(item.substr(eq + 1)));
        }
        // When no "&" is left, end is the size, and this step goes one past it, which ends the
        // loop. An empty text takes one pass and adds nothing.
        start = end + 1;
    }
    return pairs;
}

// Gives all values of a name in the order they were sent, so callers can refuse a repeated
// parameter by asking for exactly one.
std::vector<std::string> values(const std::multimap<std::string, std::string>& pairs,
                                const std::string& name) {
    std::vector<std::string> found;
    auto range = pairs.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        found.push_back(it->second);
    return found;
}

// HTTP header names ignore case. The sizes are compared first because std::equal reads as many
// characters of b as a has; the casts are needed because std::tolower is undefined for negative
// values.
bool same_text_blind_to_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Each part has a fixed width, so a token is always 70 characters long: the larger sum stays
// within 1700000000 to 1799999999, ten digits, and the last one within 10000000 to 99999998, eight
// digits.
std::string random_token() {
    std::random_device device;
    std::mt19937_64 random(device());
    const char* digits = "0123456789abcdef";
    std::string token = "24.";
    for (int i = 0; i < 32; ++i)
        token += digits[random() % 16];
    token += ".2592000." + std::to_string(1700000000 + random() % 100000000) + ".282335-" +
             std::to_string(10000000 + random() % 89999999);
    return token;
}

std::string to_json(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// These errors go out with status 200, so a client can tell them from a result only by the body.
OcrStandin::Answer error_answer(int code, const char* message) {
    return OcrStandin::Answer::json(200, to_json({{"error_code", code}, {"error_msg", message}}));
}

} // namespace

// Looks at the query string only; what was posted in the body comes from form().
std::vector<std::string> OcrStandin::Request::param(const std::string& name) const {
    return values(params, name);
}

std::vector<std::string> OcrStandin::Request::header(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& [key, value] : headers)
        if (same_text_blind_to_case(key, name))
            found.push_back(value);
    return found;
}

// Parses the body anew on each call, whatever content type the request named.
std::multimap<std::string, std::string> OcrStandin::Request::form() const {
    return parse_pairs(body);
}

// The counter is shared by the whole process and atomic, as answers may be built on several
// threads; the first id given out is 1000001. The id is fixed when the answer is built, so a
// default answer sent ten times carries the same one ten times.
OcrStandin::Answer OcrStandin::Answer::words(const std::vector<std::string>& lines) {
    static std::atomic<qint64> log_id{1000000};
    QJsonArray result;
    for (const std::string& line : lines)
        result.append(QJsonObject{{"words", QString::fromStdString(line)}});
    return json(200, to_json({{"words_result", result},
                              {"words_result_num", static_cast<int>(lines.size())},
                              {"log_id", QJsonValue(++log_id)}}));
}

OcrStandin::Answer OcrStandin::Answer::json(int status, std::string body) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// The page text stays the same for any status passed in.
OcrStandin::Answer OcrStandin::Answer::not_json(int status) {
    Answer answer;
    answer.status = status;
    answer.body = "<html><body>502 Bad Gateway</body></html>";
    answer.content_type = "text/html";
    return answer;
}

// Carries no reply: send() keeps the connection open until the server stops, then cuts it.
OcrStandin::Answer OcrStandin::Answer::hold() {
    Answer answer;
    answer.fault = Fault::hold;
    return answer;
}

// Carries no reply: send() cuts the connection, at once unless a delay was added.
OcrStandin::Answer OcrStandin::Answer::drop() {
    Answer answer;
    answer.fault = Fault::drop;
    return answer;
}

// Has to list the same names as the comparisons in named_fault() below.
const char* const OcrStandin::Answer::fault_names =
    "500, not-json, drop, hold, quota, qps, token, huge";

// Names have to match exactly; anything else gives nullopt, which leaves the error message to the
// caller.
std::optional<OcrStandin::Answer> OcrStandin::Answer::named_fault(const std::string& name) {
    if (name == "500")
        return json(500, R"({"error":"internal error"})");
    if (name == "not-json")
        return not_json();
    if (name == "drop")
        return drop();
    if (name == "hold")
        return hold();
    if (name == "quota")
        return json(200, R"({"error_code":17,"error_msg":"Open api daily request limit reached"})");
    if (name == "qps")
        return json(200, R"({"error_code":18,"error_msg":"Open api qps request limit reached"})");
    if (name == "token")
        return json(200,
                    R"({"error_code":110,"error_msg":"Access token invalid or no longer valid"})");
    // 20 << 20 is 20,971,520 letters, held in memory by every copy of this answer.
    if (name == "huge") {
        // Valid JSON of one enormous line, as a broken or hostile service might send.
        return json(200, R"({"words_result":[{"words":")" + std::string(20 << 20, 'x') +
                             R"("}],"words_result_num":1})");
    }
    return std::nullopt;
}

// Works on a copy, so one answer can be reused with different delays. The delay also comes before
// a hold or a drop.
OcrStandin::Answer OcrStandin::Answer::after(std::chrono::milliseconds wait) const {
    Answer answer = *this;
    answer.delay = wait;
    return answer;
}

// Lives on the heap for as long as the OcrStandin, so the handlers can keep a reference to it. The
// options, ca_file and port are settled before the thread starts and are read without the lock
// afterwards.
struct OcrStandin::Impl {
    Options options;
    // Removes the folder, and with it the certificate file, when the object goes.
    QTemporaryDir dir;
    std::string ca_file;
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread thread;

    // Guards the fields from stopping to reader. It is not recursive: code holding it must not
    // call handle(), send(), sleep() or the answer methods.
    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<Request> requests;
    // Each scripted answer serves one request, the oldest first.
    std::deque<Answer> token_answers;
    std::deque<Answer> answers;
    Answer default_answer = Answer::words({"测试字幕"});
    Reader reader;

    void handle(const httplib::Request& in, httplib::Response& out);
    Answer answer_token(const Request& request);
    Answer answer_recognition(const Request& request);
    void send(const Answer& answer, const httplib::Request& in, httplib::Response& out);

    // Waits for `wait` (forever when nullopt) or until the server stops; true when stopping.
    bool sleep(std::optional<std::chrono::milliseconds> wait) {
        // The condition is checked before waiting too, so a call made after the stop returns at
        // once, and a stray wake-up does not end the wait. While waiting the mutex is free, so
        // other requests go on.
        std::unique_lock<std::mutex> lock(mutex);
        if (wait)
            return wake.wait_for(lock, *wait, [this] { return stopping; });
        wake.wait(lock, [this] { return stopping; });
        return true;
    }
};

// Runs on the server's worker threads, several at a time when requests overlap.
void OcrStandin::Impl::handle(const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.remote_port = in.remote_port;
    request.path = in.path;
    // The raw query is cut from the target and parsed here, so that query and form follow the same
    // decoding rules; for "/x?a=1" it is "a=1".
    const std::size_t mark = in.target.find('?');
    if (mark != std::string::npos)
        request.query = in.target.substr(mark + 1);
    request.params = parse_pairs(request.query);
    for (const auto& [name, value] : in.headers)
        request.headers.emplace_back(name, value);
    request.body = in.body;
    {
        // Recorded before any answer is chosen, so held and dropped requests show up in requests()
        // too. The block ends the lock here because the answer methods and sleep() take the same
        // mutex.
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(request);
    }

    // The token path takes any method the server routes here; the recognition paths take POST
    // only.
    if (request.path == token_path) {
        send(answer_token(request), in, out);
    } else if (request.path == general_path || request.path == accurate_path) {
        if (request.method == "POST")
            send(answer_recognition(request), in, out);
        else
            send(Answer::json(405, to_json({{"error", "method not allowed"}})), in, out);
    } else {
        send(Answer::json(404, to_json({{"error", "not found"}})), in, out);
    }
}

// A scripted answer goes first, before any credentials are looked at. Otherwise the grant type, id
// and secret must each appear exactly once in the query; the same token is handed out every time,
// so a new request does not void an earlier one.
OcrStandin::Answer OcrStandin::Impl::answer_token(const Request& request) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!token_answers.empty()) {
            Answer scripted = token_answers.front();
            token_answers.pop_front();
            return scripted;
        }
    }
    const auto grant = request.param("grant_type");
    const auto id = request.param("client_id");
    const auto secret = request.param("client_secret");
    if (grant.size() != 1 || grant[0] != "client_credentials")
        return Answer::json(400, to_json({{"error", "unsupported_grant_type"},
                                          {"error_description", "unsupported grant type"}}));
    if (id.size() != 1 || secret.size() != 1 || id[0] != options.ak || secret[0] != options.sk)
        return Answer::json(401, to_json({{"error", "invalid_client"},
                                          {"error_description", "unknown client id"}}));
    return Answer::json(200, to_json({{"access_token", QString::fromStdString(options.token)},
                                      {"expires_in", 2592000}}));
}

// Checks the token, then the picture, and only then takes a scripted answer, unlike
// answer_token(). A request refused by the checks leaves the queue as it was, so a scripted
// failure waits for the next valid recognition.
OcrStandin::Answer OcrStandin::Impl::answer_recognition(const Request& request) {
    const auto token = request.param("access_token");
    if (token.size() != 1 || token[0] != options.token)
        return error_answer(110, "Access token invalid or no longer valid");
    const auto images = values(request.form(), "image");
    if (images.size() != 1 || images[0].empty())
        return error_answer(216101, "param image not exist");
    const QByteArray base64 = QByteArray::fromStdString(images[0]);
    const auto decoded =
        QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    cv::Mat image;
    // One character outside the base64 alphabet fails the whole decoding; the image then stays
    // empty and gets the same error as bytes that are no picture.
    if (decoded) {
        const std::vector<uchar> bytes(decoded.decoded.begin(), decoded.decoded.end());
        image = cv::imdecode(bytes, cv::IMREAD_COLOR);
    }
    if (image.empty())
        return error_answer(216201, "image format error");

    // The reader is copied under the lock and called after its release: reading can take long and
    // would hold up every other request, and set_reader() may replace it meanwhile. It may run on
    // several threads at once.
    Reader read;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!answers.empty()) {
            Answer scripted = answers.front();
            answers.pop_front();
            return scripted;
        }
        if (!reader)
            return default_answer;
        read = reader;
    }
    return read(image, request);
}

// The delay runs first, then a hold, then the reply. If the server stops during either wait, the
// connection is cut, even for an answer without a fault.
void OcrStandin::Impl::send(const Answer& answer, const httplib::Request& in,
                            httplib::Response& out) {
    bool stopped = false;
    if (answer.delay.count() > 0)
        stopped = sleep(answer.delay);
    // Without a time limit this returns only when the server stops, so a held request never gets
    // as far as a reply.
    if (!stopped && answer.fault == Answer::Fault::hold)
        stopped = sleep(std::nullopt);
    if (stopped || answer.fault != Answer::Fault::none) {
        // Shutting the socket down makes the server's own reply go nowhere.
        if (in.ssl)
            ::shutdown(SSL_get_fd(in.ssl), SHUT_RDWR);
        return;
    }
    out.status = answer.status;
    out.set_content(answer.body, answer.content_type.c_str());
}

OcrStandin::OcrStandin() : OcrStandin(Options{}) {}

// Returns only once the server is running. Each failure that throws here comes before the thread
// is started, so no running thread is left behind.
OcrStandin::OcrStandin(Options options) : impl_(std::make_unique<Impl>()) {
    Impl& d = *impl_;
    d.options = std::move(options);
    if (d.options.token.empty())
        d.options.token = random_token();
    if (!d.dir.isValid())
        throw std::runtime_error("ocr stand-in: no temporary folder");
    // A client that gives up makes the server write to a closed socket; that must not end the
    // process.
    std::signal(SIGPIPE, SIG_IGN);

    SelfSigned identity = make_self_signed(d.options.names);
    // The self-signed certificate doubles as the CA file: a client that loads it can verify the
    // server. The private key is not written to it.
    d.ca_file = d.dir.filePath("standin-ca.pem").toStdString();
    write_certificate_pem(identity.cert.get(), d.ca_file);
    d.server = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
    if (!d.server->is_valid())
        throw std::runtime_error("ocr stand-in: TLS setup failed");

    auto handler = [&d](const httplib::Request& in, httplib::Response& out) { d.handle(in, out); };
    d.server->Get(".*", handler);
    // The server caps form bodies it reads itself at 8 KB (fixed when the library was built) and
    // answers 413 above that, which the crop of any real picture exceeds; a handler that reads
    // the body itself has no such cap, as the service has none this small.
    d.server->Post(".*", [&d](const httplib::Request& in, httplib::Response& out,
                              const httplib::ContentReader& read_body) {
        // The incoming request is const, so the body is gathered in a copy. The callback may run
        // several times for one body, and returning true asks for the next piece.
        httplib::Request with_body = in;
        read_body([&with_body](const char* data, std::size_t length) {
            with_body.body.append(data, length);
            return true;
        });
        d.handle(with_body, out);
    });
    d.server->Put(".*", handler);
    d.server->Delete(".*", handler);

    // Port 0 lets the system choose. A failed bind leaves the port at 0 or negative, which the
    // check below turns into an exception.
    if (d.options.port == 0)
        d.port = d.server->bind_to_any_port("127.0.0.1");
    else if (d.server->bind_to_port("127.0.0.1", d.options.port))
        d.port = d.options.port;
    if (d.port <= 0)
        throw std::runtime_error("ocr stand-in: cannot bind a port");
    // listen_after_bind() blocks until the server stops, hence a thread of its own. The port is
    // already bound by now, so its number is known.
    d.thread = std::thread([&d] { d.server->listen_after_bind(); });
    // stop() only ends a server that is already running.
    while (!d.server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OcrStandin::~OcrStandin() {
    stop();
}

// Ends the sleeps first: a handler still held would keep the join below waiting. The flag is set
// under the lock so that a handler about to sleep cannot miss it. It is never cleared, so a
// stopped server stays stopped; a second call finds no thread to join and does nothing more.
void OcrStandin::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.stopping = true;
    }
    d.wake.notify_all();
    if (d.thread.joinable()) {
        d.server->stop();
        d.thread.join();
    }
}

int OcrStandin::port() const {
    return impl_->port;
}
std::string OcrStandin::host() const {
    return "127.0.0.1:" + std::to_string(impl_->port);
}
// The path is good only while this object lives, as its temporary folder goes with it.
std::string OcrStandin::ca_file() const {
    return impl_->ca_file;
}
std::string OcrStandin::token() const {
    return impl_->options.token;
}

// Used once, by the next token request, whatever credentials that one sends.
void OcrStandin::push_token_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->token_answers.push_back(std::move(answer));
}

// Used once, by the next recognition that has a valid token and a readable picture, ahead of the
// reader and the default answer.
void OcrStandin::push_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->answers.push_back(std::move(answer));
}

// Takes effect only while no scripted answer is queued and no reader is set.
void OcrStandin::set_default_answer(Answer answer) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->default_answer = std::move(answer);
}

// A reader takes the place of the default answer; setting an empty one brings that back.
void OcrStandin::set_reader(Reader reader) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->reader = std::move(reader);
}

// Returns a copy made under the lock, so the caller can walk through it while new requests are
// being recorded.
std::vector<OcrStandin::Request> OcrStandin::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

// Counts requests with exactly this path, whatever their method or query, including those that
// were refused or dropped.
std::size_t OcrStandin::count(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return std::count_if(impl_->requests.begin(), impl_->requests.end(),
                         [&](const Request& r) { return r.path == path; });
}

} // namespace tavrix

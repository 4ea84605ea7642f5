#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cv {
class Mat;
}

namespace tavrix {

// An HTTPS server on 127.0.0.1 that answers like the Baidu OCR service: the token endpoint and
// the two recognition endpoints. It runs in a background thread of the process that makes it,
// with a self-signed certificate made at start; point the client at it with
//   TAVRIX_OCR_HOST=host()  TAVRIX_OCR_CA_FILE=ca_file()
class OcrStandin {
public:
    static constexpr const char* token_path = "/oauth/2.0/token";
    static constexpr const char* general_path = "/rest/2.0/ocr/v1/general_basic";
    static constexpr const char* accurate_path = "/rest/2.0/ocr/v1/accurate_basic";

    // One request as it arrived.
    struct Request {
        std::string method;
        std::string path;
        std::string query;                                        // raw, as sent after "?"
        std::multimap<std::string, std::string> params;           // the query, percent-decoded
        std::vector<std::pair<std::string, std::string>> headers; // names as sent
        std::string body;                                         // raw
        int remote_port = 0; // the client's end of the connection it came on

        // Every value of a query parameter or a header (header names compared blind to case).
        std::vector<std::string> param(const std::string& name) const;
        std::vector<std::string> header(const std::string& name) const;
        // The fields of a form body, percent-decoded ("+" is a blank).
        std::multimap<std::string, std::string> form() const;
    };

    struct Answer {
        enum class Fault {
            none,
            hold, // never answer; the connection is held until the server stops
            drop, // close the connection without sending anything
        };
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0}; // wait before answering (or before the fault)
        Fault fault = Fault::none;

        // {"words_result":[{"words":line}...],"words_result_num":n,"log_id":...}
        static Answer words(const std::vector<std::string>& lines);
        static Answer json(int status, std::string body);
        static Answer not_json(int status = 200);
        static Answer hold();
        static Answer drop();
        Answer after(std::chrono::milliseconds wait) const;

        // The failures a real service shows, by name: "500" (HTTP 500), "not-json", "drop",
        // "hold", "quota" (error_code 17), "qps" (error_code 18), "token" (error_code 110, the
        // token ran out), "huge" (a 20 MB answer). Nothing for another name.
        static std::optional<Answer> named_fault(const std::string& name);
        static const char* const fault_names;
    };

    // Answers a recognition from the decoded picture (BGR) when no scripted answer is queued.
    using Reader = std::function<Answer(const cv::Mat& image, const Request& request)>;

    struct Options {
        std::string ak = "standin-ak";
        std::string sk = "standin-sk";
        std::string token; // "" : a random one
        int port = 0;      // 0 : a free port
        // subjectAltName entries of the certificate.
        std::vector<std::string> names = {"IP:127.0.0.1", "DNS:localhost"};
    };

    // Throws std::runtime_error when the certificate cannot be made or the port not bound.
    explicit OcrStandin(Options options);
    OcrStandin();
    ~OcrStandin(); // stops the server; held connections are closed unanswered
    OcrStandin(const OcrStandin&) = delete;
    OcrStandin& operator=(const OcrStandin&) = delete;

    int port() const;
    std::string host() const;    // "127.0.0.1:" + port, the value for TAVRIX_OCR_HOST
    std::string ca_file() const; // PEM of the server's certificate, for TAVRIX_OCR_CA_FILE
    std::string token() const;   // the token handed out for the right keys

    // Scripted answers, consumed in order. A queued token answer replaces the key check; a
    // queued recognition answer is given after the token and the image have been checked.
    void push_token_answer(Answer answer);
    void push_answer(Answer answer);
    // The recognition answer when the queue is empty and no reader is set.
    void set_default_answer(Answer answer);
    void set_reader(Reader reader);

    std::vector<Request> requests() const;
    std::size_t count(const std::string& path) const;

    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrix

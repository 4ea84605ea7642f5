#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>

namespace tavrix {

// What came back from one request to the OCR service.
struct HttpsReply {
    bool answered = false; // a complete answer with a status line arrived
    long status = 0;
    QByteArray body;
    // Why no answer came; never holds the address, the query or the body, so it can be printed.
    QString failure;
};

// Answers longer than this are cut off and count as no answer.
inline constexpr std::size_t kMaxAnswerBytes = 1 << 20;

struct HttpsLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds total{30000};
};

// The limits apply to every request made after the call, in every thread.
void set_https_limits(const HttpsLimits& limits);
HttpsLimits https_limits();

// Host (or host:port) of the OCR service: the environment variable TAVRIX_OCR_HOST, else
// "aip.baidubce.com". The trusted authorities are the system's unless TAVRIX_OCR_CA_FILE names a
// PEM file.
QByteArray ocr_service_host();

// `target` is the path with its query, already percent-encoded. Once `stop` (when given) turns
// true the request is given up within about a second, without an answer.
HttpsReply https_get(const QByteArray& target, const std::atomic<bool>* stop = nullptr);
HttpsReply https_post_form(const QByteArray& target, const QByteArray& form_body,
                           const std::atomic<bool>* stop = nullptr);

} // namespace tavrix

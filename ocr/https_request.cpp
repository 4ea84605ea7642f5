#include "https_request.h"

#include <curl/curl.h>
#include <memory>
#include <mutex>

namespace tavrix {

namespace {

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlShare = std::unique_ptr<CURLSH, ShareDeleter>;

std::mutex limits_mutex;
HttpsLimits limits;

void init_curl_once() {
    // curl_global_init is not thread-safe itself; the function-local static makes it run once.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)init;
}

std::mutex share_mutexes[CURL_LOCK_DATA_LAST];

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void*) {
    share_mutexes[data].lock();
}

void unlock_share(CURL*, curl_lock_data data, void*) {
    share_mutexes[data].unlock();
}

// One recognition every few seconds would otherwise pay a new TCP and TLS handshake each
// time; sharing the connection cache lets every request reuse the open connection.
CURLSH* shared_connections() {
    static const CurlShare share = [] {
        CurlShare made(curl_share_init());
        if (made) {
            curl_share_setopt(made.get(), CURLSHOPT_LOCKFUNC, lock_share);
            curl_share_setopt(made.get(), CURLSHOPT_UNLOCKFUNC, unlock_share);
            curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
            curl_share_setopt(made.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        }
        return made;
    }();
    return share.get();
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<QByteArray*>(user);
    // An answer of this service is a few kilobytes; a larger one is broken or hostile, and
    // taking it in whole would only freeze whoever has to show it.
    if (static_cast<size_t>(body->size()) + size * count > kMaxAnswerBytes)
        return 0;
    body->append(data, static_cast<int>(size * count));
    return size * count;
}

int check_stop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

QString describe(CURLcode code) {
    // curl_easy_strerror gives a fixed text per code; the error buffer would name the host.
    return QStringLiteral("curl %1 %2")
        .arg(int(code))
        .arg(QString::fromUtf8(curl_easy_strerror(code)));
}

HttpsReply perform(const QByteArray& target, const QByteArray* form_body,
                   const std::atomic<bool>* stop) {
    init_curl_once();
    HttpsReply reply;
    CurlHandle curl(curl_easy_init());
    if (!curl) {
        reply.failure = QStringLiteral("curl_easy_init");
        return reply;
    }
    const HttpsLimits now = https_limits();
    const QByteArray url = "https://" + ocr_service_host() + target;
    const QByteArray ca_file = qgetenv("TAVRIX_OCR_CA_FILE");

    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    if (CURLSH* share = shared_connections())
        curl_easy_setopt(c, CURLOPT_SHARE, share);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca_file.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.constData());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(now.connect.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(now.total.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
    if (stop) {
        // Called at least once a second while the request waits, so a request whose answer
        // nobody wants any more does not hold its thread until the time limit.
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, check_stop);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    CurlList headers;
    if (form_body) {
        headers.reset(
            curl_slist_append(nullptr, "content-type: application/x-www-form-urlencoded"));
        // Without this curl may wait for a "100 Continue" that some servers never send.
        if (headers)
            curl_slist_append(headers.get(), "Expect:");
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body->size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, form_body->constData());
    } else {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        reply.body.clear();
        reply.failure = code == CURLE_WRITE_ERROR           ? QStringLiteral("应答过大")
                        : code == CURLE_ABORTED_BY_CALLBACK ? QStringLiteral("请求已取消")
                                                            : describe(code);
        return reply;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.answered = true;
    return reply;
}

} // namespace

void set_https_limits(const HttpsLimits& new_limits) {
    std::lock_guard<std::mutex> lock(limits_mutex);
    limits = new_limits;
}

HttpsLimits https_limits() {
    std::lock_guard<std::mutex> lock(limits_mutex);
    return limits;
}

QByteArray ocr_service_host() {
    const QByteArray host = qgetenv("TAVRIX_OCR_HOST");
    return host.isEmpty() ? QByteArrayLiteral("aip.baidubce.com") : host;
}

HttpsReply https_get(const QByteArray& target, const std::atomic<bool>* stop) {
    return perform(target, nullptr, stop);
}

HttpsReply https_post_form(const QByteArray& target, const QByteArray& form_body,
                           const std::atomic<bool>* stop) {
    return perform(target, &form_body, stop);
}

} // namespace tavrix

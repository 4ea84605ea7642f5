#include "secret_store.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <optional>
#include <qt5keychain/keychain.h>

namespace tavrix {

namespace {

const QString secret_key_name = QStringLiteral("SK");

// Long enough for the user to answer an unlock prompt of the keyring.
constexpr int read_timeout_ms = 30000;
constexpr int flush_timeout_ms = 10000;

class KeychainStore : public SecretStore {
public:
    explicit KeychainStore(QString service) : service_(std::move(service)) {}
    ~KeychainStore() override { flush(); }

    QString read() override {
        if (unavailable_)
            return memory_;
        QEventLoop loop;
        QObject guard; // drops the connections below if the job outlives this call
        bool done = false;
        QKeychain::Error error = QKeychain::NoError;
        QString error_text;
        QString value;
        auto* job = new QKeychain::ReadPasswordJob(service_);
        prepare(job);
        QObject::connect(job, &QKeychain::Job::finished, &guard, [&](QKeychain::Job*) {
            done = true;
            error = job->error();
            error_text = job->errorString();
            value = job->textData();
            loop.quit();
        });
        QTimer::singleShot(read_timeout_ms, &guard, [&loop] { loop.quit(); });
        job->start();
        if (!done) // the window is not built yet: clicks and keys wait
            loop.exec(QEventLoop::ExcludeUserInputEvents);

        if (!done) {
            give_up(QStringLiteral("timeout"));
        } else if (error == QKeychain::NoError) {
            stored_ = value;
            memory_ = value;
        } else if (error == QKeychain::EntryNotFound) {
            stored_ = QString();
            memory_.clear();
        } else {
            give_up(error_text);
        }
        return memory_;
    }

    void write(const QString& value) override {
        memory_ = value;
        if (unavailable_)
            return;
        if (in_flight_) {
            pending_ = value; // an older pending value is never needed: the last one wins
            return;
        }
        start_write(value);
    }

    void flush() override {
        if (!in_flight_)
            return;
        QEventLoop loop;
        flushing_ = &loop;
        QTimer::singleShot(flush_timeout_ms, &loop, [&loop] { loop.quit(); });
        // Runs from the destructor too, while the window may be half gone: clicks and keys wait.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        flushing_ = nullptr;
    }

private:
    void prepare(QKeychain::Job* job) const {
        job->setKey(secret_key_name);
        job->setAutoDelete(true);
        // QtKeychain would otherwise fall back to a plain settings file on Linux.
        job->setInsecureFallback(false);
    }

    void start_write(const QString& value) {
        if (stored_ && *stored_ == value)
            return;
        QKeychain::Job* job;
        if (value.isEmpty()) {
            job = new QKeychain::DeletePasswordJob(service_);
        } else {
            auto* write_job = new QKeychain::WritePasswordJob(service_);
            write_job->setTextData(value);
            job = write_job;
        }
        prepare(job);
        in_flight_ = true;
        QObject::connect(job, &QKeychain::Job::finished, &context_,
                         [this, value](QKeychain::Job* finished) {
                             write_finished(value, finished->error(), finished->errorString());
                         });
        job->start();
    }

    void write_finished(const QString& value, QKeychain::Error error, const QString& error_text) {
        in_flight_ = false;
        if (error == QKeychain::NoError || (value.isEmpty() && error == QKeychain::EntryNotFound)) {
            stored_ = value;
        } else {
            stored_.reset();
            give_up(error_text);
        }
        if (pending_ && !unavailable_) {
            const QString next = *pending_;
            pending_.reset();
            start_write(next);
        }
        pending_.reset();
        if (!in_flight_ && flushing_)
            flushing_->quit();
    }

    // From here on the key lives only in memory for the rest of the run.
    void give_up(const QString& reason) {
        if (unavailable_)
            return;
        unavailable_ = true;
        const QString line = QStringLiteral("密钥存储不可用! SK只保存在本次运行的内存中 ") +
                             reason.simplified() + QLatin1Char('\n');
        std::fputs(line.toUtf8().constData(), stdout);
        std::fflush(stdout);
    }

    QString service_;
    QString memory_;
    std::optional<QString> stored_; // what the store is known to hold
    std::optional<QString> pending_;
    bool in_flight_ = false;
    bool unavailable_ = false;
    QEventLoop* flushing_ = nullptr;
    QObject context_; // ends the connections of jobs still running when the store goes
};

} // namespace

QString secret_store_service() {
    const QString from_env = qEnvironmentVariable("TAVRIX_KEYCHAIN_SERVICE");
    return from_env.isEmpty() ? QStringLiteral("Tavrix字幕提取器") : from_env;
}

std::unique_ptr<SecretStore> make_secret_store() {
    return std::make_unique<KeychainStore>(secret_store_service());
}

} // namespace tavrix

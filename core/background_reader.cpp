#include "background_reader.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavrix {

// What the reader and its thread share; it outlives the reader while the thread finishes a
// reading that was dropped.
struct BackgroundReader::Shared {
    struct Job {
        unsigned long long reading;
        std::shared_ptr<OcrEngine> engine;
        cv::Mat crop;
    };
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    BackgroundReader* reader = nullptr; // null once the reader is gone
    bool working = false;
    // The reading under way is no longer wanted: an engine that waits on the network gives up.
    std::atomic<bool> stop{false};
    // The last reading answered, for a reader that cannot wait for the posted answer.
    unsigned long long answered = 0;
    Recognition answered_recognition;
    std::condition_variable answered_wake;
    std::thread thread;

    void run() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return !jobs.empty() || !reader; });
            if (!reader)
                return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            working = true;
            stop = false;
            lock.unlock();
            const Recognition recognition = job.engine
                                                ? job.engine->recognize_or_stop(job.crop, stop)
                                                : Recognition::failed({});
            job.engine.reset();
            lock.lock();
            working = false;
            answered = job.reading;
            answered_recognition = recognition;
            answered_wake.notify_all();
            // Posted while the lock keeps the reader from being destroyed; a reader destroyed
            // after this drops the posted call with its other events.
            if (reader) {
                BackgroundReader* target = reader;
                QMetaObject::invokeMethod(
                    target,
                    [target, reading = job.reading, recognition] {
                        target->deliver(reading, recognition);
                    },
                    Qt::QueuedConnection);
            }
        }
    }
};

BackgroundReader::BackgroundReader(QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
    shared_->reader = this;
    shared_->thread = std::thread([shared = shared_] { shared->run(); });
}

BackgroundReader::~BackgroundReader() {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->reader = nullptr;
    shared_->jobs.clear();
    shared_->stop = true;
    lock.unlock();
    shared_->wake.notify_all();
    // A request to the web service gives up within about a second when asked to. An engine
    // that cannot stop midway is not waited for beyond the limit: its thread then ends by
    // itself once the reading is done, keeping what it needs alive.
    lock.lock();
    const bool ended =
        shared_->answered_wake.wait_for(lock, kStopLimit, [this] { return !shared_->working; });
    lock.unlock();
    if (ended)
        shared_->thread.join();
    else
        shared_->thread.detach();
}

bool BackgroundReader::start(std::shared_ptr<OcrEngine> engine, const cv::Mat& crop, Done done) {
    if (busy() || !done)
        return false;
    done_ = std::move(done);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->jobs.push_back({++reading_, std::move(engine), crop.clone()});
    }
    shared_->wake.notify_all();
    return true;
}

void BackgroundReader::abandon() {
    done_ = nullptr;
    ++reading_;
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->jobs.clear();
    if (shared_->working)
        shared_->stop = true;
}

bool BackgroundReader::finish_within(std::chrono::milliseconds limit) {
    if (!busy())
        return true;
    Recognition recognition;
    {
        std::unique_lock<std::mutex> lock(shared_->mutex);
        const unsigned long long reading = reading_;
        if (!shared_->answered_wake.wait_for(lock, limit,
                                             [&] { return shared_->answered == reading; }))
            return false;
        recognition = shared_->answered_recognition;
    }
    // The answer posted for it finds nothing to do.
    deliver(reading_, recognition);
    return true;
}

void BackgroundReader::deliver(unsigned long long reading, const Recognition& recognition) {
    if (reading != reading_ || !done_)
        return;
    Done done = std::move(done_);
    done_ = nullptr;
    done(recognition);
}

} // namespace tavrix

#pragma once

#include "ocr/ocr_engine.h"

#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

namespace tavrix {

// Reads crops with an engine on a thread of its own, so that the thread that asks (the
// window's) stays free while a request to a slow or failing service is in flight. Readings run
// one after the other, never two at once on one engine.
class BackgroundReader : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void(const Recognition& recognition)>;

    // How long going away waits for a reading under way to stop.
    static constexpr std::chrono::milliseconds kStopLimit{2000};

    explicit BackgroundReader(QObject* parent = nullptr);
    // Drops a reading in flight, asks the engine to stop it and waits at most kStopLimit for its
    // thread to end.
    ~BackgroundReader() override;

    // Reads `crop` with `engine`; `done` is called on this object's thread with what the engine
    // made of it, unless the reading is abandoned first. False, and nothing starts, while another
    // reading is under way.
    bool start(std::shared_ptr<OcrEngine> engine, const cv::Mat& crop, Done done);
    bool busy() const { return done_ != nullptr; }
    // Drops the reading under way: its `done` is never called and busy() is false at once. A
    // reading the engine has begun is asked to stop, and is finished (or given up) before the
    // engine takes the next one.
    void abandon();
    // Waits at most `limit` for the reading under way and, if it was answered, calls its `done`
    // now. True when no reading is under way any more.
    bool finish_within(std::chrono::milliseconds limit);

private:
    struct Shared;
    void deliver(unsigned long long reading, const Recognition& recognition);

    std::shared_ptr<Shared> shared_;
    unsigned long long reading_ = 0;
    Done done_;
};

} // namespace tavrix

#pragma once

#include "ui_main.h"

#include "core/background_reader.h"
#include "core/frame_source.h"
#include "core/output.h"
#include "core/sampling.h"
#include "mainwindow/recognition.h"
#include "ocr/ocr_engine.h"
#include "ocr/retry_backoff.h"

#include <QMainWindow>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>

class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QMimeData;
class QMouseEvent;

namespace tavrix {

class SecretStore;

// The local path a drop on the display area names: its first file URL, percent-decoded, or
// the dropped text as a path.
QString dropped_path(const QMimeData& data);

// The one main window. It owns every widget, the subtitle band, the timer, the video source,
// the OCR client and the text collected since the last re-initialisation.
class main : public QMainWindow, public Ui_main {
    Q_OBJECT

public:
    explicit main(QWidget* parent = nullptr);
    ~main() override;

    // --- start-up (mainwindow.cpp)
    void set_ui();

    // --- settings file (settings_io.cpp)
    struct LoadedBand {
        int top;
        int height;
    };
    LoadedBand load_settings();
    void save();
    void textChanged_ak(const QString& text);
    void textChanged_sk(const QString& text);

    // --- subtitle band (band.cpp)
    void rec_init(int top, int height);
    void mousePressEvent_rec(QMouseEvent* event);
    void mouseMoveEvent_rec(QMouseEvent* event);
    void mouseReleaseEvent_rec(QMouseEvent* event);
    void keyPressEvent_rec(QKeyEvent* event);

    // --- video source and preview (video_source.cpp)
    void void_init();
    void mouseDoubleClickEvent_lb_show(QMouseEvent* event);
    void dragEnterEvent_lb_show(QDragEnterEvent* event);
    void dragMoveEvent_lb_show(QDragMoveEvent* event);
    void dropEvent_lb_show(QDropEvent* event);
    void mousePressEvent_pb_void(QMouseEvent* event);
    // Shows a fitted frame in the display area.
    void show_frame(const cv::Mat& fitted);
    // Reads one frame from `cap` and shows it fitted; false when that failed.
    bool show_next_frame();

    // --- run control, recognition step and ticks (run_control.cpp)
    void start();
    void stop();
    void timeout();
    // Writes `text` to the output file of `stem`; false when the file could not be written.
    bool write_output(const QString& stem);
    // Writes the output file and tells the log whether it was saved; false when it could not
    // be written (an empty text writes nothing and counts as saved).
    bool save_run(const QString& stem);
    // Fits the picture, shows it and cuts the band; nothing, after a diagnostic line, when
    // the picture cannot be shown.
    std::optional<cv::Mat> show_and_cut(const cv::Mat& picture);
    bool internal_video_mode() const;
    // The output name of the run: the video's, or the captured window's.
    QString run_stem() const;

    // The outcome of one recognition step.
    struct StepOutcome {
        enum class Kind { accepted, dropped, failed, empty_crop };
        Kind kind = Kind::failed;
        QString error;
        QString answer; // the engine's answer of a failed reading, for the diagnostic line
        bool ok() const { return kind == Kind::accepted || kind == Kind::dropped; }
    };
    // The rows of the fitted frame that lie under the band as the frame is shown.
    cv::Mat cut(const cv::Mat& fitted) const;
    // Cuts nothing itself: reads `crop` off the window's thread, builds the recognition text and
    // keeps it when new; `then` gets the outcome once the answer is in (at once for an empty
    // crop), unless the reading is dropped first.
    void recognize_in_background(const cv::Mat& crop, const std::optional<Stamp>& stamp,
                                 std::function<void(const StepOutcome&)> then);
    // The outcome of a crop with nothing of the band on it; tells the user once.
    StepOutcome band_off_picture();
    // Builds the recognition text of what the engine read and keeps it when new.
    StepOutcome filter_answer(const Recognition& recognition, const std::optional<Stamp>& stamp);
    // Before a pause or a close: takes the answer of a reading in flight if it comes soon,
    // else drops the reading and leaves its frame to be read again at the next start.
    void settle_reading();
    // Drops a reading in flight: its answer no longer belongs to the run.
    void drop_reading();
    void video_tick();
    void capture_tick();
    void end_of_video();
    void show_position(const Stamp& position);
    // Reads the first frame of a source that gave no sample, off the window's thread; true while
    // that reading is under way.
    bool read_first_frame_once();
    // Paces retries after a failed recognition and tells the log when failures begin and end.
    void note_recognition(const StepOutcome& outcome);
    // Appends a paragraph holding `line` as typed, never read as rich text.
    void append_log_plain(const QString& line);

    // Where the file dialog's choice comes from; tests replace it to answer without a dialog.
    std::function<QString()> choose_video_file;

    // --- every-cue runs (cue_mode.cpp)
    struct CueRun;
    void cue_mode_init();
    // The every-cue box is ticked and the source is a video file.
    bool every_cue_selected() const;
    bool cue_run_active() const;
    void start_cue_run();
    // Ends the every-cue run (asking it to stop when it still runs) and, when `save`, writes
    // what it found.
    void finish_cue_run(bool save);
    QCheckBox* cb_every_cue = nullptr;
    std::unique_ptr<CueRun> cue_run;

    // --- state
    QString mp4Name;
    std::intptr_t hwnd_video = 0;
    QLabel* rec = nullptr;
    bool rec_drag = false;
    QTimer timer;
    // Shared with a reading in flight, which keeps it while an engine change replaces it here.
    std::shared_ptr<OcrEngine> bd;
    // Reads the crops off the window's thread; the frame of the reading in flight.
    BackgroundReader reading;
    std::optional<double> reading_frame;
    FrameSource cap;
    // Which of the video's frames are read: the same rule as the command line's.
    EveryThreeSeconds sampling;
    int fps = 0;
    // The frame rate as the container gives it, not cut to whole frames; 0 when unknown.
    double real_fps = 0;
    QString text;
    // `text` holds lines that no file holds yet.
    bool text_unsaved = false;
    // While `text` holds lines no file holds, they are kept in "outText/<stem>.txt.part" too,
    // so that a crash, a kill or a power cut during a long run does not take them along.
    std::unique_ptr<PartFile> text_part;
    // Makes the part file of the run about to start, setting aside one an earlier run left.
    void begin_text_part();
    // Keeps `text` in the part file: for a new line, at once or once a second is up since the
    // last write; else writes what waits, once it is up.
    void keep_text_part(bool new_line);
    // The text is saved or given up: its part file goes.
    void remove_text_part();
    QString last_text;
    std::optional<double> start_time;
    // The engine choice, 百度OCR or 本地OCR (engine_choice.cpp).
    QComboBox* cmb_engine = nullptr;
    // Frames read from `cap` since the last re-initialisation.
    long long frames_read_since_init = 0;
    // The user has been told that the band lies off the picture; cleared by the next crop.
    bool band_off_picture_told = false;
    // Frames sampled since the last re-initialisation, and the position after the last read.
    long long samples_since_init = 0;
    double last_read_ms = 0;
    // The first frame of a source without a sample has been read (or could not be).
    bool first_frame_read = false;
    RetryBackoff retry_backoff;
    // A close was refused once because the text could not be saved; the next one goes through.
    bool close_despite_unsaved = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

    // --- choice of the recognition engine (engine_choice.cpp)
    // Adds the engine control to the window; runs before the first re-initialisation.
    void engine_init();
    // The client a re-initialisation in internal-video mode puts into `bd`.
    std::unique_ptr<OcrEngine> make_ocr_client();

private:
    std::unique_ptr<SecretStore> secret_store;
    bool offline_unavailable_reported = false;
};

// The one main window, made by the entry point.
extern main* window_main;

} // namespace tavrix

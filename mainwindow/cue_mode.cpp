// Every-cue runs in the window: the opened video is looked at frame by frame off the GUI thread,
// each subtitle is logged as it is found, and the end or a pause writes outText/<stem>.srt and
// the .txt beside it.
#include "core/output.h"
#include "mainwindow.h"
#include "mainwindow/cue_run.h"
#include "ocr/baiduorc.h"

#include "subtitles/engine_reader.h"
#include "subtitles/extractor.h"
#include "subtitles/writers.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QTextCursor>
#include <iostream>

namespace tavrix {

namespace {

QString cue_log_line(const Cue& cue) {
    return QStringLiteral("[%1 --> %2] %3")
        .arg(cue_time(cue.start, QLatin1Char(',')), cue_time(cue.end, QLatin1Char(',')),
             cue.lines.join(QStringLiteral(" / ")));
}

// The window's own text file: each line of each cue, stamped with the cue's start when asked.
QString window_text(const std::vector<Cue>& cues, bool stamps) {
    QString text;
    for (const Cue& cue : cues) {
        const QString suffix = stamps ? stamp_part(stamp_for_seconds(cue.start)) : QString();
        for (const QString& line : cue.lines)
            text += line + suffix + QLatin1Char('\n');
    }
    return text;
}

} // namespace

void main::cue_mode_init() {
    cb_every_cue = new QCheckBox(QStringLiteral("逐条字幕"), groupBox);
    cb_every_cue->setObjectName(QStringLiteral("cb_every_cue"));
    cb_every_cue->setToolTip(
        QStringLiteral("逐帧查看视频,写出每条字幕及其开始和结束时间(outText/视频名.srt),"
                       "只用于视频文件"));
    const int at = horizontalLayout_3->indexOf(bt_start);
    horizontalLayout_3->insertWidget(at, cb_every_cue);
}

bool main::every_cue_selected() const {
    return cb_every_cue && cb_every_cue->isChecked() && internal_video_mode();
}

bool main::cue_run_active() const {
    return cue_run != nullptr;
}

void main::start_cue_run() {
    static int next_id = 0;
    auto run = std::make_unique<CueRun>();
    run->id = ++next_id;
    run->video = mp4Name;
    run->band = DisplayBand{rec->y(), rec->height()};
    run->stamps = cb_recording_time->isChecked();
    run->srt =
        QStringLiteral("outText/") + output_stem_for_video(run->video) + QStringLiteral(".srt");
    run->part = std::make_unique<PartFile>(run->srt);
    // A run that did not finish (paused, or the program closed, crashed or was killed) left its
    // cues beside the file; this one goes on from them rather than write over them.
    if (QFileInfo::exists(run->part->path())) {
        run->kept = read_kept_cues(run->part->path(), CueFormat::srt);
        if (!run->kept) {
            ted_log->append(
                run->part->path() +
                QStringLiteral("不是本程序写的字幕文件,无法从它继续;移走它才能重新提取"));
            return;
        }
        run->part->take_over();
        ted_log->append(
            QStringLiteral("继续上次未完成的逐条字幕:已有%1条(%2),从%3起")
                .arg(run->kept->cues.size())
                .arg(run->part->path(), cue_time(run->kept->resume_at(), QLatin1Char(','))));
        for (const Cue& cue : run->kept->cues)
            append_log_plain(cue_log_line(cue));
    }
    std::shared_ptr<OcrEngine> engine(make_ocr_client());
    // The cue reader weighs readings of one cue by how sure the engine is of them.
    if (auto* web = dynamic_cast<Baiduorc*>(engine.get()))
        web->with_probability = true;

    bt_start->setText(QStringLiteral("暂停"));
    pb_void->setMinimum(0);
    pb_void->setValue(0);

    CueExtraction how;
    how.band = run->band;
    how.reader = engine_reader(engine);
    how.readers = engine_readers(engine.get());
    how.stop = &run->stop;
    how.start = run->kept ? run->kept->seek_to() : 0;
    const int id = run->id;
    // The callbacks come on the worker; what they show is handed to the GUI thread.
    CueRun* raw = run.get();
    auto tell = [this, id, raw](const QString& cause) {
        if (cause.isEmpty())
            return;
        QMetaObject::invokeMethod(
            this,
            [this, id, cause, part = raw->part->path()] {
                if (cue_run && cue_run->id == id)
                    append_log_plain(QStringLiteral("无法暂存字幕到") + part +
                                     QStringLiteral(": ") + cause);
            },
            Qt::QueuedConnection);
    };
    how.progress = [this, id, raw, tell](long long frames, long long expected, double seconds) {
        tell(raw->part->flush_when_due());
        QMetaObject::invokeMethod(
            this,
            [this, id, frames, expected, seconds] {
                if (!cue_run || cue_run->id != id)
                    return;
                if (expected > 0)
                    pb_void->setMaximum(static_cast<int>(std::min<long long>(expected, INT_MAX)));
                pb_void->setValue(static_cast<int>(std::min<long long>(frames, INT_MAX)));
                show_position(stamp_for_seconds(seconds));
            },
            Qt::QueuedConnection);
    };
    how.cue_found = [this, id, raw, tell](const Cue& cue) {
        // Kept on disk as found: a crash late in a long video must not take the cues with it.
        raw->found.push_back(cue);
        tell(raw->part->keep(
            [raw] { return write_cues(raw->all_cues(), CueFormat::srt, raw->band, false); }));
        QMetaObject::invokeMethod(
            this,
            [this, id, cue] {
                if (!cue_run || cue_run->id != id)
                    return;
                append_log_plain(cue_log_line(cue));
                ted_log->moveCursor(QTextCursor::End);
            },
            Qt::QueuedConnection);
    };
    run->worker = std::thread([this, raw, how, id, tell] {
        raw->result = extract_cues(raw->video, how);
        tell(raw->part->flush());
        raw->reached_end = !raw->stop.load();
        QMetaObject::invokeMethod(
            this,
            [this, id] {
                if (cue_run && cue_run->id == id)
                    finish_cue_run(true);
            },
            Qt::QueuedConnection);
    });
    cue_run = std::move(run);
}

void main::finish_cue_run(bool save) {
    if (!cue_run)
        return;
    std::unique_ptr<CueRun> run = std::move(cue_run);
    run->stop = true;
    if (run->worker.joinable())
        run->worker.join();
    bt_start->setText(QStringLiteral("开始"));
    if (!save) {
        // Cues an earlier run kept are not this one's to give up.
        if (!run->kept)
            run->part->remove();
        return;
    }

    const CueResult& result = run->result;
    if (!result.ok)
        append_log_plain(QStringLiteral("逐条字幕失败: ") + result.error);
    else if (!result.read_failure.isEmpty())
        append_log_plain(QStringLiteral("部分字幕无法识别: ") + result.read_failure);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run->started).count();
    const std::vector<Cue> cues = run->all_cues();
    if (cues.empty()) {
        ted_log->append(QStringLiteral("没有识别到字幕,没有写入字幕文件"));
        ted_log->append(elapsed_line(elapsed));
        return;
    }
    const QString stem = output_stem_for_video(run->video);
    const QString& srt = run->srt;
    QString error;
    if (write_file_atomically(srt, write_cues(cues, CueFormat::srt, run->band, false), &error)) {
        ted_log->append(QStringLiteral("已经将您的字幕存在") + srt);
        // A paused run goes on from there when started again.
        if (run->reached_end)
            run->part->remove();
        else if (run->part->kept())
            ted_log->append(QStringLiteral("再按开始将从%1继续")
                                .arg(cue_time(cues.back().start, QLatin1Char(','))));
    } else {
        std::cout << "保存字幕失败 " << srt.toStdString() << ' ' << error.toStdString()
                  << std::endl;
        ted_log->append(QStringLiteral("字幕保存失败:") + srt);
        if (run->part->kept())
            ted_log->append(QStringLiteral("已找到的字幕暂存在") + run->part->path());
    }
    if (save_output_text(stem, window_text(cues, run->stamps), &error))
        ted_log->append(saved_line(stem));
    else
        ted_log->append(QStringLiteral("字幕保存失败:") + output_path(stem));
    ted_log->append(elapsed_line(elapsed));
}

} // namespace tavrix

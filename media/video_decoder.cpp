#include "media/video_decoder.h"

#include "media/orientation.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <thread>

namespace tavrix {

namespace {

constexpr unsigned kMostDecoderThreads = 4;
// A frame rate or duration this close to 0 counts as not given, as OpenCV's reader counts it.
constexpr double kNotGiven = 0.000025;

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// A pool goes once the last of its buffers has come back.
struct PoolCloser {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};

QString av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Formats whose first plane is 8-bit luma at full size, so the band's rows can be used as
// they are.
bool luma_plane_is_usable(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUV440P:
    case AV_PIX_FMT_YUV411P:
    case AV_PIX_FMT_YUVA420P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
        return true;
    default:
        return false;
    }
}

} // namespace

struct VideoDecoder::Impl {
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<SwsContext, ScaleFreer> to_bgr;
    std::unique_ptr<SwsContext, ScaleFreer> to_gray;
    int stream = -1;
    AVRational time_base{0, 1};
    int64_t start_pts = AV_NOPTS_VALUE;
    double last_time = -1;
    double restart_offset = 0; // added to the stamps after a splice, see frame_time()
    bool restarted = false;    // a splice's stamps were seen since opening
    bool flushing = false;
    bool ended = false;
    cv::Mat gray;       // the whole luma plane, for formats whose first plane is not 8-bit luma
    int turn = 0;       // clockwise degrees from the stored picture to the one shown
    cv::Mat shown_luma; // rows of a turned picture, as shown
    // The picture size the stream opened with, and the first frame's pixel format: every frame
    // is given in them.
    int width = 0;
    int height = 0;
    int format_of_frames = AV_PIX_FMT_NONE;
    std::unique_ptr<SwsContext, ScaleFreer> to_first;
    // The buffers of kept rows, all of one size: taken again as kept frames are let go, where
    // a buffer for every frame would scatter a long run's memory.
    std::unique_ptr<AVBufferPool, PoolCloser> kept_rows;
    int kept_rows_size = 0;

    // The whole luma plane as stored: the frame's own memory when it can be used as it is.
    cv::Mat stored_luma() {
        AVFrame* f = frame.get();
        if (luma_plane_is_usable(f->format))
            return cv::Mat(f->height, f->width, CV_8UC1, f->data[0], size_t(f->linesize[0]));
        if (gray.empty()) {
            to_gray.reset(sws_getCachedContext(
                to_gray.release(), f->width, f->height, AVPixelFormat(f->format), f->width,
                f->height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr, nullptr, nullptr));
            if (!to_gray)
                return {};
            gray.create(f->height, f->width, CV_8UC1);
            uint8_t* planes[1] = {gray.data};
            const int steps[1] = {int(gray.step)};
            sws_scale(to_gray.get(), f->data, f->linesize, 0, f->height, planes, steps);
        }
        return gray;
    }

    // How far from gray the stored rows [top, top + rows) are, at the chroma planes' resolution.
    cv::Mat stored_colour(int top, int rows) const;

    // A stream can change its picture size on the way (a recording spliced from two sources, a
    // broadcast switching programmes): a player scales the new pictures into the same window,
    // and so a frame of another size or format is scaled to the first's here. False when it
    // cannot be.
    bool keep_first_picture_size() {
        AVFrame* f = frame.get();
        if (format_of_frames == AV_PIX_FMT_NONE)
            format_of_frames = f->format;
        if (f->width == width && f->height == height && f->format == format_of_frames)
            return true;
        std::unique_ptr<AVFrame, FrameFreer> scaled(av_frame_alloc());
        if (!scaled)
            return false;
        scaled->width = width;
        scaled->height = height;
        scaled->format = format_of_frames;
        if (av_frame_get_buffer(scaled.get(), 0) < 0 || av_frame_copy_props(scaled.get(), f) < 0)
            return false;
        to_first.reset(sws_getCachedContext(
            to_first.release(), f->width, f->height, AVPixelFormat(f->format), width, height,
            AVPixelFormat(format_of_frames), SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!to_first)
            return false;
        sws_scale(to_first.get(), f->data, f->linesize, 0, f->height, scaled->data,
                  scaled->linesize);
        av_frame_unref(f);
        av_frame_move_ref(f, scaled.get());
        return true;
    }

    bool receive() {
        while (true) {
            const int got = avcodec_receive_frame(codec.get(), frame.get());
            if (got == 0)
                return true;
            if (got != AVERROR(EAGAIN))
                return false;
            if (flushing)
                return false;
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                flushing = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(codec.get(), packet.get());
            av_packet_unref(packet.get());
        }
    }

    // The current frame's time: from its time stamp, else one frame on from the last. Frames
    // come in the order they are shown, so a stamp that goes back is a splice's restart (two
    // recordings joined, a broadcast's clock reset): times then go on from where they were, as
    // a player's position does.
    double frame_time() {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE)
            pts = frame->pts;
        if (pts == AV_NOPTS_VALUE)
            return last_time < 0 ? 0.0 : last_time + average_duration();
        const int64_t origin = start_pts == AV_NOPTS_VALUE ? 0 : start_pts;
        const double stamped = double(pts - origin) * av_q2d(time_base);
        if (last_time >= 0 && stamped + restart_offset < last_time) {
            restart_offset = last_time + average_duration() - stamped;
            restarted = true;
        }
        return stamped + restart_offset;
    }

    // Puts the demuxer before `seconds`, or at its first byte, and the decoder to a fresh start.
    bool move_to(double seconds, bool first_byte) {
        const int64_t origin = start_pts == AV_NOPTS_VALUE ? 0 : start_pts;
        const int64_t target = origin + int64_t(seconds / av_q2d(time_base));
        const int moved = first_byte
                              ? (format->iformat->flags & AVFMT_NO_BYTE_SEEK
                                     ? -1
                                     : av_seek_frame(format.get(), stream, 0, AVSEEK_FLAG_BYTE))
                              : av_seek_frame(format.get(), stream, target, AVSEEK_FLAG_BACKWARD);
        if (moved < 0)
            return false;
        avcodec_flush_buffers(codec.get());
        flushing = false;
        ended = false;
        last_time = -1;
        restart_offset = 0;
        return true;
    }

    double average_duration() const {
        const AVRational rate = format->streams[stream]->avg_frame_rate;
        if (rate.num > 0 && rate.den > 0)
            return av_q2d(av_inv_q(rate));
        const AVRational guess = format->streams[stream]->r_frame_rate;
        return guess.num > 0 && guess.den > 0 ? av_q2d(av_inv_q(guess)) : 0.04;
    }
};

VideoDecoder::VideoDecoder() : impl_(std::make_unique<Impl>()) {}
VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::open(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    av_log_set_level(AV_LOG_FATAL);
    AVFormatContext* raw = nullptr;
    const QByteArray name = path.toUtf8();
    int code = avformat_open_input(&raw, name.constData(), nullptr, nullptr);
    if (code < 0)
        return fail(av_error_text(code));
    impl_->format.reset(raw);
    code = avformat_find_stream_info(raw, nullptr);
    if (code < 0)
        return fail(av_error_text(code));
    const AVCodec* decoder = nullptr;
    impl_->stream = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (impl_->stream < 0 || !decoder)
        return fail(QStringLiteral("no video stream"));
    AVStream* stream = raw->streams[impl_->stream];
    impl_->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl_->codec || avcodec_parameters_to_context(impl_->codec.get(), stream->codecpar) < 0)
        return fail(QStringLiteral("cannot set up the decoder"));
    // Frame threads keep the cores busy; the band analysis runs between frames. Each holds a
    // whole picture or more: beyond four, a 1080p video's run took some 80 MB more on 15 cores
    // and ran no faster, the reads being most of its work.
    impl_->codec->thread_count =
        int(std::min(std::max(1u, std::thread::hardware_concurrency()) + 1, kMostDecoderThreads));
    impl_->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    code = avcodec_open2(impl_->codec.get(), decoder, nullptr);
    if (code < 0)
        return fail(av_error_text(code));
    if (impl_->codec->width <= 0 || impl_->codec->height <= 0)
        return fail(QStringLiteral("the video has no picture size"));
    impl_->time_base = stream->time_base;
    impl_->start_pts = stream->start_time;
    impl_->turn = display_turn(stream);
    impl_->width = impl_->codec->width;
    impl_->height = impl_->codec->height;
    return true;
}

cv::Size VideoDecoder::size() const {
    if (!impl_->codec)
        return {};
    const cv::Size stored(impl_->width, impl_->height);
    return impl_->turn % 180 == 0 ? stored : cv::Size(stored.height, stored.width);
}

double VideoDecoder::duration() const {
    if (!impl_->format)
        return 0;
    const AVStream* stream = impl_->format->streams[impl_->stream];
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    if (impl_->format->duration > 0)
        return double(impl_->format->duration) / AV_TIME_BASE;
    return 0;
}

double VideoDecoder::frame_rate() const {
    if (!impl_->format)
        return 0;
    const AVRational rate = impl_->format->streams[impl_->stream]->avg_frame_rate;
    return rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
}

double VideoDecoder::announced_frame_rate() const {
    if (!impl_->format)
        return 0;
    const AVStream* stream = impl_->format->streams[impl_->stream];
    const auto ratio = [](AVRational r) { return r.num == 0 || r.den == 0 ? 0.0 : av_q2d(r); };
    const double average = ratio(stream->avg_frame_rate);
    if (average >= kNotGiven)
        return average;
    const double tick = ratio(stream->time_base);
    return tick == 0 ? 0.0 : 1.0 / tick;
}

long long VideoDecoder::announced_frame_count() const {
    if (!impl_->format)
        return 0;
    const AVStream* stream = impl_->format->streams[impl_->stream];
    if (stream->nb_frames != 0)
        return stream->nb_frames;
    double seconds = double(impl_->format->duration) / AV_TIME_BASE;
    if (seconds < kNotGiven)
        seconds = double(stream->duration) * av_q2d(stream->time_base);
    const double count = std::floor(seconds * announced_frame_rate() + 0.5);
    // An unknown duration is a huge negative number of seconds.
    return std::isfinite(count) && count > double(LLONG_MIN) && count < double(LLONG_MAX)
               ? static_cast<long long>(count)
               : 0;
}

bool VideoDecoder::next() {
    if (!impl_->codec || impl_->ended)
        return false;
    if (!impl_->receive() || !impl_->keep_first_picture_size()) {
        impl_->ended = true;
        return false;
    }
    impl_->gray.release();
    impl_->shown_luma.release();
    impl_->last_time = impl_->frame_time();
    return true;
}

bool VideoDecoder::stamps_restarted() const {
    return impl_->restarted;
}

double VideoDecoder::time() const {
    return impl_->last_time;
}

double VideoDecoder::frame_duration() const {
    const int64_t own = impl_->frame->pkt_duration;
    if (own > 0)
        return double(own) * av_q2d(impl_->time_base);
    return impl_->average_duration();
}

cv::Mat VideoDecoder::luma_rows(int top, int rows) {
    const cv::Size shown = size();
    top = std::clamp(top, 0, shown.height);
    rows = std::clamp(rows, 0, shown.height - top);
    const cv::Mat stored = impl_->stored_luma();
    if (stored.empty())
        return {};
    const AVFrame* f = impl_->frame.get();
    const cv::Rect part = stored_part_of_shown_rows({f->width, f->height}, impl_->turn, top, rows);
    if (impl_->turn == 0)
        return stored(part);
    impl_->shown_luma = turned_upright(stored(part), impl_->turn);
    return impl_->shown_luma;
}

cv::Mat VideoDecoder::colour_rows(int top, int rows) {
    const cv::Size shown = size();
    top = std::clamp(top, 0, shown.height);
    rows = std::clamp(rows, 0, shown.height - top);
    if (impl_->turn == 0)
        return impl_->stored_colour(top, rows);
    // A turned picture's rows are stored across its rows: the whole picture's colour is turned,
    // and the shown rows taken at its resolution.
    const cv::Mat whole =
        turned_upright(impl_->stored_colour(0, impl_->frame->height), impl_->turn);
    if (whole.empty() || rows == 0)
        return {};
    const double scale = double(whole.rows) / double(shown.height);
    const int first = int(std::floor(top * scale));
    const int last = std::min(whole.rows, int(std::ceil((top + rows) * scale)));
    return last > first ? whole.rowRange(first, last).clone() : cv::Mat();
}

cv::Mat VideoDecoder::Impl::stored_colour(int top, int rows) const {
    const AVFrame* f = frame.get();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    constexpr uint64_t kNotPlanarYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                       AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                       AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT;
    if (!desc || desc->nb_components < 3 || (desc->flags & kNotPlanarYuv) ||
        desc->comp[1].plane == 0 || desc->comp[1].depth > 16)
        return {};
    top = std::clamp(top, 0, f->height);
    rows = std::clamp(rows, 0, f->height - top);
    const int shift_y = desc->log2_chroma_h;
    const int first = top >> shift_y;
    const int last = (top + rows + (1 << shift_y) - 1) >> shift_y;
    const int width = AV_CEIL_RSHIFT(f->width, desc->log2_chroma_w);
    if (last <= first)
        return {};
    const AVComponentDescriptor& cb_desc = desc->comp[1];
    const bool interleaved = cb_desc.plane == desc->comp[2].plane; // NV12, P010
    const int depth = cb_desc.depth;
    const int type = CV_MAKETYPE(depth > 8 ? CV_16U : CV_8U, interleaved ? 2 : 1);
    const cv::Mat chroma(last - first, width, type,
                         f->data[cb_desc.plane] +
                             std::ptrdiff_t(first) * f->linesize[cb_desc.plane],
                         size_t(f->linesize[cb_desc.plane]));
    cv::Mat planes[2];
    if (interleaved) {
        cv::split(chroma, planes);
    } else {
        planes[0] = chroma;
        planes[1] = cv::Mat(last - first, width, type,
                            f->data[desc->comp[2].plane] +
                                std::ptrdiff_t(first) * f->linesize[desc->comp[2].plane],
                            size_t(f->linesize[desc->comp[2].plane]));
    }
    // Deeper samples (10-bit video; P010 keeps them in the high bits) are brought to 8 bits.
    const double to_8_bits = 1.0 / double(1 << (cb_desc.shift + depth - 8));
    // The planes are the frame's own memory, still to be read from: new pictures only.
    cv::Mat away[2];
    for (int i = 0; i < 2; ++i) {
        cv::Mat eight;
        planes[i].convertTo(eight, CV_8U, to_8_bits);
        cv::absdiff(eight, cv::Scalar(128), away[i]);
    }
    cv::Mat colour;
    cv::max(away[0], away[1], colour);
    return colour;
}

namespace {

// A frame kept for later: all of it, or the rows [top, top + frame->height) of a picture
// `height` rows tall.
struct HeldFrame {
    AVFrame* frame = nullptr;
    int top = 0;
    int height = 0;
    ~HeldFrame() { av_frame_free(&frame); }
};

// Whether the rows of `format` can be copied apart: each plane a grid of rows, chroma planes
// subsampled by the descriptor's shift.
bool rows_can_be_copied(int format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d && !(d->flags &
                  (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM));
}

// Whether a picture of `height` rows has a chroma row for each of its rows or pair of rows,
// none left half: only then are its rows converted in a stretch as in the whole picture.
bool whole_chroma_rows(int format, int height) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(format));
    return d && height % (1 << d->log2_chroma_h) == 0;
}

// The rows of a plane that picture row `row` falls in.
int plane_row(const AVPixFmtDescriptor* d, int plane, int row) {
    const bool chroma = !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3 &&
                        (d->comp[1].plane == plane || d->comp[2].plane == plane);
    return chroma ? row >> d->log2_chroma_h : row;
}

} // namespace

cv::Mat VideoDecoder::bgr() {
    return bgr(hold(0, 0));
}

VideoDecoder::Held VideoDecoder::hold(int top, int rows) const {
    const AVFrame* f = impl_->frame.get();
    auto held = std::make_shared<HeldFrame>();
    held->height = f->height;
    held->frame = av_frame_alloc();
    if (!held->frame)
        return {};
    // Rows a little beyond the band's, from and to a multiple of eight: converting them then
    // gives the band's rows as converting the whole picture does, chroma and dithering alike
    // (subsampled chroma is scaled to rows that are not twice its own as to another height).
    constexpr int kAround = 8;
    const int first = std::max(0, (top - kAround) / 8 * 8);
    const int end = std::min(f->height, (top + rows + kAround + 7) / 8 * 8);
    const bool whole = impl_->turn != 0 || rows <= 0 || !rows_can_be_copied(f->format) ||
                       end - first >= f->height || !whole_chroma_rows(f->format, f->height);
    if (whole) {
        if (av_frame_ref(held->frame, f) < 0)
            return {};
        return held;
    }
    AVFrame* copy = held->frame;
    copy->format = f->format;
    copy->width = f->width;
    copy->height = end - first;
    constexpr int kAlign = 64;
    const int size =
        av_image_get_buffer_size(AVPixelFormat(f->format), f->width, copy->height, kAlign);
    if (size <= 0)
        return {};
    if (!impl_->kept_rows || impl_->kept_rows_size != size) {
        impl_->kept_rows.reset(av_buffer_pool_init(size_t(size), nullptr));
        impl_->kept_rows_size = size;
    }
    copy->buf[0] = impl_->kept_rows ? av_buffer_pool_get(impl_->kept_rows.get()) : nullptr;
    if (!copy->buf[0] ||
        av_image_fill_arrays(copy->data, copy->linesize, copy->buf[0]->data,
                             AVPixelFormat(f->format), f->width, copy->height, kAlign) < 0)
        return {};
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    const uint8_t* from[4] = {};
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane)
        from[plane] = f->data[plane] + ptrdiff_t(plane_row(d, plane, first)) * f->linesize[plane];
    av_image_copy(copy->data, copy->linesize, from, f->linesize, AVPixelFormat(f->format), f->width,
                  copy->height);
    copy->color_range = f->color_range;
    copy->colorspace = f->colorspace;
    held->top = first;
    return held;
}

cv::Mat VideoDecoder::bgr(const Held& kept) {
    const auto* held = static_cast<const HeldFrame*>(kept.get());
    const AVFrame* f = held ? held->frame : nullptr;
    if (!f || f->width <= 0 || f->height <= 0)
        return {};
    impl_->to_bgr.reset(sws_getCachedContext(
        impl_->to_bgr.release(), f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
        AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!impl_->to_bgr)
        return {};
    cv::Mat picture(held->height, f->width, CV_8UC3);
    if (f->height < held->height)
        picture.setTo(cv::Scalar::all(0));
    uint8_t* planes[1] = {picture.ptr(held->top)};
    const int steps[1] = {int(picture.step)};
    sws_scale(impl_->to_bgr.get(), f->data, f->linesize, 0, f->height, planes, steps);
    return turned_upright(picture, impl_->turn);
}

bool VideoDecoder::seek(double seconds, bool exact) {
    if (!impl_->codec)
        return false;
    // A container without an index (MPEG-TS) lands near the time asked for, not on the key frame
    // before it, and the frames decoded from there start at the next key frame or never. An
    // exact seek then tries further back, down to the start and at last the first byte, until
    // the first frame decoded is not later than the one asked for; a key frame is taken where
    // one comes.
    const double slack = impl_->average_duration() / 2;
    constexpr double kBack[] = {0, 1, 4, 16, 64};
    double tried = -1; // the last time tried: once at the start, going further back is the same
    for (size_t attempt = 0; attempt <= std::size(kBack); ++attempt) {
        const bool first_byte = attempt == std::size(kBack);
        const double at = first_byte ? 0.0 : std::max(0.0, seconds - kBack[attempt]);
        if (!first_byte && at == tried)
            continue;
        tried = at;
        if (!impl_->move_to(at, first_byte) || !next())
            continue;
        if (exact && !first_byte && time() > seconds + slack)
            continue;
        while (exact && time() + 1e-6 < seconds) {
            if (!next())
                return false;
        }
        return true;
    }
    return false;
}

} // namespace tavrix

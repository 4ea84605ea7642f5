#!/usr/bin/env python3
"""Offline OCR accuracy bench.

Makes test videos with subtitles burnt in by ffmpeg's subtitles filter (libass) from subtitle
files written here, runs tavrix_ocr_bench over each (samples every fps*3-th frame, cuts the band,
reads it with the offline engine, applies the duplicate filter) and prints per video and in total:
lines expected at the sampled frames, lines found, phantom lines, CER and ms per crop.

Two sets of videos: "basic" (clean, high bit rate) and "hard" (1080p and 2.35:1 frames at
250-500 kbit/s, moving and busy backgrounds, boxed, yellow and serif text, two-line cues, lines
with punctuation, digits and Latin words inside). The hard set's lines come from one of two
sentence pools with their own background seeds: tune on "tune", quote figures from "final".
A line counts as found when read within an edit distance of max(1, len / 10), as a user would
accept it. Figures, not pass/fail. Goals: >= 99 % of lines, CER <= 1 %, no phantoms,
<= 80 ms processor time per crop of a 1280 x 60 band.
"""
import argparse
import os
import subprocess
import sys

SENTENCES = [
    "大家好，欢迎收看今天的节目", "今天我们来聊一聊字幕提取", "这部电影讲的是一个普通人的故事",
    "你明天早上几点出发", "我已经等了你三个小时了", "外面下着很大的雨", "请把门关上，谢谢",
    "第3集 2024年5月17日", "他们在北京住了十年", "这个问题其实并不复杂", "我们必须马上离开这里",
    "Hello 你好 World", "价格是199元一件", "你还记得我们第一次见面吗", "电话号码是13800138000",
    "天气预报说明天会降温", "这是我听过最好笑的笑话", "别担心，一切都会好起来的", "请在8点30分之前到达",
    "OK 没问题，我马上就来", "妈妈做的饭菜总是最香的", "他把钥匙忘在了车里", "学习一门新的语言需要耐心",
    "火车将在十分钟后进站", "这本书我已经读了两遍", "周末我们一起去爬山吧", "你为什么总是迟到",
    "iPhone 15 的电池更耐用", "城市的夜景非常漂亮", "谢谢观看，我们下期再见", "小心！前面有车",
    "会议改到下午三点举行", "这家餐厅的面条很好吃", "孩子们在公园里放风筝", "请出示您的护照和机票",
    "我想给你讲一个秘密", "新年快乐，万事如意", "这条路一直往前走就到了", "他的梦想是成为一名医生",
    "今年的冬天来得特别早",
]

# Lines as films have them: full-width punctuation inside, digits, Latin words. Two pools, so that
# what the engine is tuned on is not what its figures are quoted on.
TUNE_SENTENCES = [
    "好的，我马上过去。", "他只说了一句：“快走”", "等一下……让我想想", "你确定吗？我不这么认为。",
    "太好了！我们赢了！", "这是第2次了，别再迟到。", "会议在3点15分开始，请准时。", "她说：“明天见。”",
    "我们去 Starbucks 喝杯咖啡吧", "这台 MacBook Pro 是去年买的", "嗯……这个问题有点难", "什么？你再说一遍！",
    "请记住：安全第一。", "他今年28岁，住在上海。", "票价是350元，含早餐。", "快跑！他们追上来了！",
    "“我不知道，”她低声说。", "我们下午见，不见不散。", "你听说了吗？公司要搬家了。", "注意：本站是终点站。",
    "对不起，我不是故意的……", "Wi-Fi 密码是 12345678", "他在 Google 工作了5年", "为什么？为什么要这样做？",
    "“快来看！”孩子们喊道。", "我等了整整3个小时！", "这个周末你有空吗？", "其实……我早就知道了。",
    "别说了，我都明白。", "他问：“你去哪儿？”", "全程共42.195公里。", "Email 发到我邮箱就行",
    "我们的航班是 CA1831", "好吧，那就这么定了！", "谁？谁在外面？", "这道菜要炒5分钟，别太久。",
    "下雨了，记得带伞。", "你叫什么名字？我叫李明。", "妈妈说：“早点回家。”", "Good morning，老师好！",
]
FINAL_SENTENCES = [
    "没关系，我们再试一次。", "她笑着说：“谢谢你！”", "这个嘛……我得考虑一下", "你怎么现在才来？",
    "小心，地上很滑！", "晚上7点，老地方见。", "我买了2张电影票，一起去吧？", "他喊道：“停下！”",
    "我用 iPad 看了这部电影", "打开 YouTube 搜索一下", "等等……你刚才说什么？", "真的吗？太不可思议了！",
    "房间号是1208，在12楼。", "这件衣服打8折，只要96元。", "“没有人比我更懂，”他说。", "听着：我们没有时间了。",
    "好久不见，你最近怎么样？", "我在 Microsoft 实习过半年", "快点，火车要开了！", "哎呀……我的钥匙不见了",
    "请问，洗手间在哪里？", "答案是：第3个选项。", "你相信命运吗？我不信。", "她说：“我会等你的。”",
    "我们明天 9:30 出发", "这是我第1次坐飞机！", "他一直说：“没事，没事。”", "嗯，我知道了，谢谢。",
    "天哪！你怎么做到的？", "我的手机号是139开头的", "请把 PPT 发给我，谢谢。", "那么……我们开始吧！",
    "周五下午开会，别忘了。", "你要喝点什么？茶还是咖啡？", "他考了98分，全班第一！", "门口有人找你：一位老先生。",
    "我想去 New York 看看", "等我一下，马上就好……", "喂？你能听见我说话吗？", "冷静点，事情没那么糟。",
]

# name, size, frame rate, seconds, background source, style, lines per cue, samples left empty
VIDEOS = [
    ("hd_gradient_white", (1280, 720), "25", 33,
     "gradients=s={w}x{h}:r={r}:d={d}:c0=0x1b2a41:c1=0x4a6078:speed=0.01",
     "FontName=Noto Sans CJK SC,FontSize=20,Outline=1.5,Shadow=0", 1, {3, 8}),
    ("fullhd_busy_yellow", (1920, 1080), "30", 33,
     "testsrc2=s={w}x{h}:r={r}:d={d}",
     "FontName=Noto Sans CJK SC,FontSize=18,PrimaryColour=&H0000FFFF,Outline=2,Shadow=0", 1, {5}),
    ("small_ntsc_serif", (640, 360), "30000/1001", 33,
     "mandelbrot=s={w}x{h}:r={r}",
     "FontName=Noto Serif CJK SC,FontSize=22,Outline=1,Shadow=1", 1, {2}),
    ("pal_4x3_two_lines_black_on_grey", (720, 576), "25", 33,
     "color=c=0xC8C8C8:s={w}x{h}:r={r}:d={d}",
     "FontName=Noto Sans CJK SC,FontSize=16,PrimaryColour=&H00101010,Outline=0,Shadow=0", 2, {6}),
    ("scope_24fps_small", (1280, 544), "24", 33,
     "cellauto=s={w}x{h}:r={r}:rule=110",
     "FontName=Noto Sans CJK SC,FontSize=14,Outline=1.2,Shadow=0.5,Bold=1", 1, {1}),
]


# The hard set: name, size, frame rate, kbit/s, seconds, background ({seed} varies it with the
# pool), style, lines per cue, samples left empty, band rows (None: the whole subtitle area; a
# number: a band that tight around the line, as a user drags it). Backgrounds are drawn small,
# scaled up and given a little moving grain, so the encoder is starved the way a low-bit-rate
# download is, while the text stays legible to a person.
HARD_VIDEOS = [
    ("fullhd_400k_busy_white", (1920, 1080), "25", 400, 45,
     "testsrc2=s=640x360:r={r}:d={d},scale={w}:{h},noise=alls=6:allf=t:all_seed={seed}",
     "FontName=Noto Sans CJK SC,FontSize=18,Outline=1.5,Shadow=0", 1, {4}, None),
    ("fullhd_400k_fractal_yellow_serif", (1920, 1080), "30000/1001", 400, 45,
     "mandelbrot=s=480x270:r={r}:start_scale={zoom}:end_pts=2000,scale={w}:{h}",
     "FontName=Noto Serif CJK SC,FontSize=18,PrimaryColour=&H0000FFFF,Outline=1.2,Shadow=0.8", 1, {7}, None),
    ("scope_250k_life_two_lines", (960, 408), "24", 250, 45,
     "life=s=240x102:r={r}:seed={seed}:mold=10:ratio=0.3:life_color=0x3070c0:death_color=0x202818,"
     "scale={w}:{h}:flags=neighbor",
     "FontName=Noto Sans CJK SC,FontSize=17,Outline=1.5,Shadow=0", 2, {3}, None),
    ("scope_350k_boxed", (960, 408), "25", 350, 45,
     "gradients=s={w}x{h}:r={r}:d={d}:c0=0x704020:c1=0x20a0c0:speed=0.05:seed={seed},"
     "noise=alls=4:allf=t:all_seed={seed}",
     "FontName=Noto Sans CJK SC,FontSize=17,BorderStyle=3,Outline=2,Shadow=0,BackColour=&H80000000", 1,
     {6}, 60),
    ("fullhd_500k_cells_boxed_serif_two_lines", (1920, 1080), "24", 500, 45,
     "cellauto=s=480x270:r={r}:rule=30:seed={seed}:random_fill_ratio=0.5,scale={w}:{h},"
     "noise=alls=4:allf=t:all_seed={seed}",
     "FontName=Noto Serif CJK SC,FontSize=16,BorderStyle=3,Outline=2,Shadow=0", 2, {2}, None),
    ("hd_300k_busy_serif", (1280, 720), "30000/1001", 300, 45,
     "testsrc2=s=426x240:r={r}:d={d},scale={w}:{h},hue=h=t*40,noise=alls=6:allf=t:all_seed={seed}",
     "FontName=Noto Serif CJK SC,FontSize=19,Outline=1,Shadow=1", 1, {5}, None),
    ("scope_450k_fractal_yellow_two_lines", (960, 408), "30000/1001", 450, 45,
     "mandelbrot=s=480x204:r={r}:start_scale={zoom}:end_pts=2000,scale={w}:{h}",
     "FontName=Noto Sans CJK SC,FontSize=16,PrimaryColour=&H0000E8FF,Outline=1.5,Shadow=0.5", 2, {8}, None),
    ("fullhd_250k_life_small_bold", (1920, 1080), "25", 250, 45,
     "life=s=320x180:r={r}:seed={seed}:mold=20:ratio=0.4:life_color=0xc0c0c0:death_color=0x403020,"
     "scale={w}:{h}:flags=neighbor,noise=alls=3:allf=t:all_seed={seed}",
     "FontName=Noto Sans CJK SC,FontSize=13,Outline=1.2,Shadow=0.5,Bold=1", 1, {9}, 60),
]


def srt_time(t):
    ms = int(round(t * 1000))
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def fps_value(rate):
    num, _, den = rate.partition("/")
    return float(num) / float(den or 1)


def write_srt(path, video_index, rate, seconds, lines_per_cue, empty, sentences=SENTENCES):
    """One cue around each sample the tool takes: samples at frame p = k * fps * 3 show frame p - 1."""
    true_fps = fps_value(rate)
    period = int(true_fps) * 3
    cues = []
    k = 1
    sentence = video_index * 7
    while (k * period - 1) / true_fps < seconds - 0.2:
        t = (k * period - 1) / true_fps
        if k not in empty:
            lines = [sentences[(sentence + i) % len(sentences)] for i in range(lines_per_cue)]
            sentence += lines_per_cue
            cues.append((max(0.0, t - 1.2), t + 1.2, lines))
        k += 1
    with open(path, "w", encoding="utf-8") as f:
        for i, (start, end, lines) in enumerate(cues, 1):
            f.write("%d\n%s --> %s\n%s\n\n" % (i, srt_time(start), srt_time(end), "\n".join(lines)))


def band(size, style, lines_per_cue, rows=None):
    """Rows of the fitted frame that hold the subtitle: libass lays SRT out on a 288-row canvas,
    the text's bottom 10 canvas rows above the frame's bottom edge. With `rows`, a band of that
    many rows centred on the text."""
    w, h = size
    font = float(dict(kv.split("=") for kv in style.split(","))["FontSize"])
    s = h / 288.0
    top = h - (10 + 1.45 * font * lines_per_cue + 6) * s
    bottom = h - 3 * s
    fit = 1280.0 / w if w * 720 >= h * 1280 else 720.0 / h
    if rows:
        centre = (h - (10 + 0.725 * font * lines_per_cue) * s) * fit
        return int(centre - rows / 2), rows
    return int(top * fit), int((bottom - top) * fit)


def make_video(path, srt, size, rate, seconds, background, style, kbits=None, seed=1):
    w, h = size
    source = background.format(w=w, h=h, r=rate, d=seconds, seed=seed, zoom=2.0 + seed)
    if kbits:
        # One pass at a capped rate, as streaming encodes are made.
        rate_control = ["-b:v", "%dk" % kbits, "-maxrate", "%dk" % kbits, "-bufsize", "%dk" % (2 * kbits)]
    else:
        rate_control = ["-crf", "20"]
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                    "-t", str(seconds), "-vf", "subtitles=filename=%s:force_style='%s'" % (srt, style),
                    "-c:v", "libx264", "-preset", "veryfast"] + rate_control + ["-pix_fmt", "yuv420p", path],
                   check=True)


def videos(which, pool):
    """(index, name, size, rate, kbit/s, seconds, background, style, lines per cue, empty,
    sentences, seed, band rows)"""
    out = []
    if which in ("basic", "all"):
        out += [(i, n, size, r, None, d, bg, st, lines, empty, SENTENCES, 1, None)
                for i, (n, size, r, d, bg, st, lines, empty) in enumerate(VIDEOS)]
    if which in ("hard", "all"):
        sentences, seed = (TUNE_SENTENCES, 1) if pool == "tune" else (FINAL_SENTENCES, 2)
        out += [(i, n + "_" + pool, size, r, kb, d, bg, st, lines, empty, sentences, seed, rows)
                for i, (n, size, r, kb, d, bg, st, lines, empty, rows) in enumerate(HARD_VIDEOS)]
    return out


def print_row(name, n):
    print("%-44s %4s %7d %8d %6d %8d %7.2f %7.1f %7.1f" % (
        name, n.get("band", ""), n["samples"], n["expected"], n["found"], n["phantoms"],
        100 * n["edits"] / max(1, n["chars"]), n["ms"] / max(1, n["samples"]),
        n["cpu_ms"] / max(1, n["samples"])))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", required=True, help="the tavrix_ocr_bench program")
    ap.add_argument("--work", required=True, help="folder for the videos (kept between runs)")
    ap.add_argument("--crops", help="also save every crop as PNG into this folder")
    ap.add_argument("--only", help="only the videos whose name contains this")
    ap.add_argument("--set", choices=("basic", "hard", "all"), default="all", help="which videos")
    ap.add_argument("--pool", choices=("tune", "final"), default="final",
                    help="the hard set's sentences and seeds: tune on one, quote the other")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.crops:
        os.makedirs(args.crops, exist_ok=True)

    keys = ("samples", "expected", "found", "phantoms", "chars", "edits", "ms", "cpu_ms",
            "side_blanks", "side_blanks_right", "side_blanks_extra")
    totals = {}
    # ms: wall-clock time per crop; cpu ms: the processor time it took, which other work on a
    # busy machine does not inflate.
    print("%-44s %4s %7s %8s %6s %8s %7s %7s %7s %8s" % ("video", "band", "samples", "expected", "found",
                                                         "phantoms", "CER %", "ms", "cpu ms", "accepted"))
    for (index, name, size, rate, kbits, seconds, background, style, lines, empty, sentences, seed,
         rows) in videos(args.set, args.pool):
        if args.only and args.only not in name:
            continue
        srt = os.path.join(args.work, name + ".srt")
        video = os.path.join(args.work, name + ".mp4")
        write_srt(srt, index, rate, seconds, lines, empty, sentences)
        if not os.path.exists(video) or os.path.getmtime(video) < os.path.getmtime(__file__):
            make_video(video, srt, size, rate, seconds, background, style, kbits, seed)
        top, height = band(size, style, lines, rows)
        cmd = [args.bench, video, srt, str(top), str(height)] + ([args.crops] if args.crops else [])
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        summary = None
        for line in out.splitlines():
            if line.startswith("bench "):
                summary = dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
            elif line.startswith("sample "):
                print("    " + line)
        if not summary or "samples" not in summary:
            print("%-44s failed: %s" % (name, out.strip()))
            continue
        n = {k: float(v) for k, v in summary.items() if k != "video"}
        n["ms"] *= n["samples"]
        n["cpu_ms"] *= n["samples"]
        n["band"] = str(height)
        print_row(name, n)
        print("%-44s accepted by the duplicate filter %d of %d cues" % ("", n["accepted"], n["cues"]))
        kind = "basic" if kbits is None else "hard"
        for group in (kind, "total") + (("60-row bands",) if height == 60 else ()):
            g = totals.setdefault(group, dict.fromkeys(keys, 0.0))
            for k in keys:
                g[k] += n[k]
    for group, t in totals.items():
        print_row(group, t)
    for group, t in totals.items():
        print("%s: lines found %.1f %%, CER %.2f %%, phantoms %d, %.1f ms per crop (%.1f ms processor time)" % (
            group, 100 * t["found"] / max(1, t["expected"]), 100 * t["edits"] / max(1, t["chars"]),
            t["phantoms"], t["ms"] / max(1, t["samples"]), t["cpu_ms"] / max(1, t["samples"])))
        # Not in the CER: in the lines read right but for blanks, the blanks between a Latin word
        # and Chinese that the subtitles have, how many were read, and how many were read where
        # there is none.
        print("%s: blanks beside Latin words %d of %d read, %d read where there is none" % (
            group, t["side_blanks_right"], t["side_blanks"], t["side_blanks_extra"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())

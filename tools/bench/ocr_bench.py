#!/usr/bin/env python3
"""Offline OCR accuracy bench.

Makes test videos with subtitles burnt in by ffmpeg's subtitles filter (libass) from subtitle
files written here, runs tavrix_ocr_bench over each (samples every fps*3-th frame, cuts the band,
reads it with the offline engine, applies the duplicate filter) and prints per video and in total:
lines expected at the sampled frames, lines found, phantom lines, CER and ms per crop.
Figures, not pass/fail. Goals: >= 99 % of lines, CER <= 1 %, no phantoms, <= 100 ms per crop.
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


def srt_time(t):
    ms = int(round(t * 1000))
    return "%02d:%02d:%02d,%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def fps_value(rate):
    num, _, den = rate.partition("/")
    return float(num) / float(den or 1)


def write_srt(path, video_index, rate, seconds, lines_per_cue, empty):
    """One cue around each sample the tool takes: samples at frame p = k * fps * 3 show frame p - 1."""
    true_fps = fps_value(rate)
    period = int(true_fps) * 3
    cues = []
    k = 1
    sentence = video_index * 7
    while (k * period - 1) / true_fps < seconds - 0.2:
        t = (k * period - 1) / true_fps
        if k not in empty:
            lines = [SENTENCES[(sentence + i) % len(SENTENCES)] for i in range(lines_per_cue)]
            sentence += lines_per_cue
            cues.append((max(0.0, t - 1.2), t + 1.2, lines))
        k += 1
    with open(path, "w", encoding="utf-8") as f:
        for i, (start, end, lines) in enumerate(cues, 1):
            f.write("%d\n%s --> %s\n%s\n\n" % (i, srt_time(start), srt_time(end), "\n".join(lines)))


def band(size, style, lines_per_cue):
    """Rows of the fitted frame that hold the subtitle: libass lays SRT out on a 288-row canvas,
    the text's bottom 10 canvas rows above the frame's bottom edge."""
    w, h = size
    font = float(dict(kv.split("=") for kv in style.split(","))["FontSize"])
    s = h / 288.0
    top = h - (10 + 1.45 * font * lines_per_cue + 6) * s
    bottom = h - 3 * s
    fit = 1280.0 / w if w * 720 >= h * 1280 else 720.0 / h
    return int(top * fit), int((bottom - top) * fit)


def make_video(path, srt, size, rate, seconds, background, style):
    w, h = size
    source = background.format(w=w, h=h, r=rate, d=seconds)
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
                    "-t", str(seconds), "-vf", "subtitles=filename=%s:force_style='%s'" % (srt, style),
                    "-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p", path],
                   check=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bench", required=True, help="the tavrix_ocr_bench program")
    ap.add_argument("--work", required=True, help="folder for the videos (kept between runs)")
    ap.add_argument("--crops", help="also save every crop as PNG into this folder")
    ap.add_argument("--only", help="only the videos whose name contains this")
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.crops:
        os.makedirs(args.crops, exist_ok=True)

    totals = dict(samples=0, expected=0, found=0, phantoms=0, chars=0, edits=0, ms=0.0, cpu_ms=0.0)
    # ms: wall-clock time per crop; cpu ms: the processor time it took, which other work on a
    # busy machine does not inflate.
    print("%-34s %7s %8s %6s %8s %7s %7s %7s %8s" % ("video", "samples", "expected", "found", "phantoms",
                                                     "CER %", "ms", "cpu ms", "accepted"))
    for index, (name, size, rate, seconds, background, style, lines, empty) in enumerate(VIDEOS):
        if args.only and args.only not in name:
            continue
        srt = os.path.join(args.work, name + ".srt")
        video = os.path.join(args.work, name + ".mp4")
        write_srt(srt, index, rate, seconds, lines, empty)
        if not os.path.exists(video) or os.path.getmtime(video) < os.path.getmtime(__file__):
            make_video(video, srt, size, rate, seconds, background, style)
        top, height = band(size, style, lines)
        cmd = [args.bench, video, srt, str(top), str(height)] + ([args.crops] if args.crops else [])
        out = subprocess.run(cmd, capture_output=True, text=True).stdout
        summary = None
        for line in out.splitlines():
            if line.startswith("bench "):
                summary = dict(kv.split("=", 1) for kv in line.split()[1:] if "=" in kv)
            elif line.startswith("sample "):
                print("    " + line)
        if not summary or "samples" not in summary:
            print("%-34s failed: %s" % (name, out.strip()))
            continue
        n = {k: float(v) for k, v in summary.items() if k != "video"}
        print("%-34s %7d %8d %6d %8d %7.2f %7.1f %7.1f %4d/%-3d" % (
            name, n["samples"], n["expected"], n["found"], n["phantoms"],
            100 * n["edits"] / max(1, n["chars"]), n["ms"], n["cpu_ms"], n["accepted"], n["cues"]))
        for k in ("samples", "expected", "found", "phantoms", "chars", "edits"):
            totals[k] += n[k]
        totals["ms"] += n["ms"] * n["samples"]
        totals["cpu_ms"] += n["cpu_ms"] * n["samples"]
    t = totals
    samples = max(1, t["samples"])
    print("%-34s %7d %8d %6d %8d %7.2f %7.1f %7.1f" % ("total", t["samples"], t["expected"], t["found"],
                                                     t["phantoms"], 100 * t["edits"] / max(1, t["chars"]),
                                                     t["ms"] / samples, t["cpu_ms"] / samples))
    print("lines found %.1f %%, CER %.2f %%, phantoms %d, %.1f ms per crop (%.1f ms processor time)" % (
        100 * t["found"] / max(1, t["expected"]), 100 * t["edits"] / max(1, t["chars"]), t["phantoms"],
        t["ms"] / samples, t["cpu_ms"] / samples))
    return 0


if __name__ == "__main__":
    sys.exit(main())

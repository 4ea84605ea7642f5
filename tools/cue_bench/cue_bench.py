#!/usr/bin/env python3
"""Timed-subtitle bench: figures, never a test.

Makes hard, varied videos with ffmpeg/libass from subtitle files written here (cues of 0.5-4 s,
back-to-back cues, gaps of a few frames, consecutive cues that differ in one or two characters,
fades, two-line cues, full-width punctuation, digits and Latin words; 540p/720p/1080p at
24/25/29.97 fps; a few hundred kbit/s of libx264; busy moving backgrounds; white, yellow and boxed
text; a sans and a serif font), runs tavrix_cue_run on each and scores its SRT against the truth.

A true cue is found when an output cue overlapping it in time reads it within an edit distance
of max(1, len/10) (whitespace ignored). An output cue that is the best match of no true cue is a
phantom (so is the second half of a cue split in two). Start and end errors are counted in
frames against the first frame at or after the true time (what a player shows). Speed: video
seconds over extraction seconds for the whole set, and per video the extraction time over a bare
`ffmpeg -i FILE -f null -` decode timed in the same run; start-up (loading and warming the
engine) is reported apart.

Two sentence pools with their own seeds: tune on --set tune, quote figures from --set final.
--photos runs other kinds instead, each over a photograph panned slowly with film grain, as
filmed video is (the photographs of Debian's plasma-workspace-wallpapers).
--frame letterbox puts each picture between black bars, the subtitles in the lower one (a
two-line cue's first line over the film's edge);
--frame anamorphic stores it squeezed with non-square samples, as HDV and DVD video is.
--cuts cuts each picture to another shot and back every second or two, under subtitles that go on.
--long-rss also makes a 2-hour 1080p video (a one-minute piece joined 120 times by stream copy)
and reports the resident memory of a run over it; with --extract, of the command-line program's
run over it too, which loads all that a user's run loads.

Goals: >= 99 % cues found, CER <= 1 %, no phantom, start/end error median <= 1 and p95 <= 2
frames, >= 20x real time over the set, <= 1.5x the bare decode per video, start-up <= 1.5 s,
<= 300 MB resident on the 2-hour video.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import time

TUNE = [
    "我们今天晚上在哪里吃饭？", "你看，那边有一只小猫。", "这个价格是388元，太贵了！", "他说：“别担心，我在这儿。”",
    "快点儿，电影七点半开始。", "我昨天在 Amazon 买了一本书", "请把窗户打开，好吗？", "我们坐地铁2号线去机场",
    "嗯……让我再想一想。", "你去过 Paris 吗？", "这是第15个问题了。", "明天早上六点，准时出发！",
    "她的生日是5月20日。", "为什么你不早点告诉我？", "今天的温度是零下8度。", "我们赢了！太棒了！",
    "等一等，我的包忘拿了。", "医生说他需要休息三天。", "这条裤子有点长，能改吗？", "你的 password 是多少？",
    "我们学校有2000多个学生。", "他终于回家了。", "别哭了，一切都过去了。", "老板，再来一碗面！",
    "请大家安静一下。", "我在 Shenzhen 工作了四年。", "这次考试你考了多少分？", "你好，请问是王先生吗？",
    "飞机晚点了40分钟。", "我们一起去看海吧。",
]
FINAL = [
    "今天下午我们去超市买菜。", "他的电话一直打不通。", "你觉得这部电影怎么样？", "我已经跑了10公里了！",
    "她说：“我再也不相信你了。”", "这辆车是2019年买的。", "我们在 London 转机。", "喂，你到哪儿了？",
    "桌子上有三个苹果。", "请在这里签名，谢谢。", "没想到……竟然是你！", "这个 App 很好用。",
    "春天来了，花都开了。", "他每天早上喝一杯咖啡。", "等雨停了我们再走吧。", "你能帮我一个忙吗？",
    "会议室在5楼，右手边。", "我们的钱不够了。", "小王，你过来一下！", "这本书一共有300页。",
    "我听说他要结婚了。", "别忘了带身份证。", "你们先走，我马上到。", "这里的风景真美啊！",
    "我给你发了一封 Email。", "他跑得比谁都快。", "对不起，我来晚了。", "今天是星期几？",
    "我把作业写完了。", "晚安，明天见。",
]

# The English lines of --bilingual, one under each Chinese line in a smaller font, as bilingual
# subtitles have them; each pool has its own.
TUNE_ENGLISH = [
    "Where are we having dinner tonight?", "Look, there is a kitten over there.", "That is far too expensive!",
    "Hurry up, the movie starts at half past seven.", "I bought a book online yesterday.",
    "Could you open the window, please?", "Let me think about it again.", "Have you ever been to Paris?",
    "We leave at six tomorrow morning, sharp!", "Why didn't you tell me earlier?", "We won! That's great!",
    "Wait, I forgot my bag.", "The doctor says he needs three days of rest.", "What is your password?",
    "He finally came home.", "Don't cry, it's all over now.", "Everyone, please be quiet.",
    "How did you do on the exam?", "The flight is forty minutes late.", "Let's go to the sea together.",
]
FINAL_ENGLISH = [
    "We are going to the supermarket this afternoon.", "I can't get through to him.",
    "What do you think of this movie?", "I have already run ten kilometers!", "She said she would never trust me again.",
    "We change planes in London.", "Hey, where are you now?", "Please sign here, thank you.",
    "I never thought it would be you!", "This app is really easy to use.", "Spring is here and the flowers are out.",
    "He drinks a cup of coffee every morning.", "Let's go when the rain stops.", "Can you do me a favor?",
    "We don't have enough money.", "Come over here for a moment!", "Don't forget your identity card.",
    "You go first, I'll be right there.", "The scenery here is really beautiful!", "Good night, see you tomorrow.",
]

# name, size, fps, kbit/s, background, style, font
KINDS = [
    ("720p25_white", "1280x720", "25", 400, "testsrc2", "white", "Noto Sans CJK SC"),
    ("1080p24_yellow", "1920x1080", "24", 600, "mandelbrot", "yellow", "Noto Sans CJK SC"),
    # At 300 kbit/s the encoder starves on this background and leaves the first seconds'
    # subtitles out of the picture altogether.
    ("540p2997_boxed", "960x540", "30000/1001", 450, "life", "boxed", "Noto Sans CJK SC"),
    ("720p2997_serif", "1280x720", "30000/1001", 350, "gradients", "white", "Noto Serif CJK SC"),
    ("1080p25_serif_yellow", "1920x1080", "25", 500, "testsrc2", "yellow", "Noto Serif CJK SC"),
    ("720p24_boxed", "1280x720", "24", 300, "cellauto", "boxed", "Noto Sans CJK SC"),
    # Fonts, sizes, frame shapes and styles the kinds above never show: a kai font on a 2.35:1
    # frame, small round-stroked sans, large light kai at 50 fps, thin serif, a coloured outline
    # on 4:3, text with a shadow but no outline, a green fill, a half-transparent box over a
    # light picture, no darker than 130 around the text, and unboxed text over a sharp pattern.
    # The last number is the text's height as a share of the frame's (TEXT_SHARE by default).
    ("408p23976_kai", "960x408", "24000/1001", 300, "mandelbrot", "white", "AR PL UKai CN", 0.07),
    ("1080p30_wqy_small", "1920x1080", "30", 500, "mandelbrot", "white", "WenQuanYi Zen Hei", 0.04),
    ("720p50_wenkai_big", "1280x720", "50", 700, "testsrc2", "yellow", "LXGW WenKai", 0.07),
    ("1080p23976_uming", "1920x1080", "24000/1001", 450, "gradients", "white", "AR PL UMing CN"),
    ("480p25_blueline", "640x480", "25", 250, "cellauto", "blueline", "WenQuanYi Micro Hei", 0.06),
    ("720p30_shadow", "1280x720", "30", 600, "gradients", "shadow", "Noto Sans CJK SC"),
    ("720p25_green", "1280x720", "25", 400, "gradients", "green", "Noto Sans CJK SC"),
    ("720p24_halfbox", "1280x720", "24", 400, "light", "halfbox", "Noto Sans CJK SC"),
    # Yellow serif and white sans text in a thin outline straight over a cellular pattern of
    # sharp black and white, where the text detector sees only pieces of a line.
    ("720p24_serif_yellow_cells", "1280x720", "24", 300, "cellauto", "yellow", "Noto Serif CJK SC"),
    ("720p25_white_cells", "1280x720", "25", 400, "cellauto", "white", "Noto Sans CJK SC"),
]


# Kinds over filmed-looking pictures: a photograph panned slowly, with grain, as a camera would
# give it, at the sizes, rates, bit rates, styles and fonts of the kinds above.
PHOTO_KINDS = [
    ("photo_720p25_white", "1280x720", "25", 800, "photo:Autumn", "white", "Noto Sans CJK SC"),
    ("photo_1080p24_yellow", "1920x1080", "24", 1200, "photo:BytheWater", "yellow", "Noto Sans CJK SC"),
    ("photo_540p2997_boxed", "960x540", "30000/1001", 500, "photo:Kite", "boxed", "Noto Sans CJK SC"),
    ("photo_720p2997_serif", "1280x720", "30000/1001", 600, "photo:Path", "white", "Noto Serif CJK SC"),
    ("photo_1080p25_white_low", "1920x1080", "25", 600, "photo:PastelHills", "white", "Noto Sans CJK SC"),
    ("photo_720p24_serif_yellow", "1280x720", "24", 400, "photo:FallenLeaf", "yellow", "Noto Serif CJK SC"),
    ("photo_408p23976_kai", "960x408", "24000/1001", 400, "photo:OneStandsOut", "white", "AR PL UKai CN", 0.07),
    ("photo_720p30_shadow", "1280x720", "30", 600, "photo:ColdRipple", "shadow", "Noto Sans CJK SC"),
    ("photo_1080p30_wqy_small", "1920x1080", "30", 700, "photo:DarkestHour", "white", "WenQuanYi Zen Hei", 0.04),
    ("photo_720p24_halfbox", "1280x720", "24", 500, "photo:EveningGlow", "halfbox", "Noto Sans CJK SC"),
]
PHOTOS = "/usr/share/wallpapers"


def photo_name(background):
    """The photograph a kind's background names ("photo:Autumn"), or None for a synthetic one."""
    return background[len("photo:"):] if background.startswith("photo:") else None


def photo_path(name):
    folder = os.path.join(PHOTOS, name, "contents", "images")
    for size in ("2560x1440.jpg", "1920x1080.jpg", "2560x1600.jpg", "1920x1200.jpg"):
        if os.path.exists(os.path.join(folder, size)):
            return os.path.join(folder, size)
    return None


def photo_clip(work, name, size, fps, seconds, rng):
    """The photograph panned across and drifting up and down, with grain, kept nearly lossless in
    `work`: scaling a large photograph for every frame takes longer than the encoding."""
    pan = rng.uniform(15, 40)
    clip = os.path.join(work, "photo_%s_%s_%s_%d_%.0f.mp4" % (name, size, fps.replace("/", "_"), seconds, pan * 10))
    if not os.path.exists(clip):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-loop", "1", "-framerate", fps, "-i", photo_path(name),
                        "-t", str(seconds + 1), "-vf",
                        "scale=2560:1440,crop=1800:1012:x='mod(t*%.1f\\,700)':y='200+150*sin(t/5)',scale=%s,"
                        "noise=alls=8:allf=t+u,format=yuv420p" % (pan, size.replace("x", ":")),
                        "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10", clip], check=True)
    return clip


# libx264's output depends on how many threads encode it, which by default follows the cores:
# fixed, the bench makes the same videos on every machine (the number a 2-core machine picks).
ENCODER_THREADS = 3

# The text's height as a share of the frame's where a kind does not give one.
TEXT_SHARE = 0.055


def text_share(kind):
    return kind[7] if len(kind) > 7 else TEXT_SHARE


def background(kind, size, fps, seconds, rng, work="."):
    if photo_name(kind):
        return "movie=%s,format=yuv420p" % photo_clip(work, photo_name(kind), size, fps, seconds, rng)
    hue = "hue=H=%.2f*t" % rng.uniform(0.5, 2.0)
    if kind == "testsrc2":
        src = "testsrc2=size=%s:rate=%s" % (size, fps)
    elif kind == "mandelbrot":
        # The fractal is costly to draw: drawn small and scaled up, it still moves everywhere.
        src = "mandelbrot=size=480x270:rate=%s:start_scale=%.2f,scale=%s" % (fps, rng.uniform(2, 3.5), size.replace("x", ":"))
    elif kind == "life":
        # Cells a few pixels wide, as a crowd or foliage would be, not single-pixel noise.
        src = "life=size=240x135:rate=%s:mold=10:ratio=0.3:seed=%d:life_color=#f0f0f0:death_color=#202060,scale=%s:flags=bicubic" % (
            fps, rng.randrange(1 << 30), size.replace("x", ":"))
    elif kind == "cellauto":
        src = "cellauto=size=320x180:rate=%s:rule=%d:seed=%d,scale=%s:flags=bicubic" % (
            fps, rng.choice([18, 30, 110]), rng.randrange(1 << 30), size.replace("x", ":"))
    elif kind == "light":
        # Pale colours only, as a sky, snow or a white wall would be.
        src = "gradients=size=%s:rate=%s:speed=0.05:seed=%d:c0=0xF0E0C0:c1=0xC0F0F0:c2=0xFFFFFF:c3=0xD0D0E0:nb_colors=4" % (
            size, fps, rng.randrange(1 << 30))
    else:
        src = "gradients=size=%s:rate=%s:speed=0.05:seed=%d" % (size, fps, rng.randrange(1 << 30))
    return "%s,format=yuv420p,%s" % (src, hue)


def near_copy(text, rng):
    chars = list(text)
    spots = [i for i, c in enumerate(chars) if "\u4e00" <= c <= "\u9fff"]
    for i in rng.sample(spots, min(len(spots), rng.choice([1, 2]))):
        chars[i] = rng.choice("天地人和春夏秋冬东南西北大小多少上下左右")
    return "".join(chars)


def make_cues(pool, seconds, frame, rng, fades):
    cues, t = [], rng.uniform(0.3, 1.0)
    last = None
    while True:
        if last and rng.random() < 0.2:
            text = near_copy(last, rng)
        elif rng.random() < 0.15:
            text = rng.choice(pool) + "\n" + rng.choice(pool)
        else:
            text = rng.choice(pool)
        length = rng.uniform(0.5, 4.0)
        if t + length > seconds - 0.5:
            break
        fade = (rng.randrange(120, 320, 40), rng.randrange(120, 320, 40)) if fades and rng.random() < 0.5 else None
        cues.append((t, t + length, text, fade))
        last = text.split("\n")[0]
        r = rng.random()
        gap = 0 if r < 0.35 else rng.randint(2, 5) * frame if r < 0.65 else rng.uniform(0.3, 1.5)
        if fade and gap == 0:
            gap = rng.randint(2, 5) * frame
        t += length + gap
    return cues


def srt_time(s, sep=","):
    ms = int(round(s * 1000))
    return "%02d:%02d:%02d%s%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, sep, ms % 1000)


def ass_time(s):
    cs = int(round(s * 100))
    return "%d:%02d:%02d.%02d" % (cs // 360000, cs // 6000 % 60, cs // 100 % 60, cs % 100)


def shown_cues(cues):
    # A cue followed without a gap by one of the same text that does not fade in shows as one
    # subtitle: no frame tells where the first ends and the second begins.
    out = []
    for a, b, text, fade in cues:
        if out and out[-1][2] == text and abs(out[-1][1] - a) < 1e-6 and not fade:
            out[-1] = (out[-1][0], b, text, out[-1][3])
        else:
            out.append((a, b, text, fade))
    return out


def write_truth(path, cues):
    with open(path, "w", encoding="utf-8") as f:
        for i, (a, b, text, _) in enumerate(cues, 1):
            f.write("%d\n%s --> %s\n%s\n\n" % (i, srt_time(a), srt_time(b), text))


def write_ass(path, cues, width, height, style, font, share=TEXT_SHARE, small_second_line=False):
    colour = {"yellow": "&H0000FFFF", "green": "&H0000FF00"}.get(style, "&H00FFFFFF")
    border = 3 if style in ("boxed", "halfbox") else 1
    outline = {"boxed": "&H30000000", "halfbox": "&H80000000", "blueline": "&H00C05010"}.get(style, "&H00000000")
    size = int(height * share)
    thickness = 0 if style == "shadow" else max(2, size // 14) if border == 1 else size // 4
    # A box's shadow is a second box under it: a half-transparent box has none, or it would
    # be as dark as three quarters.
    shadow = max(2, size // 12) if style == "shadow" else 0 if style == "halfbox" else 1
    with open(path, "w", encoding="utf-8") as f:
        f.write("[Script Info]\nScriptType: v4.00+\nPlayResX: %d\nPlayResY: %d\nWrapStyle: 2\n\n" % (width, height))
        f.write("[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
                "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, "
                "Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n")
        f.write("Style: Default,%s,%d,%s,&H000000FF,%s,&H80000000,0,0,0,0,100,100,0,0,%d,%d,%d,2,20,20,%d,1\n\n" % (
            font, size, colour, outline, border, thickness, shadow, int(height * 0.05)))
        f.write("[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n")
        for a, b, text, fade in cues:
            tag = "{\\fad(%d,%d)}" % fade if fade else ""
            # ASS keeps centiseconds: times are written as the SRT rounds them, both on the
            # frame grid's nearest centisecond.
            # A bilingual cue's English line is some two thirds of the Chinese one's size.
            second = "\\N{\\fs%d}" % max(8, size * 2 // 3) if small_second_line else "\\N"
            f.write("Dialogue: 0,%s,%s,Default,,0,0,0,,%s%s\n" % (ass_time(a), ass_time(b), tag, text.replace("\n", second)))


def make_video(work, name, kind, pool, seed, seconds, english=None, frame=None, cuts=False):
    _, size, fps, kbits, bg, style, font = kind[:7]
    share = text_share(kind)
    rng = random.Random(seed)
    width, height = map(int, size.split("x"))
    num, _, den = fps.partition("/")
    rate = float(num) / float(den or 1)
    cues = make_cues(pool, seconds, 1.0 / rate, rng, fades=rng.random() < 0.6)
    if english:
        # One Chinese line and one English line: a cue that already had two lines keeps its first.
        cues = [(a, b, t.split("\n")[0] + "\n" + rng.choice(english), f) for a, b, t, f in cues]
    # Times on whole centiseconds so that the ASS file (centiseconds) and the truth agree.
    cues = [(round(a, 2), round(b, 2), t, f) for a, b, t, f in cues]
    truth = os.path.join(work, name + ".truth.srt")
    ass = os.path.join(work, name + ".ass")
    video = os.path.join(work, name + ".mp4")
    write_truth(truth, shown_cues(cues))
    write_ass(ass, cues, width, height, style, font, share, small_second_line=bool(english))
    picture = background(bg, size, fps, seconds, rng, work)
    if cuts:
        # Another shot, cut to and back at irregular moments some 0.5 to 3 s apart, as a film's
        # shots change under a subtitle that goes on: the next kind's picture of another sort.
        kinds = PHOTO_KINDS if photo_name(bg) else KINDS
        at = [k[0] for k in kinds].index(kind[0])
        other = next(k[4] for k in kinds[at + 1:] + kinds[:at] if k[4] != bg)
        picture = ("%s[first];%s[second];[first][second]overlay=enable='gt(sin(1.7*t)+sin(2.9*t+1.3)\\,0.3)',"
                   "format=yuv420p" % (picture, background(other, size, fps, seconds, rng, work)))
    filters = "ass=" + ass
    stored_width = width
    if frame == "letterbox":
        # A film wider than the frame between black bars, its subtitles in the lower bar.
        inner = min(height, int(width / 2.35) // 2 * 2)
        picture += ",scale=%d:%d,setsar=1,pad=%d:%d:0:%d:black" % (width, inner, width, height, (height - inner) // 2)
    elif frame == "anamorphic":
        # Stored three quarters as wide, each sample shown a third wider (as HDV is), the subtitles
        # drawn for the picture as shown.
        stored_width = width * 3 // 4 // 2 * 2
        filters += ",scale=%d:%d,setsar=%d/%d" % (stored_width, height, width, stored_width)
    if not os.path.exists(video):
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", picture,
                        "-t", str(seconds), "-vf", filters, "-c:v", "libx264", "-preset", "veryfast",
                        "-b:v", "%dk" % kbits, "-maxrate", "%dk" % (kbits * 2), "-bufsize", "%dk" % (kbits * 2),
                        "-pix_fmt", "yuv420p", "-threads", str(ENCODER_THREADS), video], check=True)
    # The band as a user would draw it: two lines of text above the bottom margin, with room.
    size_px = height * share
    # The picture is fitted into the 1280 x 720 display as stored: a narrower one than 16:9 fills
    # its height.
    scale = min(1280 / stored_width, 720 / height)
    offset = (720 - int(height * scale)) // 2
    top = offset + int((height * 0.95 - 2.9 * size_px) * scale) - 10
    bottom = offset + int(height * 0.95 * scale) + 12
    return video, truth, rate, (top, bottom - top)


def parse_srt(path):
    cues = []
    if not os.path.exists(path):
        return cues
    blocks = open(path, encoding="utf-8").read().strip().split("\n\n")
    for block in blocks:
        lines = block.split("\n")
        if len(lines) < 2 or "-->" not in lines[1]:
            continue
        a, b = [x.strip() for x in lines[1].split("-->")]
        def sec(x):
            h, m, rest = x.split(":")
            s, ms = rest.split(",")
            return int(h) * 3600 + int(m) * 60 + int(s) + int(ms) / 1000
        cues.append((sec(a), sec(b), "".join(lines[2:])))
    return cues


def edit_distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diag, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            above = row[j]
            row[j] = min(above + 1, row[j - 1] + 1, diag + (a[i - 1] != b[j - 1]))
            diag = above
    return row[len(b)]


def norm(text):
    return "".join(text.split())


def frame_at_or_after(t, rate):
    # The first frame whose time (k / rate, as the container's time stamps round it) is >= t.
    k = int(t * rate - 1e-6)
    while k / rate < t - 5e-4:
        k += 1
    return k


def score(truth, found, rate, details=None):
    out = {"cues": len(truth), "found": 0, "chars": 0, "errors": 0, "phantom": 0, "start": [], "end": []}
    # For each true cue: the output cues overlapping it in time, with their edit distance.
    near = []
    for a, b, text in truth:
        want = norm(text)
        near.append([(i, edit_distance(want, norm(got))) for i, (x, y, got) in enumerate(found)
                     if x < b and y > a])
    # Each output cue that reads a true cue stands for one true cue only: the rest that read the
    # same true cue are halves of it split in two. Which output stands for which true cue is a
    # matching (two cues of the same text back to back are each found by their own, not both by
    # the first); the outputs shown longest during a true cue are tried first.
    def overlap(j, i):
        return min(truth[j][1], found[i][1]) - max(truth[j][0], found[i][0])
    def limit(j):
        return max(1, len(norm(truth[j][2])) // 10)
    candidates = [sorted((i for i, d in near[j] if d <= limit(j)), key=lambda i: -overlap(j, i))
                  for j in range(len(truth))]
    owner = {}
    def claim(j, seen):
        for i in candidates[j]:
            if i not in seen:
                seen.add(i)
                if i not in owner or claim(owner[i], seen):
                    owner[i] = j
                    return True
        return False
    for j in range(len(truth)):
        claim(j, set())
    stands_for = {j: i for i, j in owner.items()}
    for j, (a, b, text) in enumerate(truth):
        want = norm(text)
        out["chars"] += len(want)
        if not near[j]:
            out["errors"] += len(want)
            if details is not None:
                details.append("  MISSED  %7.3f-%7.3f %s: nothing shown then" % (a, b, want))
            continue
        d, i = min((d, i) for i, d in near[j])
        out["errors"] += min(d, len(want))
        found_it = bool(candidates[j])
        if found_it:
            # A true cue whose readings all stand for other cues (one output over two of the same
            # text) is found all the same, and timed by the longest.
            i = stands_for.get(j, candidates[j][0])
            d = dict(near[j])[i]
            out["found"] += 1
            x, y, _ = found[i]
            out["start"].append(abs(round(x * rate) - frame_at_or_after(a, rate)))
            out["end"].append(abs(round(y * rate) - frame_at_or_after(b, rate)))
        if details is not None:
            x, y, got = found[i]
            start = round(x * rate) - frame_at_or_after(a, rate)
            end = round(y * rate) - frame_at_or_after(b, rate)
            if not found_it or abs(start) > 2 or abs(end) > 2:
                details.append("  %-7s %7.3f-%7.3f %s: read %s (%d edits), start %+d end %+d frames" % (
                    "found" if found_it else "MISREAD", a, b, want, norm(got), d, start, end))
    out["phantom"] = len(found) - len(owner)
    if details is not None:
        for i, (x, y, got) in enumerate(found):
            if i not in owner:
                details.append("  PHANTOM %7.3f-%7.3f %s" % (x, y, norm(got)))
    return out


def english_lines(truth, found):
    """For the true cues whose last line is English: how many an overlapping output cue's line reads
    exactly (blanks between words included, runs of blanks as one), and the word errors (edit
    distance over words) against the words there are."""
    exact = errors = words = lines = 0
    for a, b, text in truth:
        want = text.split("\n")[-1].split()
        if not any(c.isascii() and c.isalpha() for c in text.split("\n")[-1]):
            continue
        lines += 1
        words += len(want)
        best = len(want)
        for x in found:
            if x[0] < b and x[1] > a:
                for line in x[2].split("\n"):
                    best = min(best, edit_distance(want, line.split()))
        errors += best
        exact += best == 0
    return {"lines": lines, "exact": exact, "word_errors": errors, "words": words}


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def timed(cmd, env=None):
    start = time.monotonic()
    done = subprocess.run(cmd, capture_output=True, text=True, env=env)
    return time.monotonic() - start, done


def figures_of(line):
    parts = line.split()
    return {parts[i]: float(parts[i + 1]) for i in range(1, len(parts) - 1, 2)}


def peak_of(cmd):
    """Runs cmd; its wall time in seconds, exit status and peak resident memory in MB."""
    start = time.monotonic()
    child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return time.monotonic() - start, os.waitstatus_to_exitcode(status), usage.ru_maxrss / 1024


def long_rss(run, work, extract=None):
    piece = os.path.join(work, "long_piece.mp4")
    ass = os.path.join(work, "long_piece.ass")
    cues = [(5 + 12 * i, 8 + 12 * i, TUNE[i], None) for i in range(5)]
    write_ass(ass, cues, 1920, 1080, "white", "Noto Sans CJK SC")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-t", "60",
                    "-vf", "ass=" + ass, "-c:v", "libx264", "-preset", "veryfast", "-b:v", "300k", "-g", "250",
                    "-pix_fmt", "yuv420p", "-threads", str(ENCODER_THREADS), piece], check=True)
    listing = os.path.join(work, "long.txt")
    with open(listing, "w") as f:
        f.write("file 'long_piece.mp4'\n" * 120)
    video = os.path.join(work, "long_2h.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", video],
                   check=True)
    seconds, done = timed([run, video, os.path.join(work, "long_2h.srt"), "--band", "560,160"])
    line = [l for l in done.stdout.splitlines() if l.startswith("figures:")]
    if not line:
        print("long run failed:", done.stdout, done.stderr)
        return
    f = figures_of(line[0])
    print("2-hour 1080p: %.0f s of video in %.0f s (%.1fx), %d cues, peak resident %.0f MB (goal <= 300)" % (
        f["video"], seconds, f["video"] / f["extract"], f["cues"], f["rss_kb"] / 1024))
    if extract:
        out = os.path.join(work, "long_extract")
        for name in ("long_2h.srt", "long_2h.srt.part"):
            if os.path.exists(os.path.join(out, name)):
                os.remove(os.path.join(out, name))
        seconds, status, peak = peak_of([extract, video, "--band", "560,160", "-o", out, "-q"])
        written = os.path.join(out, "long_2h.srt")
        same = False
        if os.path.exists(written):
            with open(os.path.join(work, "long_2h.srt"), encoding="utf-8") as a, \
                    open(written, encoding="utf-8") as b:
                same = a.read() == b.read()
        print("2-hour 1080p, %s: exit %d in %.0f s (%.1fx), peak resident %.0f MB (goal <= 300), %s" % (
            os.path.basename(extract), status, seconds, f["video"] / seconds, peak,
            "the same cues" if same else "OTHER CUES than the bench's runner"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--run", required=True, help="the tavrix_cue_run program")
    parser.add_argument("--work", default="cue-bench")
    parser.add_argument("--set", choices=["tune", "final"], default="final")
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--only", help="run only kinds whose name contains this")
    parser.add_argument("--long-rss", action="store_true")
    parser.add_argument("--extract", help="the tavrix-extract program, for --long-rss")
    parser.add_argument("--variants", type=int, default=1,
                        help="videos of each kind, each with other sentences, seeds and background: "
                             "the first is the set's own, the others test that a fix holds beyond it")
    parser.add_argument("--auto-band", action="store_true",
                        help="let the program find the band (--band auto) instead of giving it the drawn one")
    parser.add_argument("--bilingual", action="store_true",
                        help="every cue a Chinese line over an English one in a smaller font; also prints "
                             "how the English lines read, blanks between words included")
    parser.add_argument("--photos", action="store_true",
                        help="kinds over panned photographs with grain, as filmed video is, instead of the "
                             "synthetic pictures (needs Debian's plasma-workspace-wallpapers)")
    parser.add_argument("--frame", choices=["letterbox", "anamorphic"],
                        help="letterbox: each kind's picture a 2.35:1 film between black bars, the subtitles in "
                             "the lower bar; anamorphic: stored three quarters as wide with samples shown 4:3 "
                             "wide, as HDV is, the subtitles drawn for the picture as shown")
    parser.add_argument("--cuts", action="store_true",
                        help="each picture cut to another shot and back at irregular moments, the subtitles "
                             "going on across the cuts")
    parser.add_argument("--details", action="store_true",
                        help="after each video, the cues missed, misread, mistimed by more than 2 frames, and phantoms")
    args = parser.parse_args()
    kinds = PHOTO_KINDS if args.photos else KINDS
    if args.photos:
        missing = sorted({photo_name(k[4]) for k in kinds if not photo_path(photo_name(k[4]))})
        if missing:
            print("no photographs %s in %s: apt-get install plasma-workspace-wallpapers" % (
                ", ".join(missing), PHOTOS), file=sys.stderr)
            return 1
    os.makedirs(args.work, exist_ok=True)
    pool, base_seed = (TUNE, 1000) if args.set == "tune" else (FINAL, 2000)
    english = (TUNE_ENGLISH if args.set == "tune" else FINAL_ENGLISH) if args.bilingual else None
    english_total = {"lines": 0, "exact": 0, "word_errors": 0, "words": 0}

    total = {"cues": 0, "found": 0, "chars": 0, "errors": 0, "phantom": 0, "start": [], "end": []}
    video_seconds = extract_seconds = 0.0
    startups, ratios, rss = [], [], []
    print("%-24s %5s %6s %6s %5s %7s %7s %6s %6s %6s" % ("video", "cues", "found", "CER", "phant", "start",
                                                          "end", "xreal", "/ffm", "MB"))
    runs = [(v, n, kind) for v in range(max(1, args.variants)) for n, kind in enumerate(kinds)]
    for v, n, kind in runs:
        name = "%s_%s" % (args.set, kind[0]) if v == 0 else "%s_v%d_%s" % (args.set, v, kind[0])
        if args.bilingual:
            name = "bi_" + name
        if args.frame:
            name = {"letterbox": "lb_", "anamorphic": "an_"}[args.frame] + name
        if args.cuts:
            name = "cut_" + name
        if args.only and args.only not in name:
            continue
        video, truth_path, rate, band = make_video(args.work, name, kind, pool, base_seed + 100 * v + n,
                                                   args.seconds, english, args.frame, args.cuts)
        bare, _ = timed(["ffmpeg", "-v", "error", "-i", video, "-f", "null", "-"])
        out = os.path.join(args.work, name + ".out.srt")
        _, done = timed([args.run, video, out, "--band", "auto" if args.auto_band else "%d,%d" % band])
        line = [l for l in done.stdout.splitlines() if l.startswith("figures:")]
        if not line:
            print("%-24s failed: %s %s" % (name, done.stdout.strip(), done.stderr.strip()))
            # Every cue of a video the program could not read is missed.
            s = score(parse_srt(truth_path), [], rate, None)
            for k in ("cues", "found", "chars", "errors", "phantom"):
                total[k] += s[k]
            continue
        if args.auto_band:
            found = [l for l in done.stdout.splitlines() if l.startswith("band found:")]
            print("%-24s %s (drawn: %d,%d)" % (name, found[0] if found else "no band line", band[0], band[1]))
        f = figures_of(line[0])
        details = [] if args.details else None
        s = score(parse_srt(truth_path), parse_srt(out), rate, details)
        for k in ("cues", "found", "chars", "errors", "phantom"):
            total[k] += s[k]
        total["start"] += s["start"]
        total["end"] += s["end"]
        if args.bilingual:
            e = english_lines(parse_srt(truth_path), parse_srt(out))
            for k in english_total:
                english_total[k] += e[k]
        video_seconds += f["video"]
        extract_seconds += f["extract"]
        startups.append(f["startup"])
        ratios.append(f["extract"] / bare)
        rss.append(f["rss_kb"] / 1024)
        print("%-24s %5d %5.1f%% %5.2f%% %5d %3.0f/%-3.0f %3.0f/%-3.0f %6.1f %6.2f %6.0f" % (
            name, s["cues"], 100 * s["found"] / max(1, s["cues"]), 100 * s["errors"] / max(1, s["chars"]),
            s["phantom"], percentile(s["start"], 50), percentile(s["start"], 95), percentile(s["end"], 50),
            percentile(s["end"], 95), f["video"] / f["extract"], f["extract"] / bare, rss[-1]))
        for line in details or []:
            print(line)
    if total["cues"]:
        print()
        print("cues found        %.1f %% of %d (goal >= 99 %%)" % (100 * total["found"] / total["cues"], total["cues"]))
        print("CER               %.2f %% (goal <= 1 %%)" % (100 * total["errors"] / max(1, total["chars"])))
        print("phantom cues      %d (goal 0)" % total["phantom"])
        print("start error       median %s, p95 %s frames (goal <= 1, <= 2)" % (
            percentile(total["start"], 50), percentile(total["start"], 95)))
        print("end error         median %s, p95 %s frames (goal <= 1, <= 2)" % (
            percentile(total["end"], 50), percentile(total["end"], 95)))
        if ratios:
            print("speed             %.1fx real time over the set (goal >= 20)" % (video_seconds / extract_seconds))
            print("per video         %.2f .. %.2f x the bare ffmpeg decode (goal <= 1.5)" % (min(ratios), max(ratios)))
            print("start-up          %.2f s median (goal <= 1.5)" % statistics.median(startups))
            print("resident memory   %.0f MB peak" % max(rss))
        else:
            print("speed             none: the program read no video (see above)")
        if args.bilingual and english_total["lines"]:
            print("English lines     %.1f %% of %d read exactly, blanks included; word errors %.1f %% of %d words" % (
                100 * english_total["exact"] / english_total["lines"], english_total["lines"],
                100 * english_total["word_errors"] / max(1, english_total["words"]), english_total["words"]))
        print("load average      %s" % " ".join(open("/proc/loadavg").read().split()[:3]))
    if args.long_rss:
        long_rss(args.run, args.work, args.extract)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env bash
# Puts a sample into a working folder: the default video 下载.mp4 (18 s, 1280x720, Chinese
# subtitles burnt in) and, when there is none, a settings file whose band lies over them.
# Usage: scripts/prepare-workdir.sh DIR
set -euo pipefail
dir=${1:?usage: $0 DIR}
mkdir -p "$dir"
cd "$dir"

if [[ ! -s 下载.mp4 ]]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # One cue around each three-second sample the tool takes at 25 frames a second.
    cat >"$work/sample.srt" <<'SRT'
1
00:00:00,500 --> 00:00:03,500
大家好，欢迎收看今天的节目

2
00:00:03,700 --> 00:00:06,500
今天我们来聊一聊字幕提取

3
00:00:06,700 --> 00:00:09,500
这段视频一共有十八秒长

4
00:00:09,700 --> 00:00:12,500
第4句字幕里有数字2024和Hello

5
00:00:12,700 --> 00:00:15,500
画面下方的文字会被识别出来

6
00:00:15,700 --> 00:00:18,000
谢谢观看，再见
SRT
    # libass lays SRT text out on a 288-row canvas: font size 20 is 50 pixels at 720 rows, and the
    # lines sit 25 pixels above the bottom edge.
    ffmpeg -hide_banner -loglevel error -y \
        -f lavfi -i "gradients=s=1280x720:r=25:d=18:c0=0x1b2a41:c1=0x4a6078:speed=0.01" \
        -vf "subtitles=filename=$work/sample.srt:force_style='FontName=Noto Sans CJK SC,FontSize=20,Outline=1.5,Shadow=0'" \
        -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -movflags +faststart "$work/sample.mp4"
    mv "$work/sample.mp4" 下载.mp4
fi

if [[ ! -e 配置.txt ]]; then
    printf 'AK = ""\nSK = ""\nrec_pos = "620,100"' >配置.txt
fi

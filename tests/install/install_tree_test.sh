#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the programs from there, where nothing of
# the build folder may be needed: the window offscreen for a few seconds through the menu's
# launcher, and tavrix-extract on a generated video with a Chinese subtitle burnt in.
# Usage: install_tree_test.sh <build dir> <1 when tavrix-extract is built, else 0>
set -euo pipefail
build=$1
with_extract=$2
tmp=$(mktemp -d /tmp/tavrix-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() {
    echo "FAIL: $*"
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || fail "install: $(cat "$tmp/install.log")"

expected=(bin/tavrix bin/tavrix-menu lib/tavrix/libonnxruntime.so.1
          share/tavrix/models/ch_PP-OCRv4_det_infer.onnx share/tavrix/models/ch_PP-OCRv4_rec_infer.onnx
          share/tavrix/models/ppocr_keys_v1.txt share/tavrix/models/lexicon.txt
          share/tavrix/models/english-words.txt
          share/applications/tavrix.desktop
          share/icons/hicolor/scalable/apps/tavrix.svg)
((with_extract)) && expected+=(bin/tavrix-extract)
for f in "${expected[@]}"; do
    [[ -s $prefix/$f ]] || fail "not installed: $f"
done
for f in bin/tavrix bin/tavrix-menu; do
    [[ -x $prefix/$f ]] || fail "not executable: $f"
done
# The menu entry starts a program that is installed, under the icon that is installed.
exec_line=$(sed -n 's/^Exec=//p' "$prefix/share/applications/tavrix.desktop")
icon=$(sed -n 's/^Icon=//p' "$prefix/share/applications/tavrix.desktop")
[[ -x $prefix/bin/${exec_line%% *} ]] || fail "Exec=$exec_line is not an installed program"
[[ -s $prefix/share/icons/hicolor/scalable/apps/$icon.svg ]] || fail "Icon=$icon is not installed"
desktop-file-validate "$prefix/share/applications/tavrix.desktop" >"$tmp/desktop.log" 2>&1 ||
    fail "the menu entry is not valid: $(cat "$tmp/desktop.log")"
# Installed programs may not load anything from the build folder.
for f in "$prefix"/bin/*; do
    if file -b "$f" | grep -q ELF && readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
        fail "$f keeps a path into the build folder"
    fi
done

# Started as from the menu by a user with an empty home folder: the window comes up in a
# working folder of its own and is still running a few seconds later.
home=$tmp/home
mkdir -p "$home"
status=0
env -u XDG_CONFIG_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
    timeout 5 "$prefix/bin/${exec_line%% *}" >"$tmp/tavrix.log" 2>&1 || status=$?
[[ $status == 124 ]] || fail "tavrix ended early (status $status): $(cat "$tmp/tavrix.log")"
[[ -d $home/Documents/Tavrix ]] || fail "no working folder $home/Documents/Tavrix"

if ((!with_extract)); then
    echo "install tree checked; tavrix-extract is not built yet, so its run is skipped"
    exit 0
fi

# Six seconds of 1280 x 720 video: one line of subtitle for three seconds, then another.
font=$(fc-match -f '%{file}' 'Noto Sans CJK SC')
work=$tmp/work
mkdir -p "$work"
ffmpeg -loglevel error -f lavfi -i color=c=0x203040:s=1280x720:r=25:d=6 -vf \
    "drawtext=fontfile=$font:text='你好世界':fontsize=60:fontcolor=white:x=(w-text_w)/2:y=620:enable='lt(t,3)',drawtext=fontfile=$font:text='字幕提取':fontsize=60:fontcolor=white:x=(w-text_w)/2:y=620:enable='gte(t,3)'" \
    -c:v libx264 -pix_fmt yuv420p "$work/clip.mp4"

# Runs tavrix-extract $1 on the clip into out-$2/ and checks that it loaded the engine's runtime
# from the folder $3 and read both lines.
extract() {
    local program=$1 name=$2 runtime_dir=$3 status=0
    (cd "$work" && env LD_DEBUG=files HOME="$home" "$program" --band 600,100 --sampling every-3s \
        --format txt -o "out-$name" clip.mp4) >"$tmp/$name.log" 2>"$tmp/$name.err" || status=$?
    [[ $status == 0 ]] || fail "$name: status $status: $(grep -v '^ *[0-9]*:' "$tmp/$name.err")"
    grep -q "file=$runtime_dir/libonnxruntime\.so\.1 " "$tmp/$name.err" ||
        fail "$name: the engine was not loaded from $runtime_dir"
    text=$(cat "$work/out-$name/clip.txt" 2>/dev/null) || fail "$name: no out-$name/clip.txt"
    [[ $text == *你好世界* && $text == *字幕提取* ]] || fail "$name: out-$name/clip.txt holds: $text"
}

extract "$prefix/bin/tavrix-extract" prefix "$prefix/bin/\.\./lib/tavrix"
# The Windows layout: the program, the runtime and ocr-models/ in one folder.
flat=$tmp/flat
mkdir -p "$flat"
cp "$prefix/bin/tavrix-extract" "$prefix/lib/tavrix/libonnxruntime.so.1" "$flat/"
cp -r "$prefix/share/tavrix/models" "$flat/ocr-models"
extract "$flat/tavrix-extract" flat "$flat"
echo "install tree checked; tavrix-extract read: $(tr '\n' ' ' <<<"$text")"

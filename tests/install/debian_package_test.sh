#!/usr/bin/env bash
# Makes the Debian package into a temporary folder and checks what apt would see: the files under
# /usr, and dependencies that hold both the libraries the programs link and what they use without
# linking. Usage: debian_package_test.sh <build dir> <1 when tavrix-extract is built, else 0>
set -euo pipefail
build=$1
with_extract=$2
tmp=$(mktemp -d /tmp/tavrix-deb-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

cpack -G DEB -B "$tmp" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$tmp/cpack.log")"
debs=("$tmp"/tavrix_*_amd64.deb)
[[ -s ${debs[0]} ]] || fail "no tavrix_*_amd64.deb: $(ls "$tmp")"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == tavrix ]] || fail "package name $(dpkg-deb -f "$deb" Package)"
depends=$(dpkg-deb -f "$deb" Depends)
for d in fonts-noto-cjk ca-certificates libqt5widgets5 libqt5core5a libqt5keychain1 \
         libopencv-imgproc libcurl4 libxcb1; do
    [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
expected=(./usr/bin/tavrix ./usr/bin/tavrix-menu ./usr/lib/tavrix/libonnxruntime.so.1
          ./usr/share/tavrix/models/ch_PP-OCRv4_det_infer.onnx
          ./usr/share/tavrix/models/ch_PP-OCRv4_rec_infer.onnx
          ./usr/share/tavrix/models/ppocr_keys_v1.txt ./usr/share/tavrix/models/lexicon.txt
          ./usr/share/tavrix/models/english-words.txt
          ./usr/share/applications/tavrix.desktop
          ./usr/share/icons/hicolor/scalable/apps/tavrix.svg)
((with_extract)) && expected+=(./usr/bin/tavrix-extract)
for f in "${expected[@]}"; do
    grep -qxF "$f" <<<"$files" || fail "not in the package: $f"
done
# Everything lies under /usr, where a package installs, and nothing of the tests came along.
outside=$(grep -v '^\./usr/' <<<"$files" | grep -vx '\./' || true)
[[ -z $outside ]] || fail "outside /usr: $outside"
echo "$(basename "$deb"): $(wc -l <<<"$files") entries; Depends: $depends"

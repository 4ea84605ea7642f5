#!/usr/bin/env bash
# Builds the parsers' fuzz targets with clang's libFuzzer and AddressSanitizer and runs each for
# a bounded number of inputs. Usage: run-fuzzers.sh SOURCE_DIR WORK_DIR [RUNS]
set -euo pipefail
src=$1
work=$2
runs=${3:-100000}
mkdir -p "$work"
flags=(-std=c++17 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$src" $(pkg-config --cflags Qt5Core opencv4))
libs=($(pkg-config --libs Qt5Core opencv4))
build() {
    local name=$1
    shift
    clang++ "${flags[@]}" "$src/tests/fuzz/$name.cpp" "$@" "${libs[@]}" -o "$work/$name"
}
build settings_fuzzer "$src/mainwindow/settings.cpp"
build answer_fuzzer "$src/ocr/service_answer.cpp"
build title_fuzzer "$src/capture/compound_text.cpp"
# Seeds of the right shape, so the mutations start from what these parsers really see.
seed() {
    mkdir -p "$work/$1-corpus"
    printf '%s' "$3" >"$work/$1-corpus/$2"
}
seed settings_fuzzer saved $'AK = "ak"\nSK = ""\nrec_pos = "600,80"'
seed settings_fuzzer by_hand $'AK = abc\r\nSK = \r\nrec_pos = -5, 99999'
seed answer_fuzzer words '{"words_result":[{"words":"你好"},{"words":"line 2"}],"words_result_num":2,"log_id":1}'
seed answer_fuzzer error '{"error_code":18,"error_msg":"Open api qps request limit reached"}'
seed title_fuzzer gb $'\x1b$A\x3d\x3a\x1b(B abc'
rm -f "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*
for name in settings_fuzzer answer_fuzzer title_fuzzer; do
    mkdir -p "$work/$name-corpus"
    echo "== $name"
    # Qt's own JSON parser leaks a few hundred bytes on some malformed documents; that is Qt's,
    # not ours, and would stop the run at once.
    leaks=1
    [[ $name == answer_fuzzer ]] && leaks=0
    (cd "$work" && ASAN_OPTIONS=detect_leaks=$leaks \
        "./$name" -runs="$runs" -max_len=4096 -timeout=10 -detect_leaks=$leaks \
        "$name-corpus" 2>&1 | tail -n 3)
    # libFuzzer exits non-zero and leaves a crash file when an input fails.
    [[ -z $(ls "$work" | grep -E '^(crash|leak|timeout|oom)-' || true) ]]
done

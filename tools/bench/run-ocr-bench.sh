#!/usr/bin/env bash
# Builds and runs the offline OCR accuracy bench in its own build folder.
# Usage: tools/bench/run-ocr-bench.sh [BUILD_DIR] [-- options of ocr_bench.py]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-bench}
shift || true
[[ ${1:-} == -- ]] && shift
[[ -f $build/CMakeCache.txt ]] || cmake --preset default -B "$build"
cmake --build "$build" --target tavrix_ocr_bench -j2
exec python3 tools/bench/ocr_bench.py --bench "$build/tools/bench/tavrix_ocr_bench" --work "$build/ocr-bench" "$@"

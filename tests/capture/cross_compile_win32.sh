#!/usr/bin/env bash
# Compiles the code that needs neither Qt nor OpenCV with the mingw-w64 cross compiler, warnings
# as errors, so that nothing tied to Linux creeps into it; then links the Windows window-system
# backend into a small driver program and checks that the program imports every system call the
# capture relies on.
# Usage: cross_compile_win32.sh <source dir> <output dir>
set -euo pipefail
src=$1
out=$2
cxx=${TAVRIX_MINGW_CXX:-x86_64-w64-mingw32-g++}
objdump=${TAVRIX_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
flags=(-std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$src")
mkdir -p "$out/objects"

# Files relative to the source folder. A source file or header written without Qt and OpenCV
# belongs here; each header is compiled on its own, so it must include what it uses.
qt_free=(
    capture/window_system.h
    capture/window_system.cpp
    capture/window_system_null.cpp
    capture/window_system_win32.cpp
    cli/terminal.h
    cli/terminal_windows.cpp
    ocr/retry_backoff.h
)

for f in "${qt_free[@]}"; do
    case $f in
    *.h) echo "#include \"$f\"" | "$cxx" "${flags[@]}" -fsyntax-only -x c++ - ;;
    *) "$cxx" "${flags[@]}" -c -o "$out/objects/${f//\//_}.o" "$src/$f" ;;
    esac
done
echo "${#qt_free[@]} Qt-free files compiled for Windows"

"$cxx" "${flags[@]}" -o "$out/win32_driver.exe" \
    "$src/capture/window_system_win32.cpp" "$src/capture/window_system.cpp" \
    "$src/capture/window_system_null.cpp" "$src/tests/capture/win32_driver.cpp" \
    -static -luser32 -lgdi32

imports=$("$objdump" -p "$out/win32_driver.exe")
missing=()
for f in EnumWindows IsWindowVisible GetWindowLongW GetWindow GetWindowTextW GetClassNameW \
         GetWindowRect GetWindowDC CreateCompatibleDC CreateCompatibleBitmap SelectObject BitBlt \
         GetObjectW GetBitmapBits DeleteObject DeleteDC ReleaseDC; do
    grep -Eq "^[[:space:]]+[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+$f\$" <<<"$imports" || missing+=("$f")
done
if ((${#missing[@]})); then
    echo "not imported: ${missing[*]}"
    exit 1
fi
echo "win32 backend cross-compiled; all system calls imported"

#!/usr/bin/env bash
# Sets up, builds and starts the tool in the working folder run/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default --target tavrix
mkdir -p run/outText
if [[ -x scripts/prepare-workdir.sh ]]; then
    scripts/prepare-workdir.sh run
fi
cd run
exec ../build/tavrix "$@"

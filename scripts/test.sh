#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default
cmake --build --preset default
# The secret-key tests talk to a real Secret Service: a private session bus with a throwaway
# keyring, never the user's own.
exec dbus-run-session -- scripts/with-test-keyring.sh ctest --preset default "$@"

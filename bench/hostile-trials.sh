#!/usr/bin/env bash
# The real program against serial device servers that misbehave (bench/hostile-server.py on loopback), one
# line per kind: its peak memory, its CPU while the server misbehaves and while the message waits, how
# soon the menu opens afterwards, the message (a screenshot), and whether a rescan finds the unit once a
# good server is back under the same name. Not a pass/fail test (tests/serial/NetDeviceTest.cpp tests the
# faults).
#
#   bench/hostile-trials.sh [--shots DIR] [KIND...]     kinds: flood flood-100k flood-read shut-window
#                                                       refused-settings silent-option name-decimal
#                                                       name-hex name-short name-nul
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-env.sh
ensure_packages xvfb xdotool ser2net python3
cmake --build build -j"$(nproc)" --target orvel-hostile-trials >/dev/null
exec build/bench/orvel-hostile-trials "$@"

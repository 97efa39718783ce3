#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the unit, widget and end-to-end tests,
# then each fuzz target over its seed corpus and for a few seconds of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2
ctest --test-dir build --output-on-failure -j2

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCOLVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j2
ctest --test-dir build-fuzz --output-on-failure -j2

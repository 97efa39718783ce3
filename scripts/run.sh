#!/usr/bin/env bash
# Sets everything up, builds, starts the local Colvane service on this machine and the
# messenger on it. What is not built yet is said, not faked.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j2

SERVER=build/server/colvane-server
APP=build/app/colvane
if [ ! -x "$SERVER" ]; then
    echo "run: the local Colvane service is not part of this build yet; nothing to start."
    echo "run: the libraries and tests are built; run scripts/test.sh to test them."
    exit 0
fi
exec bash scripts/demo.sh

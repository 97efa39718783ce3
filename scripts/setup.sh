#!/usr/bin/env bash
# Installs every Debian package Colvane needs to build, test and run.
# Non-interactive and idempotent: packages already present are left alone.
set -euo pipefail

PACKAGES=(
    # toolchain
    build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
    # libraries
    qt6-base-dev qt6-multimedia-dev libqt6multimedia6 libgl-dev
    libcurl4-openssl-dev libssl-dev libgsm1-dev libjpeg62-turbo-dev zlib1g-dev libsqlite3-dev
    libsodium-dev libasio-dev libpq-dev postgresql
    # tests, benchmarks
    libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev hyperfine
    # a standard FTP server for the relay test, the curl program for the relay benchmark
    python3-pyftpdlib curl
    # running the window headless, sound, fonts
    xvfb xauth fonts-dejavu-core gstreamer1.0-plugins-good gstreamer1.0-plugins-base
    # the Qt audio test's private sound server with a null sink
    pulseaudio
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running runse need.
# Idempotent and non-interactive: packages already present are left alone, and the
# package lists are refreshed once, only when something is missing.
#   scripts/install-deps.sh           the Linux build, its tests and tools
#   scripts/install-deps.sh windows   also the Windows core: mingw-w64, zlib for it, GoogleTest's
#                                     sources and wine to run the tests
set -euo pipefail

PACKAGES=(
    build-essential cmake pkg-config git
    qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6
    qt6-qpa-plugins libgl-dev
    libcurl4-openssl-dev libssl-dev libpcre2-dev
    qtkeychain-qt6-dev gnome-keyring dbus dbus-x11 libsecret-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    libcpp-httplib-dev libsqlite3-dev zlib1g-dev libuchardet-dev
    fonts-wqy-microhei xvfb xauth x11-utils xdotool imagemagick
    clang-format clang libfuzzer-14-dev libclang-rt-14-dev
    openssl curl
)
if [ "${1:-}" = windows ]; then
    PACKAGES+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: everything is already installed"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"

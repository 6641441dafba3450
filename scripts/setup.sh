#!/usr/bin/env bash
# Installs everything the launcher's build and tests need on a clean Debian 12 machine.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    cmake ninja-build git python3 openssl libssl-dev
    g++ clang llvm libclang-rt-14-dev googletest
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
    binutils-mingw-w64-x86-64 binutils-mingw-w64-i686
    wine wine64 wine32:i386
    xvfb xauth fonts-liberation fonts-dejavu-core
    nginx-light curl libfcgi-dev spawn-fcgi wrk
    time
    python3-cairo fonts-urw-base35
    xdotool x11-utils imagemagick tesseract-ocr tesseract-ocr-eng
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"

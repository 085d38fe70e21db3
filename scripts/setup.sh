#!/usr/bin/env bash
# Installs everything the Linux and Windows builds need from Debian 12 packages.
# Idempotent: when every package is already there it changes nothing.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang-format
  # Linux libraries
  libsqlite3-dev libssl-dev libcurl4-openssl-dev libpcre2-dev libutf8proc-dev
  libboost1.81-dev libboost-json1.81-dev libcpp-httplib-dev
  libzip-dev libexpat1-dev libpoppler-cpp-dev libxml2-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # programs the tests compare with or make documents with
  poppler-utils ghostscript openssl python3 python3-openpyxl
  # the application window on Linux, and the browser of the end-to-end tests
  chromium
  # Windows cross build, its dependencies built from source, and Wine to run it
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  tcl dpkg-dev wine wine64 xvfb xauth xdotool
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}" >&2
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

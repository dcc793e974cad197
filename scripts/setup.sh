#!/usr/bin/env bash
# Installs the Debian 12 packages Quillet needs to build and test.
# Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  # build tools
  cmake ninja-build g++ pkg-config clang libclang-rt-14-dev lld ccache
  # SIP parser, transactions, dialogs, SDP; name look-ups that do not wait on each other
  libosip2-dev libc-ares-dev
  # gzip, JPEG, forms (and the session bus through Qt's D-Bus module), XML, ZIP, TLS, HTTP
  zlib1g-dev libjpeg62-turbo-dev qt6-base-dev libpugixml-dev libzip-dev libssl-dev libcurl4-openssl-dev
  # the keyboard's state under X11 (away detection)
  libx11-dev
  # registry store
  libsqlite3-dev
  # sound devices and mixer
  portaudio19-dev libasound2-dev
  # voice processing and codecs, sound files
  libspeexdsp-dev libgsm1-dev libspeex-dev libspandsp-dev libsndfile1-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # real SIP peers for integration tests
  sip-tester kamailio baresip-core
  # small tools the tests use; a private session bus
  python3 iproute2 procps dbus-daemon
  # an X server of the tests' own and a keyboard typed on it, for the program as a desktop user runs it
  xvfb xdotool
  # the service table that port names resolve through; the openssl tool that makes the TLS tests' certificates
  netbase openssl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Quillet needs these Debian packages, which are not installed:" >&2
  echo "  ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends "${missing[@]}"

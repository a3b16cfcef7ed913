#!/usr/bin/env bash
# Installs every Debian package that the build and the tests need, then
# configures and builds the suite. Safe to run again: apt skips what is there
# and CMake only rebuilds what changed.
#
#   scripts/setup.sh [build-dir]        (default: build)
#   KAVREN_SANITIZE=ON scripts/setup.sh  builds with ASan and UBSan
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$here/build}

packages=(
  # toolchain and test frameworks (clang with libFuzzer for the fuzz targets)
  g++ cmake ninja-build pkg-config git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # platform layer
  libacl1-dev acl libsqlite3-dev libssl-dev
  librabbitmq-dev rabbitmq-server
  librnp-dev gnupg
  # a second OpenPGP toolkit that holds keys to the current policy (tests)
  sq
  # the queue tests' own network (a namespace with a veth pair)
  iproute2
  # the services' test under a real systemd (a container booted for it)
  systemd-container debootstrap
  # shared library and programs
  libxerces-c-dev libcurl4-openssl-dev
  # the tray program and the configuration editor
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-qpa-plugins
  # the tray program's test on a desktop: virtual X server, notification area,
  # and clicks sent to its windows through xcb
  xvfb trayer x11-utils libx11-dev libxcb1-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # The broker package would start a system-wide node on the default port;
  # the project runs its own isolated node, so keep the service from starting.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
    $sudo chmod +x /usr/sbin/policy-rc.d
    trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake -S "$here" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DKAVREN_SANITIZE="${KAVREN_SANITIZE:-OFF}"
cmake --build "$build" -j "$(nproc)"

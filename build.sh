#!/usr/bin/env bash
# "./build.sh" builds everything into build/; "./build.sh test" builds
# with the sanitizers on into build-san/ (benchmarks compiled, not run)
# and runs every test there.  JOBS sets the parallel jobs (default: nproc).
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages the build and the tests need, one a line.
PACKAGES=(
  cmake
  ninja-build
  g++
  pkg-config
  tcl8.6
  tcl8.6-dev
  libsqlite3-dev
  zlib1g-dev
  libssl-dev
  libusb-1.0-0-dev
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libboost-serialization-dev   # the timing-model benchmarks only
  python3
  iverilog
  verilator
  srecord
  ghdl
  gtkwave
  make
  binutils
  sqlite3
  gzip
  tcllib             # the libhdlink benchmarks only
  flex
  bison
  clang-format       # .ci/check-format: the house format of the sources
)

install_missing() {
  [ "$(id -u)" = 0 ] || return 0
  command -v dpkg-query >/dev/null || return 0
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "build.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

mode="${1:-build}"
case "$mode" in
  build|test) ;;
  *) echo "usage: ./build.sh [test]" >&2; exit 1 ;;
esac

install_missing

jobs="${JOBS:-$(nproc)}"

if [ "$mode" = test ]; then
  [ -d ../shared/data ] \
    || echo "build.sh: ../shared/data is missing; the tests that read it skip and say so" >&2
  cmake -S . -B build-san -G Ninja -DKVO_SANITIZE=ON
  cmake --build build-san -j"$jobs"
  # The long simulation sweeps (label sim_full) are run by hand:
  #   ctest --test-dir build-san -L sim_full
  ctest --test-dir build-san --output-on-failure -j"$jobs" -LE sim_full
else
  cmake -S . -B build -G Ninja -DKVO_SANITIZE=OFF
  cmake --build build -j"$jobs"
fi

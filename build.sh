#!/usr/bin/env bash
# Build everything into build/; "./build.sh test" also runs every test
# (with the sanitizers on).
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
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  python3
  iverilog
  ghdl
  gtkwave
  make
  binutils
  sqlite3
  gzip
  bison
  flex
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

sanitize=OFF
[ "$mode" = test ] && sanitize=ON
jobs="$(nproc)"

cmake -S . -B build -G Ninja -DKVO_SANITIZE="$sanitize"
cmake --build build -j"$jobs"

if [ "$mode" = test ]; then
  ctest --test-dir build --output-on-failure -j"$jobs"
fi

#!/usr/bin/env bash
# "./build.sh" builds the programs, the libraries, the Tcl package and the
# few test programs that the README's examples run, into build/;
# "./build.sh test" builds them with the tests and the benchmarks,
# the sanitizers on, into build-san/ and runs every test there (the
# benchmarks are compiled, not run); "./build.sh test-plain" does the same
# without the sanitizers into build/.  JOBS sets the parallel jobs
# (default: nproc).
set -euo pipefail
cd "$(dirname "$0")"

# Debian packages, one a line: what the programs' build needs ...
BUILD_PACKAGES=(
  cmake
  ninja-build
  g++
  pkg-config
  tcl8.6             # tclsh embeds the message catalogue
  tcl8.6-dev
  libsqlite3-dev
  zlib1g-dev
  libdeflate-dev     # hddelay's compressed output
  libssl-dev         # AES of protected unit names (loaded at need); scanhost
  libmd-dev          # MD5 of the runtime
  libusb-1.0-0-dev
  libacl1-dev        # a file a program replaces keeps its ACL
  flex
  bison
  ccache             # every compile: a fresh clone reuses what others compiled
  libboost-context-dev  # scanhost's fibers switch without a system call
)
# ... what the README's examples run besides the programs, installed by
# every mode, so that each example runs after ./build.sh ...
EXAMPLE_PACKAGES=(
  python3            # the hddelay example's listing; readme_examples, the SDF and
                     # waveform-log cross-checks
  iverilog           # the tapemit example; the tapemit and numconv simulations, the SDF
                     # and VCD tests
)
# ... and what only the tests, the benchmarks and CI need, installed by
# the test modes.
TEST_PACKAGES=(
  libgtest-dev       # the test programs
  libgmock-dev       # the test programs
  libbenchmark-dev   # the benchmarks
  libboost-serialization-dev   # the timing-model benchmarks only
  libisal-dev        # the hddelay deflater benchmark only (igzip beside libdeflate and zlib)
  tcllib             # the libhdlink benchmarks only
  verilator          # lint of the tapemit and numconv outputs, VCD samples
  ghdl               # the numconv VHDL simulations, the hdstub and VCD tests
  gtkwave            # evcd2vcd, the extended-VCD cross-check of hdtrace
  srecord            # srec_cat, the check of tapemit's hex files
  binutils           # ar and objcopy: the archive store and hex file tests; nm,
                     # objdump and addr2line: one_writer_of_named_files
  make               # the hdrules end-to-end test
  sqlite3            # the library-database tests
  gzip               # the compressed-input tests
  octave             # the run of tapemit's MATLAB model (TapemitMatlab.ModelRunsUnderOctave) only
  clang-format       # .ci/check-format: the house format of the sources
  e2fsprogs          # mkfs.ext4: the frozen disk of scanhost's stop test
)

install_missing() {
  [ "$(id -u)" = 0 ] || return 0
  command -v dpkg-query >/dev/null || return 0
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "build.sh: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # A package that cannot be had (octave on a machine without its
    # archive) does not stop the build: the tests that need it skip and
    # say so.
    apt-get install -y --no-install-recommends "${missing[@]}" \
      || for p in "${missing[@]}"; do
           apt-get install -y --no-install-recommends "$p" \
             || echo "build.sh: $p could not be installed" >&2
         done
  fi
}

mode="${1:-build}"
case "$mode" in
  build) install_missing "${BUILD_PACKAGES[@]}" "${EXAMPLE_PACKAGES[@]}" ;;
  test|test-plain)
    install_missing "${BUILD_PACKAGES[@]}" "${EXAMPLE_PACKAGES[@]}" "${TEST_PACKAGES[@]}" ;;
  *) echo "usage: ./build.sh [test | test-plain]" >&2; exit 1 ;;
esac

jobs="${JOBS:-$(nproc)}"

# Every compile goes through ccache when it is there, into its cache
# outside the clone (CCACHE_DIR, else ccache's own under the home).  The
# clone's paths are rewritten relative to the build folder and the working
# directory is left out of the key, so that a clone anywhere (CI's fresh
# one) finds what the builds of every other clone compiled.  The objects
# so found keep the compiling clone's folder as their debug information's
# working directory; their line tables name the sources relative to it.
# A user whose home cannot be written (a service account, a container's
# numeric uid) gets no cache there: ccache would fail every compile, so the
# build goes without it and says so once.  CCACHE_DISABLE=1 goes without it
# too.
cache_writable() {
  local dir probe
  for dir in "$(ccache -k cache_dir 2>/dev/null)" "$(ccache -k temporary_dir 2>/dev/null)"; do
    [ -n "$dir" ] && mkdir -p "$dir" 2>/dev/null \
      && probe=$(mktemp -p "$dir" .build-probe.XXXXXX 2>/dev/null) || return 1
    rm -f "$probe"
  done
}
launcher=
case "${CCACHE_DISABLE:-}" in
  ''|0|false|no) use_cache=yes ;;
  *) use_cache=no ;;
esac
if [ "$use_cache" = yes ] && command -v ccache >/dev/null; then
  if cache_writable; then
    launcher=ccache
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  else
    echo "build.sh: the compiler cache folder $(ccache -k cache_dir 2>/dev/null) cannot be written; compiling without ccache (CCACHE_DIR names another folder)" >&2
  fi
fi
compile=(-DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher")

case "$mode" in
  build)
    cmake -S . -B build -G Ninja -DKVO_SANITIZE=OFF -DKVO_TESTS=OFF "${compile[@]}"
    cmake --build build -j"$jobs"
    ;;
  test|test-plain)
    if [ "$mode" = test ]; then dir=build-san san=ON; else dir=build san=OFF; fi
    [ -d ../shared/data ] \
      || echo "build.sh: ../shared/data is missing; the tests that read it skip and say so" >&2
    cmake -S . -B "$dir" -G Ninja -DKVO_SANITIZE=$san -DKVO_TESTS=ON "${compile[@]}"
    cmake --build "$dir" -j"$jobs"
    # The long simulation sweeps (label sim_full) are run by hand:
    #   ctest --test-dir build-san -L sim_full
    # A test may change nothing outside its scratch folder (as root,
    # "iverilog -o /dev/null" once made /dev/null mode 0755 for every
    # user): the machine's shared device files and temporary folders are
    # compared before and after the run.
    shared=(/dev/null /dev/zero /dev/full /dev/random /dev/urandom /dev/tty /dev/shm /tmp /var/tmp)
    shared_state() { stat -c '%n mode %a type %F owner %u:%g' "${shared[@]}" 2>/dev/null || true; }
    before=$(shared_state)
    status=0
    ctest --test-dir "$dir" --output-on-failure -j"$jobs" -LE sim_full || status=$?
    after=$(shared_state)
    if [ "$before" != "$after" ]; then
      echo "build.sh: the tests changed files outside their scratch folders:" >&2
      diff <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed -n -e 's/^< /  before: /p' -e 's/^> /  after:  /p' >&2 || true
      status=1
    fi
    exit "$status"
    ;;
esac

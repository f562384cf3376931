#!/usr/bin/env bash
# Builds and runs every benchmark and prints their tables (a minute or two in all).
#   scripts/bench.sh                     the Linux build
#   scripts/bench.sh win32               the Windows build: the DLLs users install, under Wine
#   scripts/bench.sh --before REV [win32]
#       today's deliverables against those of REV (a commit): REV's deliverables are built in a
#       temporary folder (removed afterwards), configured as REV's own scripts/build.sh configures
#       that build, and the whole pack and the comparison bench (bench/before_after) time today's
#       modules against them in one run (about a minute in all, half of it building REV). The
#       bench checks that the two folders' libraries load as two (dlopen and Wine's LoadLibrary
#       both load a second file of the same name from another folder).
# Benchmarks are not tests: nothing here fails on a target that is not met.
set -euo pipefail
cd "$(dirname "$0")/.."
usage() { echo "usage: scripts/bench.sh [--before REV] [linux|win32]" >&2; exit 2; }
before=""
if [ "${1:-}" = "--before" ]; then
  [ -n "${2:-}" ] || usage
  before=$(git rev-parse --verify --quiet "$2^{commit}") || { echo "no commit $2" >&2; exit 2; }
  shift 2
fi
target=${1:-linux}
case "$target" in
  linux) build=build/linux; exe_suffix=""; configure=() ;;
  win32) build=build/win32; exe_suffix=".exe"; configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
  *) usage ;;
esac
[ $# -le 1 ] || usage
export CMAKE_BUILD_PARALLEL_LEVEL=6  # also for the nested build of the Windows DLLs

scratch=""
wine_prefix=""
cleanup() {
  if [ -n "$wine_prefix" ]; then
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$wine_prefix"
  fi
  [ -z "$scratch" ] || rm -rf "$scratch"
}
trap cleanup EXIT

if [ -n "$before" ]; then
  # REV's tree as committed, built as its own scripts/build.sh builds this target (its toolchain
  # file, its flags), the deliverables only.
  scratch=$(mktemp -d /tmp/zq-before.XXXXXX)
  git archive --prefix=src/ "$before" | tar -x -C "$scratch"
  before_configure=()
  [ "$target" = linux ] || before_configure=(-DCMAKE_TOOLCHAIN_FILE="$scratch/src/cmake/mingw-i686.cmake")
  echo "Building the deliverables of $(git log -1 --format='%h %s' "$before")"
  cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_BUILD_TESTS=OFF \
    "${before_configure[@]}" >/dev/null
  deliverables=$(sed -n 's/^ZQ_DELIVERABLES:INTERNAL=//p' "$scratch/build/CMakeCache.txt" | tr ';' ' ')
  [ -n "$deliverables" ] || { echo "$before names no deliverables" >&2; exit 1; }
  # shellcheck disable=SC2086
  ninja -C "$scratch/build" -j6 $deliverables >/dev/null
  export ZQ_BEFORE_MODULE_DIR=$scratch/build/modules
  benches="whole_pack_bench before_after_bench"
else
  # The idle call and the whole pack first, then one deliverable after another.
  benches=$( (echo idle_call_bench; echo whole_pack_bench;
              find bench -mindepth 2 -name '*_bench.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort) | awk '!seen[$0]++')
fi

[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
# shellcheck disable=SC2086
ninja -C "$build" -j6 $benches >/dev/null
export ZQ_MODULE_DIR=$PWD/$build/modules
run=()
if [ "$target" = win32 ]; then
  wine_prefix=$(mktemp -d /tmp/zq-wine.XXXXXX)
  export WINEPREFIX=$wine_prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  (unset DISPLAY; wineboot -i >/dev/null 2>&1 || true)
  run=(tests/run_wine.sh)
fi

echo "Benchmarks ($target build). Every case runs through its module's record entries, with a minimal host"
echo "callback, timed against its reference in the same run: the two alternate, at least 7 repetitions"
echo "each. Costs are medians [min..max]; the ratio is case / reference, the median of the repetitions'"
echo "ratios. A target names the ratio or the cost it bounds."
status=0
for b in $benches; do
  exe=$(find "$build/bench" -name "$b$exe_suffix" -type f | head -1)
  [ -n "$exe" ] || { echo "missing $b" >&2; exit 1; }
  timeout 600 "${run[@]}" "$exe" || { echo "$b failed" >&2; status=1; }
done
exit $status

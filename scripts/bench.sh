#!/usr/bin/env bash
# Builds and runs every benchmark and prints their tables (a minute or two in all).
#   scripts/bench.sh           the Linux build
#   scripts/bench.sh win32     the Windows build: the DLLs users install, under Wine
# Benchmarks are not tests: nothing here fails on a target that is not met.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:-linux}
case "$target" in
  linux) build=build/linux; exe_suffix=""; configure=() ;;
  win32) build=build/win32; exe_suffix=".exe"; configure=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
  *) echo "usage: scripts/bench.sh [linux|win32]" >&2; exit 2 ;;
esac
[ -f "$build/build.ninja" ] || cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${configure[@]}" >/dev/null
# The idle call and the whole pack first, then one deliverable after another.
benches=$( (echo idle_call_bench; echo whole_pack_bench;
            find bench -mindepth 2 -name '*_bench.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort) | awk '!seen[$0]++')
# shellcheck disable=SC2086
CMAKE_BUILD_PARALLEL_LEVEL=6 ninja -C "$build" -j6 $benches >/dev/null
export ZQ_MODULE_DIR=$PWD/$build/modules
run=()
if [ "$target" = win32 ]; then
  WINEPREFIX=$(mktemp -d /tmp/zq-wine.XXXXXX)
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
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

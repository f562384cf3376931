#!/usr/bin/env bash
# Configures (once) and builds the three builds: Linux i386, Linux i386 with sanitizers, Windows DLLs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs  # also for the nested build of the Windows DLLs
configure() {
  local dir=$1; shift
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
configure build/linux
configure build/asan -DZQ_SANITIZE=ON
configure build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
for dir in build/linux build/win32 build/asan; do
  echo "== building $dir"
  ninja -C "$dir" -j "$jobs" | grep -vE '^\[[0-9]+/[0-9]+\]' || true
  test "${PIPESTATUS[0]}" -eq 0
done
echo "Windows DLLs (what users install): build/win32/modules/*.dll"

#!/usr/bin/env bash
# Runs every test: the Linux build, the sanitizer build, and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
jobs=$(nproc)
status=0

echo "== Style: layout and names"
scripts/style.sh || status=1
echo "== Linux i386"
(cd build/linux && ctest -j "$jobs" --output-on-failure --timeout 600) || status=1
echo "== Linux i386, AddressSanitizer + UndefinedBehaviorSanitizer"
(cd build/asan && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1

echo "== Windows i686 under Wine"
WINEPREFIX=$(mktemp -d /tmp/zq-wine.XXXXXX)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
(unset DISPLAY; wineboot -i >/dev/null 2>&1 || true)
(cd build/win32 && ctest -j "$jobs" --output-on-failure --timeout 900) || status=1
exit $status

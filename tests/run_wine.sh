#!/usr/bin/env bash
# Runs a cross-built test under Wine: headless, quiet, in the prefix the caller set up
# (a throwaway one when none is given).
#
# With ZQ_GTEST=1 (every GoogleTest program CTest runs) the program must also end with
# GoogleTest's summary: a process whose Wine server went away part way (a crashed server drops
# every process of its prefix) is ended by Wine with status 0 and would otherwise count as passed.
set -u
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/zq-wine.XXXXXX)
  export WINEPREFIX
  trap 'rm -rf "$WINEPREFIX"' EXIT
fi
if [ "${ZQ_GTEST:-0}" != 1 ]; then
  wine "$@"
  exit $?
fi
output=$(mktemp /tmp/zq-wine-output.XXXXXX)
wine "$@" | tee "$output"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$output"; then
  echo "run_wine.sh: $1 ended with status 0 but without GoogleTest's summary (did its Wine server go away?)" >&2
  status=1
fi
rm -f "$output"
exit "$status"

#!/usr/bin/env bash
# Runs a cross-built test under Wine: headless, quiet, in the prefix the caller set up
# (a throwaway one when none is given).
set -u
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d /tmp/zq-wine.XXXXXX)
  export WINEPREFIX
  trap 'rm -rf "$WINEPREFIX"' EXIT
fi
wine "$@"

#!/usr/bin/env bash
# Builds and runs every benchmark (Linux build) and prints one table per module: cost per sample
# or per call, the reference it is compared with, and the ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/linux/build.ninja ] || cmake -S . -B build/linux -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
benches=$(find bench -mindepth 2 -name '*_bench.cpp' -printf '%f\n' | sed 's/\.cpp$//' | sort)
# shellcheck disable=SC2086
ninja -C build/linux $benches >/dev/null
export ZQ_MODULE_DIR=$PWD/build/linux/modules
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for b in $benches; do
  exe=$(find build/linux/bench -name "$b" -type f -perm -u+x | head -1)
  [ -n "$exe" ] || { echo "missing $b" >&2; exit 1; }
  "$exe" | grep '^ROW|' >>"$rows" || { echo "$b failed" >&2; exit 1; }
done
awk -F'|' '
  $2 != last { if (NR > 1) print ""; printf "%s\n  %-64s %12s  %-10s %-30s %12s  %7s\n", $2, "case", "cost", "unit", "reference", "ref cost", "ratio"; last = $2 }
  { ratio = ($7 > 0) ? sprintf("%.2fx", $4 / $7) : "-"; printf "  %-64s %12s  %-10s %-30s %12s  %7s\n", $3, $4, $5, $6, $7, ratio }
' "$rows"

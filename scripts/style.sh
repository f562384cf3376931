#!/usr/bin/env bash
# The pack's one layout and naming rule, kept by machine: clang-format for the layout of every C++
# file, clang-tidy's identifier-naming check for the kit, the scaffold and the modules.
#   scripts/style.sh          checks (exit 1 on any difference or naming fault)
#   scripts/style.sh --fix    rewrites the layout in place (names are mended by hand)
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
# Generated tables are left as their generator writes them.
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tests/reference/reference_bits\.h$')
if [ "${1:-}" = "--fix" ]; then
  printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 16 clang-format -i
  exit 0
fi
status=0
if ! printf '%s\n' "${files[@]}" | xargs -P "$jobs" -n 16 clang-format --dry-run -Werror 2>/tmp/zq-style.$$; then
  head -40 /tmp/zq-style.$$
  echo "layout differs from .clang-format: run scripts/style.sh --fix"
  status=1
fi
rm -f /tmp/zq-style.$$
# Names: every translation unit of the kit, the scaffold and the modules, with the Linux build's flags.
db=build/linux/compile_commands.json
[ -f "$db" ] || { echo "no $db: run scripts/build.sh first"; exit 1; }
mapfile -t units < <(python3 - "$db" <<'PY'
import json, os, sys
root = os.getcwd() + "/"
for entry in json.load(open(sys.argv[1])):
    f = entry["file"]
    rel = f[len(root):] if f.startswith(root) else f
    if rel.split("/")[0] in ("sdk", "common", "audio", "control", "midi", "panels", "sampler_control", "instrument_loader"):
        print(f)
PY
)
out=$(printf '%s\n' "${units[@]}" | sort -u | xargs -P "$jobs" -n 4 clang-tidy -p build/linux --quiet --extra-arg=-w 2>/dev/null | grep -E 'warning:|error:' | sort -u || true)
if [ -n "$out" ]; then
  printf '%s\n' "$out" | head -40
  echo "names break the rule of .clang-tidy"
  status=1
fi
[ $status -eq 0 ] && echo "style: layout and names as the rules say"
exit $status

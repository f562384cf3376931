#!/usr/bin/env bash
# The pack's main job: describes every built module through the test host.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
modules=(build/linux/modules/ZQ_*.so build/linux/modules/YOX_*.so)
[ ${#modules[@]} -gt 0 ] || { echo "no modules built: run scripts/build.sh" >&2; exit 1; }
build/linux/host/zqhost describe "${modules[@]}"

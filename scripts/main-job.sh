#!/usr/bin/env bash
# The pack's main job: describes every built module through the test host, then renders the
# demo patch (patches/demo.zqp) to build/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
modules=(build/linux/modules/ZQ_*.so build/linux/modules/YOX_*.so)
[ ${#modules[@]} -gt 0 ] || { echo "no modules built: run scripts/build.sh" >&2; exit 1; }
build/linux/host/zqhost describe "${modules[@]}" > build/modules.txt
echo "described ${#modules[@]} modules: build/modules.txt"
build/linux/host/zqhost render patches/demo.zqp -o build/demo.wav --seconds 4

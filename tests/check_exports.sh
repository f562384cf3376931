#!/usr/bin/env bash
# Checks every deliverable in DIR: it exports exactly getModuleProperties and makeModule and,
# for a DLL, imports only system DLLs.
set -u
dir=${1:?usage: check_exports.sh MODULE_DIR}
status=0
count=0
shopt -s nullglob
for lib in "$dir"/ZQ_*.so "$dir"/YOX_*.so "$dir"/ZQ_*.dll "$dir"/YOX_*.dll; do
  count=$((count + 1))
  name=$(basename "$lib")
  case "$lib" in
    *.dll)
      dump=$("${ZQ_OBJDUMP:-i686-w64-mingw32-objdump}" -p "$lib")
      exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF;next} f&&!/^[ \t]*\[/{f=0}' | sort | tr '\n' ' ')
      imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
      for dll in $imports; do
        case "$dll" in
          libgcc*|libstdc++*|libwinpthread*|*mingw*)
            echo "FAIL $name imports $dll"; status=1 ;;
        esac
      done
      ;;
    *.so)
      exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort | tr '\n' ' ')
      ;;
  esac
  if [ "$exports" != "getModuleProperties makeModule " ]; then
    echo "FAIL $name exports: $exports"
    status=1
  else
    echo "ok   $name"
  fi
done
if [ "$count" -eq 0 ]; then
  echo "FAIL no deliverables in $dir"
  status=1
fi
exit $status

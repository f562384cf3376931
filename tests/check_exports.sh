#!/usr/bin/env bash
# Checks every deliverable in DIR: it exports exactly getModuleProperties and makeModule and,
# for a DLL, imports only system DLLs and carries no winpthreads code (linked statically, it keeps
# a TLS index and handles for every load). winpthreads' own assertions name its source folder, so
# the text "winpthreads" is in any DLL that links it, stripped or not; with a symbol table, so are
# its pthread_ entry points.
set -u
dir=${1:?usage: check_exports.sh MODULE_DIR}
status=0
count=0
shopt -s nullglob
for lib in "$dir"/ZQ_*.so "$dir"/YOX_*.so "$dir"/ZQ_*.dll "$dir"/YOX_*.dll; do
  count=$((count + 1))
  name=$(basename "$lib")
  bad=0
  case "$lib" in
    *.dll)
      dump=$("${ZQ_OBJDUMP:-i686-w64-mingw32-objdump}" -p "$lib")
      exports=$(printf '%s\n' "$dump" | awk '/\[Ordinal\/Name Pointer\] Table/{f=1;next} f&&/^[ \t]*\[/{print $NF;next} f&&!/^[ \t]*\[/{f=0}' | sort | tr '\n' ' ')
      imports=$(printf '%s\n' "$dump" | awk '/DLL Name:/{print tolower($3)}' | sort -u | tr '\n' ' ')
      for dll in $imports; do
        case "$dll" in
          libgcc*|libstdc++*|libwinpthread*|*mingw*)
            echo "FAIL $name imports $dll"; bad=1 ;;
        esac
      done
      if LC_ALL=C grep -a -q -E 'winpthreads|pthread_(mutex|once|key|self|create)' "$lib"; then
        echo "FAIL $name contains winpthreads code"
        bad=1
      fi
      ;;
    *.so)
      exports=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sort | tr '\n' ' ')
      ;;
  esac
  if [ "$exports" != "getModuleProperties makeModule " ]; then
    echo "FAIL $name exports: $exports"
    bad=1
  fi
  if [ "$bad" -eq 0 ]; then
    echo "ok   $name"
  else
    status=1
  fi
done
if [ "$count" -eq 0 ]; then
  echo "FAIL no deliverables in $dir"
  status=1
fi
exit $status

#!/usr/bin/env bash
# check_includes.sh <source folder>
#
# Proves the layering by what each folder of src/ includes: a file may name
# headers of its own layer and of the layers below it, never one above.
# Dependencies point one way: executable and module -> window -> style and
# launcher core -> boot state -> the version rules -> runtime. An entry is a
# folder, or one header of a folder whose library sits lower than the rest of
# that folder (launcher/package.h: the version rules the start-up follows).
set -euo pipefail
SOURCE="$1"

# The folders a folder's files may include from.
declare -A ALLOWED=(
  [runtime]="runtime"
  [boot]="runtime boot launcher/package.h"
  [launcher]="runtime boot launcher"
  [style]="runtime style"
  [window]="runtime boot launcher style window"
  [module]="runtime boot launcher style window module"
)

status=0
for folder in "${!ALLOWED[@]}"; do
  [[ -d "$SOURCE/src/$folder" ]] || { echo "FAIL: no folder src/$folder" >&2; status=1; continue; }
  while IFS=: read -r file line text; do
    header="$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$text")"
    included="${header%%/*}"
    if ! grep -qxF -- "$included" <<<"${ALLOWED[$folder]// /$'\n'}" && ! grep -qxF -- "$header" <<<"${ALLOWED[$folder]// /$'\n'}"; then
      echo "FAIL: ${file#"$SOURCE/"}:$line includes from $included/, a layer above $folder/" >&2
      status=1
    fi
  done < <(grep -rnE '^\s*#\s*include "[^/"]+/' "$SOURCE/src/$folder" --include='*.h' --include='*.cpp' || true)
done
((status)) || echo "ok: every include in src/ points down the layers"
exit $status

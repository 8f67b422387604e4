#!/bin/sh
# Checks docs/ARCHITECTURE.md's table of folders against the sources: every
# project folder that a folder's files include ("batch/..." in imaging/) must
# be named in that folder's "Uses" cell, and every folder with sources must
# have a row. A new include that crosses the layers then fails here until the
# table says so, which is when someone asks whether it should.
#   check-layering.sh SOURCE_DIR
set -u
source_dir=$1
cd "$source_dir" || exit 1
table=docs/ARCHITECTURE.md

# The folders that hold C++ sources of their own (tests/ and bench/ may use
# everything and share one row).
folders=$(find . -mindepth 2 -maxdepth 3 \( -name '*.cpp' -o -name '*.h' \) \
  -not -path './build/*' -not -path './.git/*' -not -path './tests/*' -not -path './bench/*' |
  cut -d/ -f2 | sort -u)

status=0
for folder in $folders; do
  # The row: | `folder/` | job | uses |
  row=$(grep -E "^\| \`$folder/\` \|" "$table" | head -n 1)
  if [ -z "$row" ]; then
    echo "check-layering: $folder/ has no row in $table" >&2
    status=1
    continue
  fi
  uses=$(printf '%s\n' "$row" | awk -F'|' '{ print $(NF-1) }')
  used=$(grep -rhoE '^#include "[a-z0-9_]+/' "$folder" --include='*.cpp' --include='*.h' |
    sed -E 's/^#include "//; s/\/$//' | sort -u)
  for other in $used; do
    [ "$other" = "$folder" ] && continue
    [ -d "$other" ] || continue  # a generated header's folder, not a layer
    if ! printf '%s\n' "$uses" | grep -qwE "$other"; then
      echo "check-layering: $folder/ includes $other/ but its row in $table does not say so:" >&2
      grep -rlE "^#include \"$other/" "$folder" --include='*.cpp' --include='*.h' | sed 's/^/  /' >&2
      status=1
    fi
  done
done
[ $status -eq 0 ] && echo "check-layering: every folder's includes are in $table"
exit $status

#!/usr/bin/env bash
# core_layering.sh must fail on an include against the folder table and name its line: this runs
# it over a copy of the sources with one such include added (util including the recorder).
#
# Usage: core_layering_breach.sh SRC_DIR INPUTS ARCHIVE
set -euo pipefail
src=$1 inputs=$2 archive=$3
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src" "$work/src"
printf '#pragma once\n#include "recorder/session/controller.h"\n' >"$work/src/util/layering_breach.h"

if out=$("$here/core_layering.sh" "$work/src" "$inputs" "$archive" 2>&1); then
  echo "core_layering.sh passed a tree where util includes the recorder:"
  echo "$out"
  exit 1
fi
want='core include against the layering (util may not include recorder/session): src/util/layering_breach.h:2: #include "recorder/session/controller.h"'
if ! grep -qxF "$want" <<<"$out"; then
  echo "core_layering.sh failed without naming the include; it said:"
  echo "$out"
  exit 1
fi
if [ "$(grep -c 'against the layering' <<<"$out")" -ne 1 ]; then
  echo "core_layering.sh reported more than the one breach added:"
  echo "$out"
  exit 1
fi
echo "core layering: the added breach was reported with its line"

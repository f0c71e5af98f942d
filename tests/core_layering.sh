#!/usr/bin/env bash
# The core (src/ but the platform layer) reaches Qt, xcb, X11 and PulseAudio only through the
# platform layer's interfaces: no file of the core includes their headers (or a platform
# header, which would bring them in), the core library links none of their libraries, and its
# objects call none of their symbols. Every breach is named with where it is.
#
# Usage: core_layering.sh SRC_DIR INPUTS ARCHIVE
#   INPUTS   written by CMake: "source PATH" for each source of the core library (relative to
#            SRC_DIR) and "link ITEM" for each item the core library brings to a link line
#   ARCHIVE  the core library as built
set -uo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 SRC_DIR INPUTS ARCHIVE" >&2
  exit 2
fi
src=$1 inputs=$2 archive=$3
for f in "$src" "$inputs" "$archive"; do
  [ -e "$f" ] || { echo "core layering: $f is missing (build first)" >&2; exit 2; }
done
fail=0

# The core library's sources, and the headers beside them: headers belong to no target, so every
# one under src/ outside the platform layer counts as the core's.
mapfile -t files < <(
  sed -n 's/^source //p' "$inputs"
  cd "$src" && find . -path ./platform -prune -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inl' \) -print |
    sed 's|^\./||'
)
if [ ${#files[@]} -eq 0 ]; then
  echo "core layering: no core file found under $src" >&2
  exit 2
fi
include='^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](Q[A-Za-z0-9_]*[>/"]|qt[0-9]*/|xcb/|X11/|pulse/|platform/)'
if hits=$(cd "$src" && grep -nHE "$include" -- "${files[@]}"); then
  while IFS= read -r hit; do
    echo "core file includes a platform header: src/${hit%%:*}:$(cut -d: -f2 <<<"$hit"): $(cut -d: -f3- <<<"$hit" | sed 's/^[[:space:]]*//')"
  done <<<"$hits"
  fail=1
fi

# What the core library hands to every link line that takes it, through the targets it names.
links='(^|[^A-Za-z0-9_])Qt[0-9]*::|libQt|xcb|pulse|X11|/libX[A-Za-z0-9]*\.so'
if hits=$(sed -n 's/^link //p' "$inputs" | grep -E "$links"); then
  while IFS= read -r hit; do echo "core library links a platform library: $hit"; done <<<"$hits"
  fail=1
fi

# Calls the core's objects make into those libraries (a declaration written by hand needs no
# header, and a library linked elsewhere hides it until the unit tests link).
symbols='^(xcb_|pa_[a-z]|X[A-Z][a-z]|qt_|q[A-Z][a-z])|(^|[^A-Za-z0-9_])Q[A-Z][A-Za-z0-9_]*([^A-Za-z0-9_]|$)'
undefined=$(nm -A -C --undefined-only "$archive") || { echo "core layering: nm failed on $archive" >&2; exit 2; }
if hits=$(sed -n 's/^[^:]*:\([^:]*\):[[:space:]]*U \(.*\)$/\1 \2/p' <<<"$undefined" | awk -v re="$symbols" '{
      sym = substr($0, index($0, " ") + 1); if (sym ~ re) print $1 ": " sym }' | grep .); then
  while IFS= read -r hit; do echo "core object calls into a platform library: $hit"; done <<<"$hits"
  fail=1
fi

if [ $fail -ne 0 ]; then
  echo "core layering: the core must reach Qt, xcb, X11 and PulseAudio only through src/platform/" >&2
  exit 1
fi
echo "core layering: ${#files[@]} files, $(grep -c '^link ' "$inputs") link items and $(wc -l <<<"$undefined") undefined symbols checked"

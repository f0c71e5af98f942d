#!/usr/bin/env bash
# The core (src/ but the platform layer) reaches Qt, xcb, X11 and PulseAudio only through the
# platform layer's interfaces: no file of the core includes their headers (or a platform
# header, which would bring them in), the core library links none of their libraries, and its
# objects call none of their symbols. Inside the core, a folder includes only the folders the
# table below puts under it. Every breach is named with where it is.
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

# Which core folder may include which. A folder includes only the folders on its row, and a row
# names only folders above it, so no circle can form between folders; the recorder's parts count
# as folders of their own. A new folder needs a row.
layers=(
  "util:"
  "log: util"
  "proc: util log"
  "state: util"
  "shell: util log"
  "windows: shell state util log"
  "recorder/clock: util log"
  "recorder/cursor: recorder/clock util log"
  "recorder/capture: recorder/cursor recorder/clock windows util log"
  "recorder/audio: recorder/clock util log"
  "recorder/encode: recorder/capture recorder/clock proc util log"
  "recorder/camera: recorder/encode state proc util log"
  "recorder/session: recorder/audio recorder/capture recorder/cursor recorder/encode recorder/clock state proc util log"
  "recorder/finalize: recorder/session recorder/audio recorder/camera recorder/cursor recorder/encode recorder/clock proc util log"
  "library_files: recorder/finalize shell state proc util log"
  "media_protocol: library_files util log"
  "export: recorder/encode shell state proc util log"
  "captions: proc util log"
  "commands: recorder/session recorder/finalize shell state util log"
  "app: commands captions export media_protocol library_files recorder/finalize recorder/session recorder/camera recorder/encode recorder/audio recorder/capture recorder/cursor recorder/clock windows shell state proc util log"
)
declare -A allowed=()
for row in "${layers[@]}"; do
  folder=${row%%:*}
  for below in ${row#*:}; do
    if [ -z "${allowed[$below]+set}" ]; then
      echo "core layering: the table lets $folder include $below, which is not above it"
      fail=1
    fi
  done
  allowed[$folder]=" ${row#*:} "
done
folder_of() {
  case $1 in
    recorder/*/*) local rest=${1#recorder/}; echo "recorder/${rest%%/*}" ;;
    */*) echo "${1%%/*}" ;;
    *) echo . ;;
  esac
}
declare -A unlisted=()
while IFS= read -r hit; do
  file=${hit%%:*} rest=${hit#*:}
  line=${rest%%:*} text=${rest#*:}
  target=$(sed -E 's/^[^"]*"([^"]+)".*/\1/' <<<"$text")
  [ -e "$src/$target" ] || continue  # a system or library header
  from=$(folder_of "$file") to=$(folder_of "$target")
  [ "$from" = "$to" ] && continue
  if [ -z "${allowed[$from]+set}" ]; then
    [ -n "${unlisted[$from]+set}" ] || echo "core layering: folder src/$from has no row in the table"
    unlisted[$from]=1
    fail=1
  elif [[ ${allowed[$from]} != *" $to "* ]]; then
    echo "core include against the layering ($from may not include $to): src/$file:$line: $(sed 's/^[[:space:]]*//' <<<"$text")"
    fail=1
  fi
done < <(cd "$src" && grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -- "${files[@]}")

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
  echo "core layering: the core must reach Qt, xcb, X11 and PulseAudio only through src/platform/," \
    "and its folders include only the folders under them in the table" >&2
  exit 1
fi
echo "core layering: ${#files[@]} files, $(grep -c '^link ' "$inputs") link items and $(wc -l <<<"$undefined") undefined symbols checked"

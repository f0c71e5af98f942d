# shellcheck shell=bash disable=SC2034
# Shared by the Wayland harness's scripts (sourced, not run).
session_uid=65534 session_gid=65534
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)

die() { echo "wayland harness: $*" >&2; exit 1; }

# wait_for TENTHS COMMAND...: runs COMMAND every 0.1 s until it succeeds, at most TENTHS times.
wait_for() {
  local tries=$1; shift
  for ((i = 0; i < tries; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The tails of the session's logs, for a start that failed.
fail_logs() {
  local f
  for f in "$1"/*.log; do
    [ -s "$f" ] || continue
    echo "--- ${f##*/}" >&2; tail -n 15 "$f" >&2
  done
}

# The stand-in backend's producer (a test tool the build makes).
producer_path() {
  local p=${BRIVEL_SCREENCAST_PRODUCER:-$root/build/bin/brivel_screencast_producer}
  [ -x "$p" ] || die "no producer at $p (build the tests, or set BRIVEL_SCREENCAST_PRODUCER)"
  echo "$p"
}

# Exports the KEY=VALUE lines of a session's env file, read as data, never run as shell.
load_env() {
  local key value
  while IFS='=' read -r key value; do
    [[ $key =~ ^[A-Z_][A-Z0-9_]*$ ]] && export "$key=$value"
  done < "$1"
}

#!/usr/bin/env bash
# Sets everything up, then runs the whole test suite. Window tests run in a
# real X server (Xvfb) that this script starts and stops.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/setup.sh"

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ -e "/tmp/.X11-unix/X$n" ]; then export MARLIN_TEST_DISPLAY=":$n"; break; fi
  kill "$xvfb_pid" 2>/dev/null || true; xvfb_pid=
done
[ -n "${MARLIN_TEST_DISPLAY:-}" ] || { echo "could not start Xvfb for the window tests" >&2; exit 1; }

cd "$top/build"
ctest --output-on-failure -j "$(nproc)" "$@"

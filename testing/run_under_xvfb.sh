#!/usr/bin/env bash
# run_under_xvfb.sh [--bus] TESTS [NAME=VALUE...]: runs a test binary that opens
# windows under a private X server (xvfb-run), with a temporary home and XDG
# folders and the given variables set; with --bus also on a private session
# bus (dbus-run-session). Exits 77 (skipped) with the reason when a tool it
# needs is missing: WebKitWebDriver for window tests, dbus-run-session for bus
# tests.
set -euo pipefail
bus=no
if [ "${1:-}" = --bus ]; then
  bus=yes
  shift
fi
tests=$1
shift
needed="xvfb-run xauth WebKitWebDriver"
[ "$bus" = no ] || needed="xvfb-run xauth dbus-run-session"
for tool in $needed; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "window tests skipped: $tool is not installed (scripts/deps.sh installs it)"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/kestu-window-tests-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/cache" "$work/data" "$work/config" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data" \
  XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime"
unset KESTU_TEST KESTU_ROOTS KESTU_DATA_DIR KESTU_TRACE KESTU_AUTOMATION
for assignment in "$@"; do
  export "${assignment?}"
done
# The GL driver's own shader cache is not WebKit's; keep it out of the check.
export MESA_SHADER_CACHE_DISABLE=true LIBGL_ALWAYS_SOFTWARE=1
export GTK_A11Y=none NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
# GTK and WebKit keep caches until exit by design; leaks are checked elsewhere.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
xvfb=(xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$tests")
if [ "$bus" = yes ]; then
  exec dbus-run-session -- "${xvfb[@]}"
fi
exec "${xvfb[@]}"

#!/usr/bin/env bash
# run_under_xvfb.sh TESTS [NAME=VALUE...]: runs a test binary that opens
# windows under a private X server (xvfb-run), with a temporary home and XDG
# folders and the given variables set. Exits 77 (skipped) with the reason when
# no X server or WebKitWebDriver is available.
set -euo pipefail
tests=$1
shift
for tool in xvfb-run xauth WebKitWebDriver; do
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
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" "$tests"

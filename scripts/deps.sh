#!/usr/bin/env bash
# Installs everything Kestu needs to build, test and run, from Debian packages.
# Safe to run again: packages already present are skipped, and apt is not touched
# at all when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build make pkg-config git clang-format
  # libraries of the native core
  libtomlplusplus-dev nlohmann-json3-dev libfmt-dev libtbb-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev libpugixml-dev libplist-dev
  libicu-dev
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # menu-bar item: a StatusNotifierItem and its menu over D-Bus
  libdbusmenu-gtk3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev minisign
  xvfb chromium chromium-driver
  xauth webkit2gtk-driver
  # private session bus of the tray tests (dbus-run-session)
  dbus-daemon
  # comparison walkers for the walk benchmark
  bfs fd-find
  # page build
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# nodejs/npm may come from outside Debian on some machines; a working node is enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]}")
fi

if ((${#missing[@]} == 0)); then
  bash "$(dirname "$0")/npm-deps.sh"
  exit 0
fi

echo "deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The page's npm packages (npm ci when node_modules is missing or stale).
bash "$(dirname "$0")/npm-deps.sh"

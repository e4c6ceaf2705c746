#!/usr/bin/env bash
# Installs everything Kestu needs to build, test and run, from Debian packages.
# Safe to run again: packages already present are skipped, and apt is not touched
# at all when nothing is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build make pkg-config git clang-format lld
  # libraries of the native core
  libtomlplusplus-dev nlohmann-json3-dev libfmt-dev libtbb-dev
  libcurl4-openssl-dev libsodium-dev libarchive-dev libbrotli-dev
  libicu-dev
  # window shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libegl-dev
  # desktop entries and application icons; the icon decoder's system-call filter
  libglib2.0-dev libgdk-pixbuf-2.0-dev libseccomp-dev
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

# Another package manager (on a fresh system, often its automatic updates) may
# hold apt's locks for a while: wait for them, up to this many seconds in all,
# rather than fail at once. apt waits for dpkg's lock itself; `apt-get update`
# does not wait for the lists' lock, so that one is waited for here.
lock_wait=300

# True while a process holds one of apt's locks (/proc/locks names the locked
# files by inode, and anyone may read it).
apt_locked() {
  local lock inode
  for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock; do
    inode=$(stat -c %i "$lock" 2>/dev/null) || continue
    if grep -q ":$inode " /proc/locks 2>/dev/null; then return 0; fi
  done
  return 1
}

# apt-get, after waiting while another package manager holds the locks (saying
# so once), and again when one took them while apt-get ran.
apt_get() {
  local deadline=$((SECONDS + lock_wait)) said=no status
  while :; do
    if apt_locked && ((SECONDS < deadline)); then
      if [[ $said == no ]]; then
        echo "deps: another package manager is running; waiting for it to finish (at most $((lock_wait / 60)) minutes)" >&2
        said=yes
      fi
      sleep 2
      continue
    fi
    status=0
    $SUDO apt-get -o DPkg::Lock::Timeout=$((deadline > SECONDS ? deadline - SECONDS : 0)) "$@" || status=$?
    if ((status == 0)) || ! apt_locked || ((SECONDS >= deadline)); then return "$status"; fi
  done
}

echo "deps: installing ${missing[*]}"
SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

# The page's npm packages (npm ci when node_modules is missing or stale).
bash "$(dirname "$0")/npm-deps.sh"

#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the program need.
# Non-interactive and safe to run again. Runs as root, or through sudo when
# not root. On a fresh machine the package manager is often still busy with
# its own start-up jobs: every step waits for its locks (up to 10 minutes).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev libgl-dev
  libusb-1.0-0-dev libhidapi-dev libcurl4-openssl-dev qtkeychain-qt6-dev
  python3-pyftpdlib openssl dbus-daemon gnome-keyring
  geographiclib-tools gpsbabel libxml2-utils python3 locales chromium
)

lock_timeout=${KESTRIX_APT_LOCK_TIMEOUT:-600}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: not root and no sudo: cannot install packages" >&2
    exit 1
  fi
  as_root=(sudo)
fi

missing_of() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# apt-get with the dpkg lock waited for; a step that finds the lists lock or
# the dpkg lock held (apt-get update does not wait for its lock) is tried
# again until the lock timeout has passed.
apt_get() {
  local deadline=$((SECONDS + lock_timeout)) log status
  log=$(mktemp)
  while :; do
    status=0
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout="$lock_timeout" "$@" 2>&1 | tee "$log" ||
      status=$?
    [ "$status" -eq 0 ] && break
    if grep -qE 'Could not get lock|Unable to lock|Unable to acquire' "$log" &&
      [ "$SECONDS" -lt "$deadline" ]; then
      echo "install-deps.sh: the package manager is busy; trying again in 5 s" >&2
      sleep 5
      continue
    fi
    rm -f "$log"
    return "$status"
  done
  rm -f "$log"
}

updated=0
install() {
  [ $# -gt 0 ] || return 0
  if [ "$updated" -eq 0 ]; then
    apt_get update
    updated=1
  fi
  apt_get install -y --no-install-recommends "$@"
}

mapfile -t missing < <(missing_of "${packages[@]}")
install "${missing[@]}"

# The sanitizer and fuzzer runtime of the clang just installed.
clang_major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -1)
if [ -z "$clang_major" ]; then
  echo "install-deps.sh: cannot tell the version of clang" >&2
  exit 1
fi
mapfile -t missing < <(missing_of "libclang-rt-$clang_major-dev")
install "${missing[@]}"

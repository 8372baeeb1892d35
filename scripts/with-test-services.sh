#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring-daemon, with HOME
# and the XDG folders in a temporary folder, so the daemon keeps nothing in the real home.
set -euo pipefail
if [[ "${OSTRANA_IN_TEST_SESSION:-}" != 1 ]]; then
  scratch=$(mktemp -d "${TMPDIR:-/tmp}/ostrana-services-XXXXXX")
  trap 'rm -rf "$scratch"' EXIT
  mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/config" "$scratch/data" "$scratch/cache"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/config" \
    XDG_DATA_HOME="$scratch/data" XDG_CACHE_HOME="$scratch/cache" OSTRANA_IN_TEST_SESSION=1
  status=0
  dbus-run-session -- "$0" "$@" || status=$?
  exit $status
fi
# Inside the session: start the keyring, its login collection made and unlocked with a test password.
eval "$(printf 'ostrana-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
"$@"

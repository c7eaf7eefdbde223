#!/usr/bin/env bash
# Runs a command in a D-Bus session of its own with an unlocked gnome-keyring whose keyrings live
# in a temporary folder; everything it started ends with it.
set -euo pipefail
exec dbus-run-session -- bash -c '
  keyrings=$(mktemp -d)
  printf "\n" | env -u DISPLAY XDG_DATA_HOME="$keyrings" \
    gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  rc=0
  "$@" || rc=$?
  rm -rf "$keyrings"
  exit $rc' bash "$@"

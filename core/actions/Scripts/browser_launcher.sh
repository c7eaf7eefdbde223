#!/bin/sh
# Starts a browser so that it outlives the application and this script: "$@" is the browser's
# executable followed by its arguments, passed on unchanged. The browser runs in a session of its
# own with its standard streams on /dev/null; the script exits 0 as soon as it is started.
[ "$#" -ge 1 ] || exit 64
[ -x "$1" ] || exit 66
if command -v setsid >/dev/null 2>&1; then
  setsid "$@" </dev/null >/dev/null 2>&1 &
else
  nohup "$@" </dev/null >/dev/null 2>&1 &
fi
exit 0

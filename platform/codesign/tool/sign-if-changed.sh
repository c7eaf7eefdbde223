#!/bin/sh
# Signs a bundle again only when something in it changed since the last signing (a file written,
# added or removed: files and folders newer than the stamp), so a build that changed nothing signs
# nothing. Usage: sign-if-changed.sh STAMP TOOL KEY CERTIFICATE BUNDLE
set -eu
stamp=$1 tool=$2 key=$3 certificate=$4 bundle=$5
if [ -e "$stamp" ] && [ "$stamp" -nt "$key" ] && [ "$stamp" -nt "$tool" ] &&
   [ -z "$(find "$bundle" -newer "$stamp" ! -path '*/_CodeSignature*' -print -quit)" ]; then
  exit 0
fi
echo "Signing $bundle"
"$tool" sign --key "$key" --certificate "$certificate" "$bundle" >/dev/null
touch "$stamp"

#!/usr/bin/env bash
# Prints the value of the "签名：【...】" field of the update information: the base64 Ed25519
# signature of the message "runse-update", the published version and the SHA-256 of the file (in
# lower-case hex), one per line with no line break after the last. The signature thus names the
# version: the same file published under another version does not verify. The key defaults to the
# one the build made for itself (build/update-key/private.pem); a publisher passes their own.
#   sign-update.sh FILE VERSION [PRIVATE_KEY.pem]
set -euo pipefail
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: sign-update.sh FILE VERSION [PRIVATE_KEY.pem]" >&2
    exit 2
fi
file=$1
version=$2
key=${3:-"$(dirname "$0")/../build/update-key/private.pem"}
[ -f "$file" ] || { echo "sign-update.sh: no file $file" >&2; exit 1; }
case $version in
    *'】'* | *$'\n'* | '') echo "sign-update.sh: the version must be one line without 】" >&2; exit 1 ;;
esac
digest=$(sha256sum -- "$file" | cut -d' ' -f1)
message=$(mktemp)
trap 'rm -f -- "$message"' EXIT
printf 'runse-update\n%s\n%s' "$version" "$digest" > "$message"
openssl pkeyutl -sign -inkey "$key" -rawin -in "$message" | base64 -w0
echo

#!/usr/bin/env bash
# Prints the base64 Ed25519 signature of an update file, for the "签名：【...】" field of the update
# information. The key defaults to the one the build made for itself (build/update-key/private.pem);
# a publisher passes their own.
#   sign-update.sh FILE [PRIVATE_KEY.pem]
set -euo pipefail
file=$1
key=${2:-"$(dirname "$0")/../build/update-key/private.pem"}
openssl pkeyutl -sign -inkey "$key" -rawin -in "$file" | base64 -w0
echo

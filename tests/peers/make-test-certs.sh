#!/usr/bin/env bash
# Makes the certificates of the HTTPS tests in the given folder: a test certificate authority,
# a certificate for 127.0.0.1 that it signed, and a self-signed one that nobody vouches for.
# Tests only: the program verifies against the system's store and never sees these.
set -euo pipefail
dir="$1"
mkdir -p "$dir"
cd "$dir"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)

openssl req -x509 "${ec[@]}" -days 3650 -subj "/CN=runse test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout test-ca.key -out test-ca.crt 2> /dev/null

openssl req "${ec[@]}" -subj "/CN=127.0.0.1" -keyout peer.key -out peer.csr 2> /dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > peer.ext
openssl x509 -req -in peer.csr -CA test-ca.crt -CAkey test-ca.key -CAcreateserial -days 3650 \
    -extfile peer.ext -out peer.crt 2> /dev/null

openssl req -x509 "${ec[@]}" -days 3650 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout selfsigned.key -out selfsigned.crt 2> /dev/null

#!/usr/bin/env bash
# Runs a command with the local test service of the HTTP bridge beside it:
#   http_test_service.sh COMMAND [ARG ...]
# Makes a throwaway certificate for 127.0.0.1, starts the service, passes its ports and the
# certificate's SHA-256 to the command through the environment, and stops the service after.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
service_pid=""
cleanup() {
  if [ -n "$service_pid" ]; then kill "$service_pid" 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Wine matches an address only against the certificate's DNS names, so 127.0.0.1 stands there too.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=127.0.0.1" \
  -addext "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost" \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
pin="$(openssl x509 -in "$work/cert.pem" -outform DER | sha256sum | cut -d' ' -f1)"

mkfifo "$work/ready"
node "$here/http_test_service.js" "$work/cert.pem" "$work/key.pem" >"$work/ready" &
service_pid=$!
read -r line <"$work/ready"
http_port="${line#http=}"; http_port="${http_port%% *}"
https_port="${line##*https=}"

export TALVO_TEST_HTTP_PORT="$http_port" TALVO_TEST_HTTPS_PORT="$https_port"
export TALVO_TEST_CERT_SHA256="$pin"
"$@"

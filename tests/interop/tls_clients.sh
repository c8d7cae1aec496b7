#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Serves a certificate with openssl s_server on a localhost port of the system's choosing, at Debian's
# default security level, and connects OpenSSL's s_client, GnuTLS's gnutls-cli and curl to it, each
# verifying the chain against the trust anchor and the host name "localhost".
# Usage: tls_clients.sh CERT KEY CHAIN_OR_EMPTY TRUST_ANCHOR
set -uo pipefail
cert=$1 key=$2 chain=$3 anchor=$4

scratch=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

args=(-cert "$cert" -key "$key")
[ -n "$chain" ] && args+=(-cert_chain "$chain")
openssl s_server -accept 0 -www -naccept 3 "${args[@]}" >"$scratch/server.out" 2>&1 </dev/null &
server=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$scratch/server.out")
  [ -n "$port" ] && break
  kill -0 "$server" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "FAIL: openssl s_server does not serve it: $(cat "$scratch/server.out")"
  exit 1
fi

out=$(timeout 10 openssl s_client -connect "localhost:$port" -servername localhost -CAfile "$anchor" \
  -verify_return_error -verify_hostname localhost </dev/null 2>&1)
grep -q 'Verify return code: 0 (ok)' <<<"$out" || fail "openssl s_client refuses it: $(grep -i -m3 'error\|verify' <<<"$out")"

out=$(timeout 10 gnutls-cli --x509cafile "$anchor" -p "$port" localhost </dev/null 2>&1)
[ $? -eq 0 ] || fail "gnutls-cli refuses it: $(grep -i -m3 'error\|verif\|fail' <<<"$out")"

out=$(timeout 10 curl -sS --cacert "$anchor" "https://localhost:$port/" -o /dev/null 2>&1)
[ $? -eq 0 ] || fail "curl refuses it: $out"

[ "$failures" -eq 0 ] || exit 1
echo "s_client, gnutls-cli and curl accept it"

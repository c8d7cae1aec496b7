#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# nginx and Apache httpd from Debian's packages serve the chain and key files that ombrel-cli writes for
# a server certificate issued below an intermediate CA; curl and OpenSSL's client, trusting only the
# root's certificate as --ca-out wrote it, accept the server. Each server runs from a configuration of
# its own in a scratch folder, on a spare localhost port, and is stopped by the test.
# Usage: webserver_test.sh OMBREL_CLI OPENSSL
set -uo pipefail
cli=$(realpath "$1") openssl=$2

scratch=$(realpath "$(mktemp -d)")
chmod 755 "$scratch"  # a server's workers, which give up root, read what they serve from here
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
cd "$scratch" || exit 1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf 'ca-pw\n' >ca.pass
printf 'server-pw\n' >server.pass
# A root CA with its certificate alone for the clients, an intermediate below it, and the server's
# certificate below that with the files a web server reads.
"$cli" --ca --common-name "Ombrel Test Root" --password-file ca.pass --out root.pfx --ca-out root-ca.pem \
  >/dev/null &&
  "$cli" --ca --common-name "Ombrel Test Intermediate" --signer root.pfx --signer-password-file ca.pass \
    --password-file ca.pass --out intermediate.pfx >/dev/null &&
  "$cli" --common-name localhost --signer intermediate.pfx --signer-password-file ca.pass \
    --password-file server.pass --out server.pfx --cert-out server.crt --chain-out server-chain.pem \
    --key-out server.key >/dev/null ||
  { echo "FAIL: ombrel-cli did not make the server files"; exit 1; }
for file in server.pfx server.crt server-chain.pem server.key root-ca.pem; do
  [ -s "$file" ] || fail "$file is missing"
done
for file in server.key server.pfx; do
  [ "$(stat -c %a $file)" = 600 ] || fail "$file is not owner-only: $(stat -c %a $file)"
done
[ "$(grep -c 'BEGIN CERTIFICATE' server-chain.pem)" = 2 ] || fail "the chain file does not hold the server and intermediate certificates"
[ "$(grep -c 'BEGIN CERTIFICATE' root-ca.pem)" = 1 ] || fail "the root's CA file does not hold one certificate"

# A localhost port that nothing listens on.
spare_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Waits until the server started last accepts TLS on $port; fails when it ends first.
await() {
  local name=$1 log=$2
  for _ in $(seq 100); do
    timeout 2 "$openssl" s_client -connect "127.0.0.1:$port" </dev/null >/dev/null 2>&1 && return 0
    kill -0 "$server" 2>/dev/null || break
    sleep 0.05
  done
  fail "$name does not serve the files: $(cat "$log" 2>/dev/null)"
  return 1
}

stop() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  server=
}

# Both clients trust the root alone, so they accept the server only when it sends the intermediate.
check_clients() {
  local name=$1 body out
  body=$(timeout 10 curl -sS --cacert root-ca.pem "https://localhost:$port/index.html" 2>&1)
  [ "$body" = "served by $name" ] || fail "curl refuses $name's certificate: $body"
  out=$(timeout 10 "$openssl" s_client -connect "localhost:$port" -servername localhost -CAfile root-ca.pem \
    -verify_return_error -verify_hostname localhost </dev/null 2>&1)
  grep -q '^Verification: OK' <<<"$out" ||
    fail "openssl s_client refuses $name's certificate: $(grep -i -m3 'error\|verify' <<<"$out")"
}

# nginx with the chain (certificate and intermediate) and the key as it serves them in production.
nginx_serves() {
  local chain=$1 dir=$scratch/nginx
  rm -rf "$dir" && mkdir -p "$dir/html" && chmod 755 "$dir" "$dir/html"
  echo "served by nginx" >"$dir/html/index.html"
  port=$(spare_port)
  cat >"$dir/nginx.conf" <<CONF
pid $dir/nginx.pid;
error_log $dir/error.log;
events {}
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port ssl;
    server_name localhost;
    ssl_certificate $scratch/$chain;
    ssl_certificate_key $scratch/server.key;
    root $dir/html;
  }
}
CONF
  nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' >"$dir/out.log" 2>&1 &
  server=$!
  await nginx "$dir/error.log"
}

# Apache httpd with its TLS module and nothing else it does not need.
apache_serves() {
  local dir=$scratch/apache modules=/usr/lib/apache2/modules user=
  rm -rf "$dir" && mkdir -p "$dir/html" && chmod 755 "$dir" "$dir/html"
  echo "served by Apache" >"$dir/html/index.html"
  port=$(spare_port)
  [ "$(id -u)" = 0 ] && user=$'User nobody\nGroup nogroup'
  cat >"$dir/httpd.conf" <<CONF
ServerName localhost
ServerRoot $dir
DefaultRuntimeDir $dir
PidFile $dir/httpd.pid
ErrorLog $dir/error.log
Mutex file:$dir default
$user
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule socache_shmcb_module $modules/mod_socache_shmcb.so
LoadModule ssl_module $modules/mod_ssl.so
SSLSessionCache shmcb:$dir/ssl_scache(512000)
Listen 127.0.0.1:$port
DocumentRoot $dir/html
<VirtualHost 127.0.0.1:$port>
  SSLEngine on
  SSLCertificateFile $scratch/server-chain.pem
  SSLCertificateKeyFile $scratch/server.key
</VirtualHost>
CONF
  apache2 -f "$dir/httpd.conf" -DFOREGROUND >"$dir/out.log" 2>&1 &
  server=$!
  await Apache "$dir/error.log"
}

if nginx_serves server-chain.pem; then
  check_clients nginx
  stop
fi

if apache_serves; then
  check_clients Apache
  stop
fi

# The check has teeth: without the intermediate (the certificate file alone), the same client refuses.
if nginx_serves server.crt; then
  out=$(timeout 10 "$openssl" s_client -connect "localhost:$port" -servername localhost -CAfile root-ca.pem \
    -verify_return_error </dev/null 2>&1)
  grep -q '^Verification: OK' <<<"$out" && fail "a server without the intermediate was accepted"
  stop
fi

[ "$failures" -eq 0 ] || exit 1
echo "nginx and Apache serve the chain and key files, and clients trusting the root accept them"

#!/usr/bin/env bash
# Runs a test with an admission endpoint on port 80 of the build tree's loopback deployment host:
#   admission-endpoint.sh MODE SOURCE_DIR WORK HOST FAKE_GAME ADMISSION_KEY IDENTITY -- COMMAND...
# It publishes a test client (FAKE_GAME as QORH.exe, test d3d9.dll and QorModules.dll) with the
# natively built zelto-publish, then, by MODE:
#   endpoint  the reference endpoint (nginx + fcgiwrap + tools/admission/ticket-endpoint.sh)
#             signs a fresh ticket for that client per request;
#   fault     the loopback fault server answers there instead, with tickets made now: the
#             valid one at /zelto-admission/ticket.php and, under /tickets/, long.bin (one
#             byte more), tampered.bin (an issuer-data byte changed), other-release.bin
#             (valid, for another release), ahead.bin (issued 10 minutes from now),
#             ahead-tampered.bin (the same with an issuer-data byte changed) and behind.bin
#             (issued 15 minutes ago, expired 10 minutes ago); tests script the odd answers.
# COMMAND runs with these variables, then the servers stop and COMMAND's status is returned:
#   ZELTO_TEST_CLIENT   the published client folder (Linux path)
#   ZELTO_TEST_SITE     the site folder the endpoint reads
#   ZELTO_TEST_NEXT_SITE  a site whose current release (1.1) differs from it
#   ZELTO_TEST_KEY      the admission key file the endpoint signs with
#   ZELTO_TEST_ENDPOINT_LOG  the endpoint's access log, one line a request (mode endpoint)
set -euo pipefail
mode=$1 source_dir=$2 work=$3 host=$4 fake_game=$5 key=$6 identity=$7
shift 7
[ "${1:-}" = "--" ] && shift

host_build=$source_dir/build/host
if [ ! -f "$host_build/build.ninja" ]; then
    (cd "$source_dir" && cmake --preset host >/dev/null)
fi
cmake --build "$host_build" --target zelto-publish >/dev/null
tool=$host_build/zelto-publish

rm -rf "$work"
mkdir -p "$work/client/data" "$work/keys"
cp "$fake_game" "$work/client/QORH.exe"
printf 'test loader module d3d9\n' >"$work/client/d3d9.dll"
printf 'test game modules\n' >"$work/client/QorModules.dll"
printf 'game data\n' >"$work/client/data/readme.txt"
"$tool" release --client "$work/client" --version 1.0 --key "$source_dir/tests/keys/release-signing.pem" \
    --site "$work/site" >/dev/null
# The next release of the same client, for a test that makes it current behind the launcher's back.
cp -r "$work/client" "$work/client-next"
printf 'game data, next release\n' >"$work/client-next/data/readme.txt"
"$tool" release --client "$work/client-next" --version 1.1 --key "$source_dir/tests/keys/release-signing.pem" \
    --site "$work/site-next" >/dev/null
# The endpoint's own copy of the key, which a test may take away to make signing fail.
cp "$key" "$work/keys/admission.pem"
chmod 0600 "$work/keys/admission.pem"

export ZELTO_TEST_CLIENT=$work/client ZELTO_TEST_SITE=$work/site ZELTO_TEST_NEXT_SITE=$work/site-next \
    ZELTO_TEST_KEY=$work/keys/admission.pem ZELTO_TEST_ENDPOINT_LOG=$work/nginx-access.log

if [ "$mode" = fault ]; then
    tickets=$work/tickets
    mkdir -p "$tickets/zelto-admission" "$tickets/tickets"
    "$tool" ticket --key "$key" --identity "$identity" --site "$work/site" --out "$tickets/zelto-admission/ticket.php"
    { cat "$tickets/zelto-admission/ticket.php"; printf 'x'; } >"$tickets/tickets/long.bin"
    now=$(date +%s)
    "$tool" ticket --key "$key" --identity "$identity" --site "$work/site" --issued-at $((now + 600)) \
        --out "$tickets/tickets/ahead.bin"
    "$tool" ticket --key "$key" --identity "$identity" --site "$work/site" --issued-at $((now - 900)) \
        --out "$tickets/tickets/behind.bin"
    tamper() {
        python3 - "$1" "$2" <<'PY'
import sys
ticket = bytearray(open(sys.argv[1], "rb").read())
ticket[40] ^= 0x01
open(sys.argv[2], "wb").write(ticket)
PY
    }
    tamper "$tickets/zelto-admission/ticket.php" "$tickets/tickets/tampered.bin"
    tamper "$tickets/tickets/ahead.bin" "$tickets/tickets/ahead-tampered.bin"
    "$tool" ticket --key "$key" --identity "$identity" --release-digest "$(printf '%064d' 0)" \
        --exe "$work/client/QORH.exe" --d3d9 "$work/client/d3d9.dll" --modules "$work/client/QorModules.dll" \
        --out "$tickets/tickets/other-release.bin"
    exec python3 "$source_dir/tests/support/fault_server.py" --root "$tickets" --also-listen "$host:80" -- "$@"
fi

fcgiwrap -c 2 -s "unix:$work/fcgiwrap.sock" &
fcgiwrap_pid=$!
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    access_log $work/nginx-access.log;
    client_body_temp_path $work/client-body;
    fastcgi_temp_path $work/fastcgi;
    proxy_temp_path $work/proxy;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    server {
        listen $host:80;
        location = /zelto-admission/ticket.php {
            limit_except GET { deny all; }
            include /etc/nginx/fastcgi_params;
            fastcgi_pass unix:$work/fcgiwrap.sock;
            fastcgi_param SCRIPT_FILENAME $source_dir/tools/admission/ticket-endpoint.sh;
            fastcgi_param ZELTO_PUBLISH $tool;
            fastcgi_param ZELTO_ADMISSION_KEY $work/keys/admission.pem;
            fastcgi_param ZELTO_DEPLOYMENT_IDENTITY $identity;
            fastcgi_param ZELTO_CLIENT_SITE $work/site;
            fastcgi_param ZELTO_GAME_EXECUTABLE QORH.exe;
            fastcgi_buffering off;
        }
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" &
nginx_pid=$!
stop() {
    # fcgiwrap forks its workers: end them by their ids along with it.
    kill "$nginx_pid" $(pgrep -P "$fcgiwrap_pid") "$fcgiwrap_pid" 2>/dev/null || true
    wait "$nginx_pid" "$fcgiwrap_pid" 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$host/zelto-admission/ticket.php")" = 200 ] && break
    sleep 0.1
done

: >"$work/nginx-access.log"
status=0
"$@" || status=$?
exit $status

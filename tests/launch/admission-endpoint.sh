#!/usr/bin/env bash
# Runs a test with an admission endpoint on port 80 of the build tree's loopback deployment host:
#   admission-endpoint.sh MODE SOURCE_DIR WORK HOST FAKE_GAME ADMISSION_KEY IDENTITY -- COMMAND...
# It publishes a test client (FAKE_GAME as QORH.exe, test d3d9.dll and QorModules.dll) with the
# natively built zelto-publish, then, by MODE:
#   endpoint  the real endpoint (nginx with tools/admission/nginx-admission.conf and the ticket
#             signer, zelto-admission-signer, started by spawn-fcgi) signs a fresh ticket for
#             the site's current release per request;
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
#   ZELTO_TEST_CLOSED   the endpoint's maintenance switch: while this file exists it refuses tickets
#   ZELTO_TEST_ENDPOINT_LOG  the endpoint's access log, one line a request (mode endpoint)
set -euo pipefail
# A step that fails says so: the steps' own output goes nowhere.
trap 'echo "admission-endpoint.sh: line $LINENO failed with exit code $?" >&2' ERR
mode=$1 source_dir=$2 work=$3 host=$4 fake_game=$5 key=$6 identity=$7
shift 7
[ "${1:-}" = "--" ] && shift

host_build=$source_dir/build/host
if [ ! -f "$host_build/build.ninja" ]; then
    (cd "$source_dir" && cmake --preset host >/dev/null)
fi
cmake --build "$host_build" --target zelto-publish zelto-admission-signer >/dev/null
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
# The endpoint's own copy of the key, readable by its user alone.
cp "$key" "$work/keys/admission.pem"
chmod 0600 "$work/keys/admission.pem"

export ZELTO_TEST_CLIENT=$work/client ZELTO_TEST_SITE=$work/site ZELTO_TEST_NEXT_SITE=$work/site-next \
    ZELTO_TEST_KEY=$work/keys/admission.pem ZELTO_TEST_CLOSED=$work/closed \
    ZELTO_TEST_ENDPOINT_LOG=$work/nginx-access.log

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

source "$source_dir/scripts/loopback-admission.sh"
stop() {
    stop_loopback_admission
    # A suite run here with a Wine prefix of its own ends everything it left there (a started
    # game, the prefix's services, its wineserver): those inherited the test's output, and
    # ctest waits for that pipe to close, not only for the test to end.
    if [ -n "${ZELTO_WINEPREFIX:-}" ]; then
        WINEPREFIX=$ZELTO_WINEPREFIX wineserver -k 2>/dev/null || true
        WINEPREFIX=$ZELTO_WINEPREFIX wineserver -w 2>/dev/null || true
    fi
}
trap stop EXIT
start_loopback_admission "$host_build/zelto-admission-signer" "$work" "$host:80" -- --key "$work/keys/admission.pem" \
    --identity "$identity" --site "$work/site" --closed "$work/closed"
for _ in $(seq 100); do
    [ "$(curl -s -o /dev/null -w '%{http_code}' "http://$host/zelto-admission/ticket.php")" = 200 ] && break
    sleep 0.1
done

: >"$work/nginx-access.log"
status=0
"$@" || status=$?
exit $status

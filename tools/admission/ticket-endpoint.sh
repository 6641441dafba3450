#!/bin/sh
# The reference admission endpoint, run once per request as a CGI program (nginx passes
# GET /zelto-admission/ticket.php to fcgiwrap, which runs this script). It answers 200 with a
# fresh 516-byte launch ticket for the release the client site currently publishes, or 503
# with an empty body when it cannot sign one. Its settings come from nginx's fastcgi_param
# lines (see README, "Admission endpoint"):
#   ZELTO_PUBLISH              the zelto-publish program
#   ZELTO_ADMISSION_KEY        the admission private key (readable by this script's user only)
#   ZELTO_DEPLOYMENT_IDENTITY  the deployment identity, 64 hex digits
#   ZELTO_CLIENT_SITE          the site folder that "zelto-publish release" writes
#   ZELTO_GAME_EXECUTABLE      the game executable's name in the release (default QORH.exe)
# What zelto-publish reports on standard error (an unreadable key, a missing file) goes to the
# web server's error log.
set -u

refuse() {
    printf 'Status: 503 Service Unavailable\r\nCache-Control: no-store\r\nContent-Length: 0\r\n\r\n'
    exit 0
}

# Who may play. The launcher's request carries nothing about the player, the machine or the
# release, so a decision can rest only on what the server knows: the caller's address
# (REMOTE_ADDR), the time, a maintenance switch. Put the operators' own rule here; a non-zero
# status refuses the ticket with 503. By default the game is open unless the maintenance file
# named by ZELTO_ADMISSION_CLOSED exists.
may_play() {
    [ -z "${ZELTO_ADMISSION_CLOSED:-}" ] || [ ! -e "$ZELTO_ADMISSION_CLOSED" ]
}

[ "${REQUEST_METHOD:-}" = GET ] || refuse
may_play || refuse
ticket=$(mktemp) || refuse
trap 'rm -f "$ticket"' EXIT
"${ZELTO_PUBLISH:?}" ticket --key "${ZELTO_ADMISSION_KEY:?}" --identity "${ZELTO_DEPLOYMENT_IDENTITY:?}" \
    --site "${ZELTO_CLIENT_SITE:?}" --exe-name "${ZELTO_GAME_EXECUTABLE:-QORH.exe}" --out - >"$ticket" || refuse
[ "$(stat -c %s "$ticket")" = 516 ] || refuse
printf 'Status: 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 516\r\nCache-Control: no-store\r\n\r\n'
cat "$ticket"

#!/usr/bin/env bash
# The admission endpoint under load, in one run on this machine's processors: nginx and the
# ticket signer (release build) on loopback, signing for a published client of --files files,
# loaded with wrk. The load (wrk, the probe, the publisher) runs on the first processor and the
# endpoint on the others (on a one-processor machine both share it), so that the reference is
# measured on exactly the processors the endpoint has. Prints
#   1. tickets per second through nginx at full load against `openssl speed rsa2048`'s signatures
#      per second on the endpoint's processors (one signing process per processor); and, as the
#      figure that other work on a shared machine hardly moves, the tickets per second of
#      processor time that nginx and the signer used against the same signatures per second;
#   2. the 99th percentile latency at 80% of that rate, sent at a constant rate;
#   3. the same constant load while `zelto-publish release` publishes the next release: failed
#      requests, and how long after the new current manifest appeared tickets named it.
#   bash scripts/bench-admission.sh [--files 20000] [--seconds 10]
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
files=20000 seconds=10
while [ $# -gt 0 ]; do
    case $1 in
        --files) files=$2; shift 2 ;;
        --seconds) seconds=$2; shift 2 ;;
        *) echo "usage: bash scripts/bench-admission.sh [--files N] [--seconds S]" >&2; exit 2 ;;
    esac
done

bash scripts/setup.sh
build=$source_dir/build/bench-tool
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$(nproc)" --target zelto-publish zelto-admission-signer >/dev/null
work=$source_dir/build/bench-admission
rm -rf "$work"
mkdir -p "$work"
identity=5a454c544f2d544553542d4445504c4f594d454e542d4944454e544954592121
# The load takes the first processor, the endpoint the others (with only one, they share it).
read -r all_cpus load_cpus service_cpus < <(python3 -c 'import os
c = sorted(os.sched_getaffinity(0))
print(",".join(map(str, c)), c[0], ",".join(map(str, c[1:] or c)))')
service_cores=$(echo "$service_cpus" | tr ',' '\n' | wc -l)

echo "== publishing a client of $files files"
python3 - "$work/client" "$files" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for name, text in (("QORH.exe", "game"), ("d3d9.dll", "d3d9"), ("QorModules.dll", "modules")):
    os.makedirs(root, exist_ok=True)
    open(os.path.join(root, name), "w").write(text)
for i in range(count - 3):
    folder = os.path.join(root, "data", f"pack{i // 500:03d}")
    os.makedirs(folder, exist_ok=True)
    open(os.path.join(folder, f"asset-{i:06d}.dat"), "w").write(f"asset {i}\n")
PY
publish_release() {
    taskset -c "$load_cpus" "$build/zelto-publish" release --client "$work/client" --version "$1" --key tests/keys/release-signing.pem \
        --site "$work/site" --quiet >/dev/null
}
publish_release 1.0
manifest=$work/site/current/manifest.txt
echo "   current manifest: $(stat -c %s "$manifest") bytes"

source scripts/loopback-admission.sh
trap stop_loopback_admission EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port/zelto-admission/ticket.php
# nginx and the signer inherit the processors of this shell while they start.
taskset -pc "$service_cpus" $$ >/dev/null
start_loopback_admission "$build/zelto-admission-signer" "$work" "127.0.0.1:$port" "$service_cores" -- \
    --key tests/keys/admission.pem --identity "$identity" --site "$work/site"
taskset -pc "$all_cpus" $$ >/dev/null

# wrk's Lua: counts every answer that is not a 516-byte 200, and prints the figures on one line.
# With RATE set, each connection, once answered, waits for the next free slot of a constant
# schedule of RATE requests per second (per thread, a share of it): sends are late only while
# every connection waits for an answer, and the printed rate shows if the schedule was kept.
cat >"$work/load.lua" <<'LUA'
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } timespec;
int clock_gettime(int clock, timespec* now);
]]
local now_spec = ffi.new("timespec")
local function now_ms()
    ffi.C.clock_gettime(1, now_spec)
    return tonumber(now_spec.tv_sec) * 1000 + tonumber(now_spec.tv_nsec) / 1e6
end
local threads = {}
function setup(thread) table.insert(threads, thread) end
bad = 0
local interval, next_slot
function init(args)
    local rate = tonumber(os.getenv("RATE") or "0")
    if rate > 0 then
        interval = 1000 * tonumber(os.getenv("THREADS")) / rate
        next_slot = now_ms()
    end
end
function delay()
    if not interval then return 0 end
    local slot = next_slot
    local now = now_ms()
    if slot < now then slot = now end
    next_slot = slot + interval
    return slot - now
end
function response(status, headers, body)
    if status ~= 200 or #body ~= 516 or headers["Cache-Control"] ~= "no-store" then bad = bad + 1 end
end
function done(summary, latency, requests)
    local failed = summary.errors.connect + summary.errors.read + summary.errors.write
        + summary.errors.timeout
    for _, thread in ipairs(threads) do failed = failed + thread:get("bad") end
    io.write(string.format("RESULT %d %.3f %.3f %d\n", summary.requests, summary.duration / 1e6,
        latency:percentile(99) / 1000, failed))
end
LUA
load_threads=$(echo "$load_cpus" | tr ',' '\n' | wc -l)
load() { # RATE SECONDS: prints "requests seconds p99-ms failed"
    RATE=$1 THREADS=$load_threads taskset -c "$load_cpus" wrk -t"$load_threads" -c64 -d"$2"s --timeout 10s \
        -s "$work/load.lua" "$url" | awk '/^RESULT/ { print $2, $3, $4, $5 }'
}

# openssl speed counts signatures per second of its own processor time: what these processors
# sign when nothing else runs on them. The endpoint's rate is per second of wall-clock time,
# which whatever else runs on a shared machine lowers; its processor time is not. On a virtual
# machine whose host is busy even that drifts, so the reference is taken right before and right
# after the full load, and the mean is used.
reference() {
    echo "== openssl speed rsa2048 on processors $service_cpus" >&2
    taskset -c "$service_cpus" openssl speed -seconds "$seconds" -multi "$service_cores" rsa2048 2>/dev/null |
        awk '/^rsa 2048 bits/ { print $6 }'
}
signs_before=$(reference)
endpoint_ticks() { # processor time of the signer and every nginx process so far, in clock ticks
    cat "/proc/$ADMISSION_SIGNER_PID/stat" "/proc/$ADMISSION_NGINX_PID/stat" \
        $(pgrep -P "$ADMISSION_NGINX_PID" | sed 's#.*#/proc/&/stat#') | awk '{ t += $14 + $15 } END { print t }'
}
echo "== full load through nginx"
ticks_before=$(endpoint_ticks)
read -r requests duration p99_full failed_full < <(load 0 "$seconds")
endpoint_seconds=$(awk -v t=$(($(endpoint_ticks) - ticks_before)) -v hz="$(getconf CLK_TCK)" 'BEGIN { print t / hz }')
signs_after=$(reference)
signs=$(awk -v a="$signs_before" -v b="$signs_after" 'BEGIN { print (a + b) / 2 }')
tickets=$(awk -v r="$requests" -v d="$duration" 'BEGIN { printf "%.0f", r / d }')
rate=$(awk -v t="$tickets" 'BEGIN { printf "%.0f", 0.8 * t }')
echo "== constant $rate tickets/s (80%)"
read -r requests80 duration80 p99 failed80 < <(load "$rate" "$seconds")

echo "== constant $rate tickets/s while release 1.1 is published"
python3 - "$work/client/data/pack000/asset-000000.dat" <<'PY'
import sys
open(sys.argv[1], "w").write("asset 0, next release\n")
PY
load "$rate" $((seconds + 5)) >"$work/publish-load.txt" &
load_pid=$!
# A probe asks for a ticket every 10 ms until the load ends, noting when it asked and the
# release the ticket named.
taskset -c "$load_cpus" python3 - "$url" "$work/probe.txt" $((seconds + 5)) <<'PY' &
import sys, time, urllib.request
url, out, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
end = time.time() + seconds
with open(out, "w") as record:
    while time.time() < end:
        try:
            sent = time.time()
            ticket = urllib.request.urlopen(url, timeout=10).read()
            record.write(f"{sent:.6f} {ticket[100:132].hex()}\n")
        except OSError as error:
            record.write(f"{sent:.6f} failed {error}\n")
        time.sleep(0.01)
PY
probe_pid=$!
sleep 3
publish_release 1.1
wait "$load_pid" "$probe_pid"
# The new manifest's change time is when it took the current one's place.
pickup=$(python3 - "$manifest" "$work/probe.txt" <<'PY'
import hashlib, os, sys
manifest, probe = sys.argv[1], sys.argv[2]
new = hashlib.sha256(open(manifest, "rb").read()).hexdigest()
replaced = os.stat(manifest).st_ctime
answers = [(float(t), what.strip()) for t, what in (line.split(maxsplit=1) for line in open(probe))]
after = [what for t, what in answers if t > replaced + 1]
old_named = [t - replaced for t, what in answers if t > replaced and what != new]
print(f"the last ticket not naming it was asked for {max(old_named, default=0):.3f} s after its manifest "
      f"appeared; {sum(what == new for what in after)} of {len(after)} asked for later than 1 s named it")
PY
)
read -r requests_p duration_p p99_p failed_p <"$work/publish-load.txt"

echo
echo "Admission endpoint on processors $service_cpus, load on $load_cpus, manifest of $files files ($(uptime | sed 's/.*load/load/')):"
awk -v t="$tickets" -v s="$signs" -v a="$signs_before" -v b="$signs_after" -v p="$p99_full" -v f="$failed_full" -v r="$requests" -v c="$endpoint_seconds" -v n="$service_cores" 'BEGIN {
    printf "  full load: %d tickets/s through nginx, openssl speed rsa2048 %.0f signs/s on the same processors (%.0f before, %.0f after): ratio %.2f (target >= 0.5); p99 %.1f ms, %d failed\n", t, s, a, b, t / s, p, f
    printf "  processor time: %.0f tickets per second of it (nginx and signer, %.0f us a ticket) against %.0f signs per processor-second: ratio %.2f\n", r / c, 1e6 * c / r, s / n, r / c / (s / n) }'
awk -v r="$requests80" -v d="$duration80" -v target="$rate" -v p="$p99" -v f="$failed80" 'BEGIN {
    printf "  80%% load: %d tickets/s sent at a constant %d/s: p99 %.1f ms (target <= 50 ms), %d failed\n", r / d, target, p, f }'
awk -v r="$requests_p" -v d="$duration_p" -v p="$p99_p" -v f="$failed_p" -v k="$pickup" 'BEGIN {
    printf "  release published under 80%% load: %d requests, %d failed (target 0); p99 %.1f ms; new release: %s (target: all, within 1 s)\n", r, f, p, k }'

#!/usr/bin/env bash
# Benchmark (not a test): one large body from a loopback server, fetched through
# UpdateHttpClient::download (benchmarks/DownloadBench.cpp under Wine) and, in the same run and
# from the same server, with curl. Prints each round, the throughput ratio (ours / curl, medians)
# and the launcher's peak memory. As a second reference it fetches the body with bare Winsock
# reads under the same Wine: the most any Windows program receives there.
#   scripts/bench-download.sh [--size-mib N] [--rounds N] [--server nginx|python]
# nginx is the default server: the Python fault server tops out below what both clients can take.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=512
rounds=3
server=nginx
while [ $# -gt 0 ]; do
    case $1 in
        --size-mib) size_mib=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --server) server=$2; shift 2 ;;
        *) echo "usage: $0 [--size-mib N] [--rounds N] [--server nginx|python]" >&2; exit 2 ;;
    esac
done

build=build/windows-x64
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 --target download_bench >/dev/null
bench_exe=$build/benchmarks/download_bench.exe

work=$(mktemp -d /dev/shm/zelto-bench.XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/www/body.bin"
size=$(stat -c %s "$work/www/body.bin")

source scripts/loopback-nginx.sh
start_nginx() {
    start_loopback_nginx "$work/www" "$work/nginx"
    server_pid=$LOOPBACK_NGINX_PID
    port=$LOOPBACK_NGINX_PORT
}

start_python() {
    python3 tests/support/fault_server.py --root "$work/www" >"$work/server.out" &
    server_pid=$!
    until grep -q '^port ' "$work/server.out" 2>/dev/null; do sleep 0.1; done
    port=$(sed -n 's/^port //p' "$work/server.out")
}

case $server in
    nginx) start_nginx ;;
    python) start_python ;;
    *) echo "unknown server: $server" >&2; exit 2 ;;
esac
base_url=http://127.0.0.1:$port/
until curl -sf -o /dev/null -I "${base_url}body.bin"; do sleep 0.1; done

# Bytes per second of one curl download.
run_curl() {
    curl -sf -o /dev/null -w '%{speed_download}' "${base_url}body.bin" | cut -d. -f1
}

# One run of download_bench (ARGS...); prints bytes per second and leaves its report in
# $work/ours.txt, with the peak resident set of the Wine process (KiB) as Linux saw it.
run_bench() {
    python3 - "$work/ours.txt" scripts/wine-run "$bench_exe" "$@" <<'EOF'
import resource, subprocess, sys
output = subprocess.run(sys.argv[2:], stdout=subprocess.PIPE, check=True, text=True).stdout
with open(sys.argv[1], "w") as report:
    report.write(output.replace("\r", ""))
    report.write(f"max_rss_kib {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}\n")
EOF
    local bytes
    bytes=$(sed -n 's/^bytes //p' "$work/ours.txt")
    [ "$bytes" -ge "$size" ] || { echo "download_bench fetched $bytes of $size bytes" >&2; exit 1; }
    sed -n 's/^bytes_per_second //p' "$work/ours.txt"
}
run_winsock() { run_bench --winsock "$port" body.bin; }
# Last, so that $work/ours.txt holds the client's report.
run_ours() { run_bench "$base_url" body.bin; }

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib_per_s() { awk -v b="$1" 'BEGIN { printf "%.0f MiB/s", b / 1048576 }'; }

echo "body: $size_mib MiB from $server on $base_url; $rounds rounds after one warm-up each"
run_curl >/dev/null
run_ours >/dev/null
curl_rates=()
winsock_rates=()
our_rates=()
for round in $(seq "$rounds"); do
    curl_rates+=("$(run_curl)")
    winsock_rates+=("$(run_winsock)")
    our_rates+=("$(run_ours)")
    echo "round $round: curl $(mib_per_s "${curl_rates[-1]}"), Winsock under Wine" \
         "$(mib_per_s "${winsock_rates[-1]}"), download $(mib_per_s "${our_rates[-1]}")"
done
curl_median=$(printf '%s\n' "${curl_rates[@]}" | median)
winsock_median=$(printf '%s\n' "${winsock_rates[@]}" | median)
our_median=$(printf '%s\n' "${our_rates[@]}" | median)
echo "median: curl $(mib_per_s "$curl_median"), Winsock under Wine $(mib_per_s "$winsock_median")," \
     "download $(mib_per_s "$our_median")"
awk -v a="$our_median" -v b="$curl_median" -v w="$winsock_median" 'BEGIN {
    printf "throughput ratio download/curl: %.2f (target >= 0.80)\n", a / b
    printf "reference ratio Winsock-under-Wine/curl: %.2f; download/Winsock-under-Wine: %.2f\n", w / b, a / w }'
awk '/^peak_working_set_before/ { before = $2 } /^peak_working_set_after/ { after = $2 }
     /^max_rss_kib/ { rss = $2 }
     END { printf "launcher peak working set: %.1f MiB (%.1f MiB before the download)\n", after / 1048576, before / 1048576
           printf "launcher peak resident set seen by Linux (Wine process): %.1f MiB\n", rss / 1024 }' "$work/ours.txt"

#!/usr/bin/env bash
# Benchmark of zelto-publish (not a test): publishes a generated 2 GiB client (a few thousand
# files of mixed sizes) in format 2 and in format 3 and, in the same run, times sha256sum over
# the same files. Prints the times, their ratios and the tool's peak memory. Target for format
# 2: publishing costs at most the time of sha256sum, with memory independent of file sizes.
# Format 3 reads every large file once to cut and hash it, and reads its new chunks once more
# to write and hash the packs, so a first format 3 release costs more than format 2.
#   tools/publish/benchmark.sh [SCRATCH_PARENT]   (default /dev/shm; needs about 4.5 GiB there)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
parent=${1:-/dev/shm}

# An optimised build without sanitizers, as operators would build the tool.
build=$source_dir/build/publish-bench
cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELTO_SANITIZE=OFF >/dev/null
cmake --build "$build" --target zelto-publish >/dev/null
tool=$build/zelto-publish

work=$(mktemp -d "$parent/zelto-publish-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "== generating a 2 GiB client in $work/client"
python3 - "$work/client" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20261215)
pool = os.urandom(32 << 20)
total, budget, count = 0, 2 << 30, 0
# Mostly small files, some medium, a few large: like a game client.
def size():
    r = rng.random()
    if r < 0.80: return rng.randint(0, 64 << 10)
    if r < 0.99: return rng.randint(64 << 10, 4 << 20)
    return rng.randint(16 << 20, 64 << 20)
while total < budget:
    n = min(size(), budget - total)
    path = os.path.join(root, "data%02d" % rng.randint(0, 40), "sub%d" % rng.randint(0, 9), "f%05d.bin" % count)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        # Large archives hold content of their own: format 3 stores each distinct chunk once.
        left = 0 if n >= 16 << 20 else n
        if not left:
            f.write(os.urandom(n))
        while left:
            start = rng.randint(0, len(pool) - 1)
            chunk = pool[start:start + min(left, 8 << 20)]
            f.write(chunk)
            left -= len(chunk)
    total += n
    count += 1
print(f"{count} files, {total} bytes")
PY

# Wall time, CPU time (user + system) and peak memory of a command, by GNU time.
measure() {
    local out=$1; shift
    /usr/bin/time -f '%e %U %S %M' -o "$out" "$@"
}

echo "== sha256sum over the same files"
(cd "$work/client" && find . -type f -print0 >"$work/list")
measure "$work/sha.txt" sh -c "cd '$work/client' && xargs -0 sha256sum <'$work/list' >/dev/null"

echo "== zelto-publish release --format 2"
measure "$work/publish.txt" "$tool" release --client "$work/client" --version bench \
    --key "$source_dir/tests/keys/release-signing.pem" --site "$work/site" >/dev/null
bundles=$(find "$work/site/releases/bench/bundles" -type f | wc -l)
largest=$(find "$work/client" -type f -printf '%s\n' | sort -n | tail -1)
rm -rf "$work/site"

echo "== zelto-publish release --format 3 (files of 16 MiB and more in chunks)"
measure "$work/chunked.txt" "$tool" release --client "$work/client" --version bench --format 3 \
    --launcher-site "$work/no-launcher-site" --key "$source_dir/tests/keys/release-signing.pem" \
    --site "$work/site3" >/dev/null 2>"$work/chunked-warnings.txt"
chunked=$(grep -c '^L' "$work/site3/current/manifest.txt" || true)
packs=$(find "$work/site3/releases/packs" -name '*.pack' | wc -l)

python3 - "$work/sha.txt" "$work/publish.txt" "$bundles" "$largest" "$work/chunked.txt" "$chunked" "$packs" <<'PY'
import sys
sha = [float(x) for x in open(sys.argv[1]).read().split()]
pub = [float(x) for x in open(sys.argv[2]).read().split()]
bundles, largest = int(sys.argv[3]), int(sys.argv[4])
cut = [float(x) for x in open(sys.argv[5]).read().split()]
chunked, packs = int(sys.argv[6]), int(sys.argv[7])
print(f"sha256sum:      wall {sha[0]:6.2f} s   cpu {sha[1] + sha[2]:6.2f} s")
print(f"zelto-publish:  wall {pub[0]:6.2f} s   cpu {pub[1] + pub[2]:6.2f} s   ({bundles} bundles)")
print(f"ratio publish / sha256sum: wall {pub[0] / sha[0]:.2f}, cpu {(pub[1] + pub[2]) / (sha[1] + sha[2]):.2f} (target <= 1)")
print(f"peak memory of zelto-publish: {pub[3] / 1024:.0f} MiB (largest client file {largest >> 20} MiB)")
print(f"zelto-publish --format 3:  wall {cut[0]:6.2f} s   cpu {cut[1] + cut[2]:6.2f} s   ({chunked} chunked files in {packs} packs)")
print(f"ratio publish format 3 / sha256sum: wall {cut[0] / sha[0]:.2f}, cpu {(cut[1] + cut[2]) / (sha[1] + sha[2]):.2f}")
print(f"peak memory of zelto-publish --format 3: {cut[3] / 1024:.0f} MiB")
PY

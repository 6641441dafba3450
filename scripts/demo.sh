#!/usr/bin/env bash
# The launcher's main job, shown end to end: publish a sample client with zelto-publish, serve
# it on loopback with nginx, let ZeltoLauncher.exe --update install it into an empty folder,
# damage one file, let a second run repair it, publish an edited release in format 3 and let a
# third run fetch only the changed parts of the large file, then open the launcher window on a
# virtual X server, wait until it has verified the client and save a screenshot of the screen.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/loopback-nginx.sh
source scripts/xvfb.sh
echo "== building the launcher (windows-x64) and zelto-publish (host)"
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target ZeltoLauncher >/dev/null
cmake --preset host >/dev/null
cmake --build --preset host -j "$(nproc)" --target zelto-publish >/dev/null
launcher=build/windows-x64/ZeltoLauncher.exe
publish=build/host/zelto-publish

demo=$PWD/build/windows-x64/demo
rm -rf "$demo"
mkdir -p "$demo/sample/data/maps" "$demo/sample/sound" "$demo/installation/client"
window_pid=""
finish() {
    [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null || true
    stop_loopback_nginx
    [ -n "${ZELTO_XVFB_PID:-}" ] && kill "$ZELTO_XVFB_PID" 2>/dev/null || true
}
trap finish EXIT

echo "== a sample client"
printf 'MZ sample game executable\n' >"$demo/sample/QORH.exe"
head -c 3000000 /dev/urandom >"$demo/sample/data/world.pak"
head -c 700000 /dev/urandom >"$demo/sample/data/maps/harbour.map"
head -c 250000 /dev/urandom >"$demo/sample/sound/theme.ogg"
printf 'welcome\n' >"$demo/sample/readme.txt"
(cd "$demo/sample" && find . -type f | sort | xargs ls -l | awk '{print "  " $5 "\t" $9}')

echo "== zelto-publish release --version 1.0 --format 2 (signed with the test key)"
"$publish" release --client "$demo/sample" --version 1.0 --key tests/keys/release-signing.pem \
    --site "$demo/site" --format 2 --bundle-size 1M

start_loopback_nginx "$demo/site" "$demo/nginx"
url=http://127.0.0.1:$LOOPBACK_NGINX_PORT
echo "== nginx serves the site at $url/"
printf '[Launcher]\r\nInstallDirectory=client\r\nBaseUrl=%s/current/\r\nReleaseBaseUrl=%s/releases/\r\nAllowLoopbackHttp=1\r\n' \
    "$url" "$url" >"$demo/installation/launcher.ini"
# What the window's event panel and news list show (the embedded configuration has its own).
printf '[Event]\r\nTitle=Harvest Festival\r\nDescription=Double drops from every field boss until Sunday night.\r\n[News]\r\nTitle1=Server maintenance on Tuesday\r\nDate1=12.03\r\nTitle2=The Ember Caverns are open\r\nDate2=10.03\r\nTitle3=Launcher 1.0 released\r\nDate3=01.03\r\n' \
    >>"$demo/installation/launcher.ini"
sed 's/^/  /' "$demo/installation/launcher.ini"

update() {
    set +e
    scripts/wine-run "$launcher" --config "$demo/installation/launcher.ini" --update
    local status=$?
    set -e
    echo "  exit code: $status"
    if [ -f "$demo/installation/launcher.log" ]; then
        echo "  launcher.log:"
        sed 's/^/    /' "$demo/installation/launcher.log"
    fi
    return $status
}

same_as_release() {
    if diff -r "$demo/sample" "$demo/installation/client" >/dev/null; then
        echo "  the client folder is byte-identical to the release"
    else
        echo "  the client folder DIFFERS from the release"
        return 1
    fi
}

requests() {
    grep -c ' "GET ' "$demo/nginx/nginx-access.log" 2>/dev/null || echo 0
}

echo "== first run: ZeltoLauncher.exe --config launcher.ini --update into an empty folder"
update
same_as_release

echo "== damaging data/maps/harbour.map"
printf 'damaged' | dd of="$demo/installation/client/data/maps/harbour.map" bs=1 seek=1000 conv=notrunc status=none
same_as_release || true

echo "== second run: the damaged file is found and repaired"
before=$(requests)
update
same_as_release
echo "  requests of this run: $(( $(requests) - before )) (manifest, signature and the one bundle holding the file)"

echo "== release 1.1 in format 3: data/world.pak edited in three places and grown in its middle"
python3 - "$demo/sample/data/world.pak" <<'PYTHON'
import os, sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
for at in (200_000, 1_400_000, 2_600_000):
    data[at:at + 16] = b"edited in 1.1..."
data[1_500_000:1_500_000] = os.urandom(40_000)
open(path, "wb").write(data)
PYTHON
"$publish" release --client "$demo/sample" --version 1.1 --key tests/keys/release-signing.pem \
    --site "$demo/site" --format 3 --chunk-threshold 1M --bundle-size 1M --quiet
echo "== third run: only the parts of data/world.pak the player lacks are fetched, by byte ranges"
before=$(wc -l <"$demo/nginx/nginx-access.log")
update
same_as_release
awk -v skip="$before" -v size="$(stat -c %s "$demo/sample/data/world.pak")" '
    NR > skip && $6 == "\"GET" { requests++; bytes += $10; if ($7 ~ /\.pack$/) packs += $10 }
    END { printf "  requests of this run: %d, %d bytes in all; %d bytes of chunk packs for data/world.pak of %d bytes (%.1f%%)\n",
                 requests, bytes, packs, size, 100 * packs / size }' "$demo/nginx/nginx-access.log"

echo "== the launcher window: ZeltoLauncher.exe --config launcher.ini on a virtual X server"
start_xvfb
trap finish EXIT
before=$(requests)
scripts/wine-run "$launcher" --config "$demo/installation/launcher.ini" >/dev/null 2>&1 &
window_pid=$!
# The start-up run fetches the manifest and its signature, verifies the client and ends; START
# is drawn grey while a run is busy and in its colours once it has ended.
python3 - "$demo/nginx/nginx-access.log" "$before" <<'PYTHON'
import re, subprocess, sys, time

def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout

def start_in_colour(window):
    place = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    scale = int(place["WIDTH"]) / 1448
    x, y = int(place["X"]) + int(1226 * scale), int(place["Y"]) + int(931 * scale)
    raw = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"16x16+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True).stdout
    return sum(raw[i] - raw[i + 2] for i in range(0, len(raw), 3)) / (len(raw) / 3) > 40

log, before = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 120
while time.monotonic() < deadline:
    windows = xdotool("search", "--onlyvisible", "--name", "^QOR Zelto Launcher$").split()
    with open(log) as f:
        fetched = len(re.findall(r' "GET ', f.read())) - before
    if windows and fetched >= 2 and start_in_colour(windows[0]):
        break
    time.sleep(0.2)
else:
    sys.exit("the window did not reach the verified state")
PYTHON
sleep 1
screenshot=$demo/launcher-window.png
import -silent -window root "$screenshot"
echo "  the window verified the client (release 1.1); its screen is saved in:"
echo "  $screenshot"
if [ -f "$demo/installation/launcher.log" ]; then
    echo "  launcher.log:"
    sed 's/^/    /' "$demo/installation/launcher.log"
fi

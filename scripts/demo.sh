#!/usr/bin/env bash
# The launcher's main job, shown end to end: publish a sample client with zelto-publish, serve
# it on loopback with nginx, let ZeltoLauncher.exe --update install it into an empty folder,
# damage one file, and let a second run repair it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
source scripts/loopback-nginx.sh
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
trap stop_loopback_nginx EXIT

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

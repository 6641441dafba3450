#!/usr/bin/env bash
# Sets up, builds and runs the launcher's main job: a headless update of a scratch
# installation folder.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$(nproc)" --target ZeltoLauncher

scratch=build/windows-x64/demo
rm -rf "$scratch"
mkdir -p "$scratch/client"
printf '[Launcher]\r\nInstallDirectory=client\r\n' > "$scratch/launcher.ini"

echo "== ZeltoLauncher.exe --config launcher.ini --update"
set +e
scripts/wine-run build/windows-x64/ZeltoLauncher.exe --config "$scratch/launcher.ini" --update
status=$?
set -e
echo "exit code: $status"
if [ -f "$scratch/launcher.log" ]; then
    echo "launcher.log:"
    cat "$scratch/launcher.log"
fi
exit $status

#!/usr/bin/env bash
# scripts/check-pe.sh on this build's launcher, which must pass, and on a program that imports a
# DLL that is not a KnownDLL, which the import table rule must refuse. Runs natively.
#   check-pe-tests.sh CHECK-PE LAUNCHER PROBE MACHINE
set -uo pipefail
check=$1 launcher=$2 probe=$3 machine=$4

bash "$check" "$launcher" "$machine" || { echo "FAIL: the launcher was refused"; exit 1; }
if refusal=$(bash "$check" "$probe" "$machine"); then
    echo "FAIL: a program importing WINHTTP.dll statically was accepted"
    exit 1
fi
grep -q "imports WINHTTP.dll, which is not a KnownDLL" <<<"$refusal" || { echo "FAIL: $refusal"; exit 1; }
echo "ok: $refusal"

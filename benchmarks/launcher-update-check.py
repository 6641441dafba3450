#!/usr/bin/env python3
"""Benchmark (not a test): what the launcher update check adds to a run when nothing newer is
published. Times whole runs of the test launcher of build N (tests/selfupdate, the check the
window's update worker runs first) with LauncherUpdateUrl empty, against a loopback site that
publishes nothing (404), and against one that publishes build N itself (descriptor, signature
and the digest of the running launcher), alternating, and prints the medians and their ratios
to the run without a check. Also prints the requests each checked run made.

    python3 benchmarks/launcher-update-check.py [--rounds N]

Builds what it needs in build/windows-x64 and build/host.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "windows-x64")
LAUNCHER_N = os.path.join(BUILD, "tests", "selfupdate", "zelto_test_launcher_build_n.exe")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
PUBLISH = os.path.join(ROOT, "build", "host", "zelto-publish")
KEY = os.path.join(ROOT, "tests", "keys", "release-signing.pem")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def build():
    for preset, target in (("windows-x64", "zelto_test_launcher_build_n"), ("host", "zelto-publish")):
        subprocess.run(["cmake", "--preset", preset], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", preset, "--target", target], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)


def own_build():
    with open(os.path.join(BUILD, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith("ZELTO_LAUNCHER_BUILD:"):
                return line.strip().split("=", 1)[1]
    raise SystemExit("no ZELTO_LAUNCHER_BUILD in the build tree")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    rounds = parser.parse_args().rounds
    build()
    # Not below /dev/shm: Wine reports that mount point as a reparse point, which the launcher refuses.
    work = tempfile.mkdtemp(prefix="launcher-check-", dir=BUILD)
    sites = os.path.join(work, "sites")
    os.makedirs(os.path.join(sites, "empty"))
    subprocess.run([PUBLISH, "launcher", "--exe", LAUNCHER_N, "--build", own_build(), "--key", KEY, "--site",
                    os.path.join(sites, "same")], check=True, stdout=subprocess.DEVNULL)
    folder = os.path.join(work, "L")
    os.makedirs(folder)
    launcher = os.path.join(folder, "ZeltoLauncher.exe")
    shutil.copy(LAUNCHER_N, launcher)
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "support", "fault_server.py"),
                               "--root", sites], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    # One warm Wine server for every run; its output must not hold a pipe open.
    keeper = subprocess.Popen([WINE_RUN, LAUNCHER_N, "--test-stay", "600000"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        variants = {"no check (LauncherUpdateUrl empty)": "", "nothing published (404)": "empty",
                    "same build published": "same"}
        times = {name: [] for name in variants}
        requests = {}
        for round_ in range(rounds + 1):
            for name, site in variants.items():
                ini = os.path.join(work, f"{site or 'none'}.ini")
                url = f"http://127.0.0.1:{port}/{site}/" if site else ""
                with open(ini, "w", newline="\r\n") as f:
                    f.write(f"[Launcher]\nLauncherUpdateUrl={url}\nAllowLoopbackHttp=1\n")
                result = os.path.join(work, "result.txt")
                urllib.request.urlopen(urllib.request.Request(f"http://127.0.0.1:{port}/__control/reset",
                                                              data=b"", method="POST")).read()
                started = time.monotonic()
                subprocess.run([WINE_RUN, launcher, "--test-check-launcher-update", windows_path(ini),
                                windows_path(result)], check=True, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
                elapsed = time.monotonic() - started
                with open(result) as f:
                    outcome = f.read().strip()
                if outcome != "result false":
                    raise SystemExit(f"{name}: unexpected outcome {outcome!r}")
                if round_ > 0:  # the first round warms caches
                    times[name].append(elapsed)
                log = json.loads(urllib.request.urlopen(f"http://127.0.0.1:{port}/__control/log.json").read())
                requests[name] = [request["line"] for request in log["requests"]]
        reference = statistics.median(times["no check (LauncherUpdateUrl empty)"])
        print(f"whole launcher runs under Wine, median of {rounds}:")
        for name, values in times.items():
            median = statistics.median(values)
            print(f"  {name:36} {median * 1000:7.0f} ms  ratio {median / reference:.3f}  "
                  f"requests: {requests[name] or 'none'}")
    finally:
        keeper.kill()
        keeper.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()

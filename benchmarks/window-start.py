#!/usr/bin/env python3
"""Benchmark (not a test) of the launcher window under Wine on an X server; run it through
scripts/bench-start.sh, which builds what it needs and runs it under admission-endpoint.sh
(the reference admission endpoint and its published client, whose variables it reads), with the
variables of the window test suite.

  start-up  the window's start-up run (from the process start to START in colour after the
            client manifest was fetched) with the launcher update check, against a site that
            publishes nothing and one that publishes the running build, against the same run
            with LauncherUpdateUrl empty; medians and their ratios. The launcher is stripped, as
            it ships.
  START     START on an unchanged, already verified client of --client-mib MiB: the time from
            the click to the started game's report (the fake game writes it first thing), the
            bytes the launcher process read from the client folder during one more START (strace,
            every thread) against the client's size, and the quick unchanged-client check alone
            (client_unchanged_bench, in one process) on the same installation.
"""

import argparse
import glob
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

ENV = os.environ
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "launch", "end_to_end"))
import start_window_tests as start  # noqa: E402
from start_window_tests import START_CENTRE, StartWindow, e2e  # noqa: E402
from update_end_to_end_tests import Installation, requested_paths, control, wait_until, windows_path  # noqa: E402

MIB = 1 << 20


def launcher_pid(executable):
    """The Linux process that runs executable under Wine (its first argument is the program)."""
    for entry in glob.glob("/proc/[0-9]*/cmdline"):
        try:
            with open(entry, "rb") as f:
                if f.read().split(b"\0")[0] == executable.encode():
                    return int(entry.split("/")[2])
        except OSError:
            continue
    raise SystemExit(f"no process runs {executable}")


class FileReads:
    """Counts the bytes the threads of a process read from files below a folder, with strace
    (-y names the file behind each descriptor)."""

    def __init__(self, pid, folder):
        self.folder = folder.rstrip("/") + "/"
        self.output = os.path.join(e2e.WORK, "strace.txt")
        self.tracer = subprocess.Popen(["strace", "-f", "-y", "-s", "0", "-e", "trace=read,pread64,readv,preadv",
                                        "-o", self.output, "-p", str(pid)], stderr=subprocess.DEVNULL)
        time.sleep(1)  # attached to every thread

    def stop(self):
        self.tracer.send_signal(signal.SIGINT)
        self.tracer.wait()
        total = 0
        with open(self.output, errors="replace") as trace:
            for line in trace:
                match = re.search(r"read\w*\(\d+<([^>]*)>.*\)\s+=\s+(\d+)", line)
                if match and match.group(1).startswith(self.folder):
                    total += int(match.group(2))
        return total


def publish_large_client(client_mib):
    """The published test client with one large data file more, made the site's current release
    (the endpoint signs for whatever is current)."""
    source = os.path.join(e2e.WORK, "large-client")
    shutil.rmtree(source, ignore_errors=True)
    shutil.copytree(ENV["ZELTO_TEST_CLIENT"], source)
    with open(os.path.join(source, "data", "large.bin"), "wb") as f:
        for _ in range(client_mib):
            f.write(os.urandom(MIB))
    subprocess.run([ENV["ZELTO_PUBLISH"], "release", "--client", source, "--version", "2.0", "--key",
                    ENV["ZELTO_SIGNING_KEY"], "--site", ENV["ZELTO_TEST_SITE"], "--quiet"], check=True,
                   stdout=subprocess.DEVNULL)
    return source


def folder_size(folder):
    return sum(os.path.getsize(os.path.join(root, name)) for root, _, files in os.walk(folder) for name in files)


def startup_run_seconds(installation, manifest_path):
    """Process start to the end of the start-up run: START in colour once the run has asked for
    the client manifest."""
    control("reset", {})
    began = time.monotonic()
    launcher = StartWindow(installation.ini)
    try:
        wait_until(lambda: manifest_path in requested_paths(), "the start-up run's manifest request", 120)
        wait_until(launcher.start_in_colour, "the start-up run to end", 120)
        client_site = manifest_path.split("/current/")[0] + "/"
        return time.monotonic() - began, [path for path in requested_paths() if not path.startswith(client_site)]
    finally:
        launcher.close()


def bench_startup(site_name, rounds):
    root = os.path.dirname(ENV["ZELTO_TEST_SITE"])
    shutil.rmtree(os.path.join(root, "zelto-launcher"), ignore_errors=True)
    subprocess.run([ENV["ZELTO_PUBLISH"], "launcher", "--exe", ENV["ZELTO_LAUNCHER"], "--build",
                    ENV["ZELTO_LAUNCHER_BUILD"], "--key", ENV["ZELTO_SIGNING_KEY"], "--site",
                    os.path.join(root, "zelto-launcher"), "--quiet"], check=True, stdout=subprocess.DEVNULL)
    variants = {"LauncherUpdateUrl empty": "", "nothing published (404)": e2e.site_url("nothing-published"),
                "same build published": e2e.site_url("zelto-launcher")}
    installations = {}
    for name, url in variants.items():
        installation = Installation(f"startup-{len(installations)}", e2e.site_url(site_name, "current"),
                                    e2e.site_url(site_name, "releases"), extra=f"LauncherUpdateUrl={url}")
        shutil.rmtree(installation.client)
        shutil.copytree(ENV["ZELTO_TEST_CLIENT"], installation.client)
        installations[name] = installation
    manifest_path = f"/{site_name}/current/manifest.txt"
    times = {name: [] for name in variants}
    requests = {}
    names = list(installations)
    for round_ in range(rounds + 1):  # the first round warms up and is not counted
        # Each round starts with another variant: the first run after a pause is the slowest.
        for name in names[round_ % len(names):] + names[:round_ % len(names)]:
            seconds, requests[name] = startup_run_seconds(installations[name], manifest_path)
            if round_:
                times[name].append(seconds)
    reference = statistics.median(times["LauncherUpdateUrl empty"])
    print("\nwindowed start-up run (process start to the run's end), median of", rounds)
    for name in variants:
        median = statistics.median(times[name])
        print(f"  {name:28} {median:6.2f} s  ratio {median / reference:5.2f}  launcher update "
              f"requests {requests[name]}")


def bench_start(site_name, client_mib, rounds):
    client = publish_large_client(client_mib)
    installation = Installation("start", e2e.site_url(site_name, "current"), e2e.site_url(site_name, "releases"))
    shutil.rmtree(installation.client)
    shutil.copytree(client, installation.client)
    reports = os.path.join(installation.folder, "reports")
    os.makedirs(reports)
    launcher = StartWindow(installation.ini, {"ZELTO_FAKE_GAME_REPORTS": windows_path(reports)})
    try:
        # The start-up run: a full verification, which leaves the stamps.
        launcher.wait_for_status(start.VERIFIED, timeout=600)
        pid = launcher_pid(ENV["ZELTO_LAUNCHER"])
        to_game, read = [], None
        # The timed rounds run untraced; one more round counts the bytes read from the client.
        for round_ in range(rounds + 1):
            reads = FileReads(pid, installation.client) if round_ == rounds else None
            before = set(os.listdir(reports))
            clicked = time.time()
            launcher.click(*START_CENTRE)
            wait_until(lambda: any(name.endswith(".txt") for name in set(os.listdir(reports)) - before),
                       "the game's report", 120)
            report = next(name for name in set(os.listdir(reports)) - before if name.endswith(".txt"))
            wait_until(launcher.minimised, "the window to minimise", 30)
            if reads:
                read = reads.stop()
            else:
                to_game.append(os.path.getmtime(os.path.join(reports, report)) - clicked)
            with open(os.path.join(reports, report[:-4] + ".close"), "wb"):
                pass
            launcher.restore()
            launcher.wait_for_status(start.CLOSED)
    finally:
        launcher.close()
    quick = subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_CLIENT_UNCHANGED_BENCH"],
                            windows_path(installation.client), e2e.site_url(site_name, "current")],
                           capture_output=True, text=True).stdout
    quick_seconds = float(quick.split("seconds")[1].split()[0])
    size = folder_size(installation.client)
    loader = sum(os.path.getsize(os.path.join(installation.client, name))
                 for name in ("QORH.exe", "d3d9.dll", "QorModules.dll"))
    median = statistics.median(to_game)
    print(f"\nSTART on an unchanged, verified client of {size / MIB:.1f} MiB, median of {rounds}")
    print(f"  click to the game's report        {median:6.3f} s")
    print(f"  quick unchanged-client check alone {quick_seconds:6.3f} s  ratio {median / quick_seconds:6.1f}")
    print(f"  bytes the launcher read from the client folder {read:,} (client {size:,}; game executable and loader "
          f"modules {loader:,}; ratio to the client {read / size:.4f})")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--client-mib", type=int, default=256)
    parser.add_argument("--only", choices=["start-up", "start"])
    args = parser.parse_args()
    site = ENV["ZELTO_TEST_SITE"]
    # The launcher as it ships: without the debug information of this build tree, which would
    # make the check's digest of the running launcher ten times dearer.
    shipped = os.path.join(e2e.WORK, "launcher", "ZeltoLauncher.exe")
    os.makedirs(os.path.dirname(shipped), exist_ok=True)
    subprocess.run(["x86_64-w64-mingw32-strip", "-o", shipped, ENV["ZELTO_LAUNCHER"]], check=True)
    ENV["ZELTO_LAUNCHER"] = shipped
    e2e.server = subprocess.Popen([sys.executable, ENV["ZELTO_FAULT_SERVER"], "--root", os.path.dirname(site)],
                                  stdout=subprocess.PIPE, text=True)
    e2e.server_port = int(e2e.server.stdout.readline().split()[1])
    keeper = subprocess.Popen([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_GAME_STAND_IN"]], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        if args.only in (None, "start-up"):
            bench_startup(os.path.basename(site), args.rounds)
        if args.only in (None, "start"):
            bench_start(os.path.basename(site), args.client_mib, args.rounds)
    finally:
        keeper.kill()
        e2e.server.terminate()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The update benchmarks, each against a reference measured in the same run:

1. verify   full verification of an unchanged installation (--update), on a mixed client of a
            few large and many medium files and on a client of many small files (median about
            8 KiB), against sha256sum and against CNG on one thread (hash_files_bench.exe), and
            against that spread over all cores, the ideal; also against the same program run on as
            many threads as there are cores, which shows how far the reference itself spreads
            over them; with the launcher's peak memory and, for the small files, the opens and
            path look-ups per file.
2. unchanged  isClientUnchanged on 100,000 small files against a Wine program that opens every
            file once for its attributes on one thread (file_floor_bench.exe), and against a
            walk that stats every file (find -printf).
3. repair   --update after 10% of the files of a format 2 release were damaged: bytes fetched
            against the bytes of the bundles holding changed files (must be equal), and time
            against curl downloading those bundles and dd cutting the files out of them.
4. install  a fresh install of the small-files client (format 2, bundles) against curl
            downloading every bundle plus a Wine program that creates and writes the same files
            once (file_floor_bench.exe), and against the same with each file flushed to disk;
            with the launcher's peak memory.

Run through scripts/bench-update.sh, which builds everything and serves SITE with nginx.
usage: update_benchmarks.py WORK SITE SITE_URL ACCESS_LOG [--verify-mib N] [--small-files N] [--unchanged-files N]
       [--repair-mib N] [--only verify|unchanged|repair|install] [--launcher EXE] [--unchanged-bench EXE]
--launcher and --unchanged-bench time a saved build of those programs (figures before a change).
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench-x64")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run")
LAUNCHER = os.path.join(BUILD, "ZeltoLauncher.exe")
HASH_BENCH = os.path.join(BUILD, "benchmarks", "hash_files_bench.exe")
UNCHANGED_BENCH = os.path.join(BUILD, "benchmarks", "client_unchanged_bench.exe")
FLOOR_BENCH = os.path.join(BUILD, "benchmarks", "file_floor_bench.exe")
STAND_IN = os.path.join(BUILD, "tests", "update", "zelto_game_stand_in.exe")
PUBLISH = os.path.join(ROOT, "build", "host", "zelto-publish")
KEY = os.path.join(ROOT, "tests", "keys", "release-signing.pem")
MiB = 1024 * 1024
RUNS = 3  # timings are medians of this many runs: a single run moves by 20% on a shared machine


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def timed(command, **kwargs):
    """Wall seconds and peak resident KiB of command (through /usr/bin/time). Its error output goes
    to a file, not a pipe: a Wine service started by the command keeps a pipe open long after."""
    with tempfile.TemporaryDirectory() as scratch:
        report = os.path.join(scratch, "time.txt")
        with open(os.path.join(scratch, "stderr.txt"), "w+") as errors:
            start = time.monotonic()
            completed = subprocess.run(["/usr/bin/time", "-o", report, "-f", "maxrss %M"] + command, stderr=errors,
                                       text=True, **kwargs)
            seconds = time.monotonic() - start
            errors.seek(0)
            if completed.returncode != 0:
                sys.exit(f"failed ({completed.returncode}): {' '.join(command)}\n{errors.read()}")
        with open(report) as figures:
            rss = int(re.findall(r"maxrss (\d+)", figures.read())[-1])
    return seconds, rss


def wine_output(command):
    """The standard output of a Wine program, read from a file for the reason given at timed()."""
    with tempfile.TemporaryFile("w+") as output:
        subprocess.run([WINE_RUN] + command, stdout=output, check=True)
        output.seek(0)
        return output.read()


def signed_format1_site(site, client, version):
    """manifest.txt (format 1) and manifest.sig for the files of client."""
    lines = [f"ZELTO\t1\t{version}\n"]
    for folder, _, names in sorted(os.walk(client)):
        for name in sorted(names):
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                digest = hashlib.file_digest(f, "sha256").hexdigest()
            lines.append(f"{digest}\t{os.path.getsize(path)}\t{os.path.relpath(path, client)}\n")
    manifest = "".join(lines).encode()
    write(os.path.join(site, "manifest.txt"), manifest)
    message = os.path.join(site, "signed-message.bin")
    write(message, b"ZELTO-MANIFEST-V1\n" + manifest)
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", KEY, "-out", os.path.join(site, "manifest.sig"),
                    message], check=True)
    os.remove(message)


def installation(work, name, base_url, install_directory="client"):
    folder = os.path.join(work, name)
    ini = os.path.join(folder, "launcher.ini")
    write(ini, f"[Launcher]\r\nInstallDirectory={install_directory}\r\nBaseUrl={base_url}\r\n"
               "AllowLoopbackHttp=1\r\n".encode())
    return folder, ini


# Where a player installs a game, not deep inside the build tree: every file's symlink check
# costs one attribute query per leading folder.
PLAYER_CLIENT = os.path.join(BUILD, "wineprefix", "drive_c", "Games", "QOR Zelto")
PLAYER_CLIENT_WINDOWS = "C:\\Games\\QOR Zelto"


def run_update(ini):
    seconds, rss = timed([WINE_RUN, LAUNCHER, "--config", windows_path(ini), "--update"],
                         stdout=subprocess.DEVNULL)
    log = os.path.join(os.path.dirname(ini), "launcher.log")
    if os.path.exists(log):
        sys.exit(f"the update failed: {open(log).read()}")
    return seconds, rss


def wineserver_pid():
    """The wineserver of the build tree's prefix (kept up by keep_wine_server_running)."""
    prefix = os.path.join(BUILD, "wineprefix")
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if not comm.read().startswith("wineserver"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as environ:
                if f"WINEPREFIX={prefix}".encode() in environ.read().split(b"\0"):
                    return int(pid)
        except OSError:
            continue
    sys.exit("no wineserver runs for the build tree's prefix")


def count_system_calls(ini, client_dir):
    """One more --update run under strace: the files the wineserver opened inside client_dir (every
    CreateFileW that reaches a file), and the path look-ups (stat family, opens) the launcher process
    made there itself (Wine resolves every name, and answers GetFileAttributesW, without the server)."""
    server_trace = os.path.join(os.path.dirname(ini), "wineserver.strace")
    launcher_trace = os.path.join(os.path.dirname(ini), "launcher.strace")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-e", "trace=openat", "-o", server_trace, "-p",
                               str(wineserver_pid())], stderr=subprocess.DEVNULL)
    time.sleep(1)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=stat,lstat,newfstatat,statx,access,faccessat,faccessat2,"
                    "readlink,readlinkat,openat", "-o", launcher_trace,
                    WINE_RUN, LAUNCHER, "--config", windows_path(ini), "--update"], stdout=subprocess.DEVNULL,
                   check=True)
    time.sleep(1)
    tracer.terminate()
    tracer.wait()
    # Wine names the files through the drive's link in dosdevices, not through drive_c.
    inside = f"/{os.path.basename(os.path.dirname(client_dir))}/{os.path.basename(client_dir)}/"

    def calls(trace):
        with open(trace, errors="replace") as lines:
            return sum(1 for line in lines if inside in line)
    return calls(server_trace), calls(launcher_trace)


def wine_startup_seconds():
    """A launcher run that ends at once (unknown argument, exit code 2): Wine's own start-up."""
    start = time.monotonic()
    subprocess.run([WINE_RUN, LAUNCHER, "--no-such-option"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def mixed_client(folder, total_bytes, rng):
    """A few thousand files: mostly small, some medium, a few large, about total_bytes in all."""
    shutil.rmtree(folder, ignore_errors=True)
    write(os.path.join(folder, "QORH.exe"), b"MZ benchmark game executable")
    written, index = 0, 0
    while written < total_bytes:
        kind = rng.random()
        if kind < 0.90:
            size = rng.randint(1024, 256 * 1024)
        elif kind < 0.99:
            size = rng.randint(1 * MiB, 16 * MiB)
        else:
            size = rng.randint(64 * MiB, 160 * MiB)
        size = min(size, total_bytes - written)
        write(os.path.join(folder, f"data{index % 40:02}", f"file{index:05}.bin"), os.urandom(size))
        written += size
        index += 1
    return index


def small_files_client(folder, count, rng):
    """count files of a source tree: median about 8 KiB, a few up to 1 MiB, in nested folders."""
    shutil.rmtree(folder, ignore_errors=True)
    write(os.path.join(folder, "QORH.exe"), b"MZ benchmark game executable")
    for index in range(count):
        size = min(int(rng.lognormvariate(9.0, 1.2)), MiB)  # e^9 bytes = 8 KiB
        write(os.path.join(folder, f"mod{index % 30:02}", f"part{index % 7}", f"file{index:05}.dat"),
              os.urandom(size))
    return count + 1


def client_files(client_dir):
    return sorted(os.path.join(d, n) for d, _, ns in os.walk(client_dir) for n in ns)


def cng_seconds_on(list_file, threads):
    output = wine_output([HASH_BENCH, windows_path(list_file), str(threads)])
    return float(re.search(r"seconds ([0-9.]+)", output).group(1))


def bench_verify(work, site, site_url, mib, small_files):
    for number, (name, make_client, amount) in enumerate(
            [("mixed", mixed_client, mib * MiB), ("small", small_files_client, small_files)], 1):
        if amount == 0:
            continue
        client_dir = PLAYER_CLIENT
        try:
            bench_verify_in(work, site, site_url, client_dir, name, make_client(client_dir, amount,
                                                                                random.Random(number)),
                            count_calls=name == "small")
        finally:
            shutil.rmtree(client_dir, ignore_errors=True)


def bench_verify_in(work, site, site_url, client_dir, name, count, count_calls):
    folder = os.path.join(work, f"verify-{name}")
    signed_format1_site(os.path.join(site, f"verify-{name}"), client_dir, name)
    files = client_files(client_dir)
    mib = sum(os.path.getsize(f) for f in files) / MiB
    list_file = os.path.join(folder, "files.txt")
    write(list_file, "".join(windows_path(f) + "\n" for f in files).encode())

    unix_list = os.path.join(folder, "unix-files.txt")
    write(unix_list, "".join(f + "\n" for f in files).encode())

    _, ini = installation(work, f"verify-{name}", f"{site_url}/verify-{name}/", PLAYER_CLIENT_WINDOWS)
    run_update(ini)  # the first run warms the page cache for every contender
    launcher_runs = [run_update(ini) for _ in range(RUNS)]
    launcher_seconds = statistics.median(seconds for seconds, _ in launcher_runs)
    launcher_rss = max(rss for _, rss in launcher_runs)
    sha256sum_seconds = statistics.median(
        timed(["sh", "-c", f"xargs -d '\\n' sha256sum < '{unix_list}'"], stdout=subprocess.DEVNULL)[0]
        for _ in range(RUNS))
    cng_seconds = statistics.median(cng_seconds_on(list_file, 1) for _ in range(RUNS))
    cores = os.cpu_count()
    cng_all_cores_seconds = statistics.median(cng_seconds_on(list_file, cores) for _ in range(RUNS))
    startup = wine_startup_seconds()
    ideal = cng_seconds / cores
    print(f"1{'ab'[name == 'small']}. verification of the {name} client, {count} files, {mib:.0f} MiB, unchanged,"
          f" in {PLAYER_CLIENT_WINDOWS}, through --update (medians of {RUNS} runs)")
    print(f"   launcher {launcher_seconds:.2f} s (Wine start-up alone {startup:.2f} s), peak memory {launcher_rss // 1024} MiB")
    print(f"   sha256sum {sha256sum_seconds:.2f} s; CNG on one thread {cng_seconds:.2f} s; ideal on {cores} cores {ideal:.2f} s")
    print(f"   ratio launcher / sha256sum        {launcher_seconds / sha256sum_seconds:.2f}")
    print(f"   ratio launcher / CNG one thread   {launcher_seconds / cng_seconds:.2f}")
    print(f"   ratio launcher / ideal            {launcher_seconds / ideal:.2f}   (target {'1.25' if name == 'mixed' else '2'})")
    print(f"   ratio (launcher - Wine start-up) / ideal  {(launcher_seconds - startup) / ideal:.2f}")
    print(f"   CNG on {cores} threads {cng_all_cores_seconds:.2f} s, {cng_seconds / cng_all_cores_seconds:.2f} times"
          f" as fast as on one; ratio launcher / CNG on {cores} threads  {launcher_seconds / cng_all_cores_seconds:.2f}")
    if count_calls:
        print_system_calls(ini, client_dir, count)


def print_system_calls(ini, client_dir, count):
    opens, lookups = count_system_calls(ini, client_dir)
    print(f"   per file (strace of one run): {opens / count:.2f} opens by the wineserver,"
          f" {lookups / count:.2f} path look-ups by the launcher process")


def bench_opens(work, site, site_url, small_files):
    """The system calls per file of the small-files verification alone, without its timings."""
    client_dir = PLAYER_CLIENT
    try:
        count = small_files_client(client_dir, small_files, random.Random(2))
        signed_format1_site(os.path.join(site, "opens"), client_dir, "opens")
        _, ini = installation(work, "opens", f"{site_url}/opens/", PLAYER_CLIENT_WINDOWS)
        run_update(ini)
        print(f"1c. system calls of verifying the small client, {count} files, unchanged, through --update")
        print_system_calls(ini, client_dir, count)
    finally:
        shutil.rmtree(client_dir, ignore_errors=True)


def bench_unchanged(work, site, site_url, count):
    client_dir = PLAYER_CLIENT
    shutil.rmtree(client_dir, ignore_errors=True)
    try:
        for i in range(count):
            write(os.path.join(client_dir, f"d{i % 200:03}", f"f{i:06}.txt"), b"small file %d\n" % i)
        write(os.path.join(client_dir, "QORH.exe"), b"MZ benchmark game executable")
        signed_format1_site(os.path.join(site, "unchanged"), client_dir, "unchanged")
        start = time.monotonic()
        subprocess.run(["find", client_dir, "-type", "f", "-printf", "%s %T@ %i %p\n"], stdout=subprocess.DEVNULL,
                       check=True)
        walk_seconds = time.monotonic() - start
        list_file = os.path.join(work, "unchanged-files.txt")
        write(list_file, "".join(windows_path(f) + "\n" for f in client_files(client_dir)).encode())
        floor_output = wine_output([FLOOR_BENCH, "attributes", windows_path(list_file)])
        floor_seconds = float(re.search(r"seconds ([0-9.]+)", floor_output).group(1))
        output = wine_output([UNCHANGED_BENCH, PLAYER_CLIENT_WINDOWS, f"{site_url}/unchanged/"])
    finally:
        shutil.rmtree(client_dir, ignore_errors=True)
    quick_seconds = float(re.search(r"^files .* seconds ([0-9.]+)", output, re.M).group(1))
    pass_seconds = float(re.search(r"one stamp pass ([0-9.]+)", output).group(1))
    print(f"2. isClientUnchanged on {count} small files in {PLAYER_CLIENT_WINDOWS} (the manifest, then one stamp pass; no content read)")
    print(f"   isClientUnchanged {quick_seconds:.2f} s (one stamp pass {pass_seconds:.2f} s); find -printf {walk_seconds:.2f} s;"
          f" one attribute open per file on one thread {floor_seconds:.2f} s")
    print(f"   ratio isClientUnchanged / attribute opens  {quick_seconds / floor_seconds:.2f}   (target 1)")
    print(f"   ratio isClientUnchanged / walk    {quick_seconds / walk_seconds:.2f}")


def parse_manifest(path):
    bundles, files = {}, {}
    with open(path, encoding="utf-8") as f:
        next(f)
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if fields[0] == "B":
                bundles[fields[3]] = int(fields[2])
            else:
                files[fields[3]] = (fields[4], int(fields[5]), int(fields[2]))
    return bundles, files


def bundle_bytes_served(access_log, start_offset):
    total = 0
    with open(access_log) as log:
        log.seek(start_offset)
        for line in log:
            match = re.search(r'"GET (\S+) [^"]*" (\d+) (\d+)', line)
            if match and "/bundles/" in match.group(1):
                total += int(match.group(3))
    return total


def bench_repair(work, site, site_url, mib, access_log):
    source = os.path.join(work, "repair", "source")
    count = mixed_client(source, mib * MiB, random.Random(3))
    release_site = os.path.join(site, "repair")
    shutil.rmtree(release_site, ignore_errors=True)
    subprocess.run([PUBLISH, "release", "--client", source, "--version", "repair", "--key", KEY, "--site",
                    release_site, "--layout", "flat", "--format", "2", "--bundle-size", "4M"], check=True,
                   stdout=subprocess.DEVNULL)
    folder, ini = installation(work, "repair", f"{site_url}/repair/")
    client = os.path.join(folder, "client")
    shutil.copytree(source, client)
    bundles, files = parse_manifest(os.path.join(release_site, "manifest.txt"))
    damaged = sorted(files)[::10]
    for path in damaged:
        with open(os.path.join(client, path), "r+b") as f:
            f.write(b"damaged!")
    needed = sorted({files[path][0] for path in damaged})
    needed_bytes = sum(bundles[name] for name in needed)

    log_offset = os.path.getsize(access_log)
    launcher_seconds, _ = run_update(ini)
    fetched = bundle_bytes_served(access_log, log_offset)

    reference = os.path.join(work, "repair", "reference")
    shutil.rmtree(reference, ignore_errors=True)
    os.makedirs(reference)
    start = time.monotonic()
    for index, name in enumerate(needed):
        bundle_file = os.path.join(reference, f"bundle{index}")
        subprocess.run(["curl", "-sf", "-o", bundle_file, f"{site_url}/repair/bundles/{name}"], check=True)
        for path in damaged:
            bundle, offset, size = files[path]
            if bundle == name:
                subprocess.run(["dd", f"if={bundle_file}", f"of={os.path.join(reference, 'cut')}", "bs=128K",
                                "iflag=skip_bytes,count_bytes", f"skip={offset}", f"count={size}", "status=none"],
                               check=True)
    reference_seconds = time.monotonic() - start
    print(f"3. repair of {len(damaged)} of {len(files)} files ({mib} MiB, format 2, {len(bundles)} bundles of ~4 MiB)")
    print(f"   bytes fetched {fetched}; bytes of the {len(needed)} bundles holding changed files {needed_bytes}"
          f" -> {'equal' if fetched == needed_bytes else 'DIFFERENT'}")
    print(f"   launcher {launcher_seconds:.2f} s (verification, download, cutting, install, final check);"
          f" curl + dd {reference_seconds:.2f} s")
    print(f"   ratio launcher / (curl + dd)      {launcher_seconds / reference_seconds:.2f}")


def bench_install(work, site, site_url, count):
    source = os.path.join(work, "install", "source")
    files_count = small_files_client(source, count, random.Random(4))
    release_site = os.path.join(site, "install")
    shutil.rmtree(release_site, ignore_errors=True)
    subprocess.run([PUBLISH, "release", "--client", source, "--version", "install", "--key", KEY, "--site",
                    release_site, "--layout", "flat", "--format", "2", "--bundle-size", "16M"], check=True,
                   stdout=subprocess.DEVNULL)
    bundles, files = parse_manifest(os.path.join(release_site, "manifest.txt"))
    folder, ini = installation(work, "install", f"{site_url}/install/")
    client = os.path.join(folder, "client")

    def fresh_install():
        shutil.rmtree(client, ignore_errors=True)
        return run_update(ini)

    fresh_install()  # warms the page cache and the server
    runs = [fresh_install() for _ in range(RUNS)]
    launcher_seconds = statistics.median(seconds for seconds, _ in runs)
    launcher_rss = max(rss for _, rss in runs)

    downloads = os.path.join(work, "install", "downloads")
    os.makedirs(downloads, exist_ok=True)

    def download_seconds():
        start = time.monotonic()
        for index, name in enumerate(sorted(bundles)):
            subprocess.run(["curl", "-sf", "-o", os.path.join(downloads, f"bundle{index}"),
                            f"{site_url}/install/bundles/{name}"], check=True)
        return time.monotonic() - start

    written = os.path.join(work, "install", "written")
    list_file = os.path.join(work, "install", "write-list.txt")
    write(list_file, "".join(f"{size}\t{windows_path(os.path.join(written, path))}\n"
                             for path, (_, _, size) in sorted(files.items())).encode())

    def write_seconds(mode):
        shutil.rmtree(written, ignore_errors=True)
        output = wine_output([FLOOR_BENCH, mode, windows_path(list_file)])
        return float(re.search(r"seconds ([0-9.]+)", output).group(1))

    curl_seconds = statistics.median(download_seconds() for _ in range(RUNS))
    floor_seconds = statistics.median(write_seconds("write") for _ in range(RUNS))
    flushed_seconds = statistics.median(write_seconds("write-flushed") for _ in range(RUNS))
    shutil.rmtree(written, ignore_errors=True)
    mib = sum(size for _, _, size in files.values()) / MiB
    print(f"4. fresh install of the small-files client, {files_count} files, {mib:.0f} MiB, format 2, {len(bundles)} bundles"
          f" (medians of {RUNS} runs)")
    print(f"   launcher {launcher_seconds:.2f} s, peak memory {launcher_rss // 1024} MiB; curl of every bundle"
          f" {curl_seconds:.2f} s; creating and writing every file once on one thread {floor_seconds:.2f} s")
    print(f"   ratio launcher / (download + write)  {launcher_seconds / (curl_seconds + floor_seconds):.2f}   (target 3)")
    print(f"   the same with every file also flushed to disk {flushed_seconds:.2f} s;"
          f" ratio launcher / (download + flushed write)  {launcher_seconds / (curl_seconds + flushed_seconds):.2f}"
          "   (target 1.25)")


def keep_wine_server_running():
    """A cold Wine server costs seconds per program start: an idle Windows process keeps it up
    for the whole run. Returns that process."""
    return subprocess.Popen([WINE_RUN, STAND_IN], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("site")
    parser.add_argument("site_url")
    parser.add_argument("access_log")
    parser.add_argument("--verify-mib", type=int, default=2048)
    parser.add_argument("--small-files", type=int, default=8000)
    parser.add_argument("--unchanged-files", type=int, default=100_000)
    parser.add_argument("--repair-mib", type=int, default=256)
    parser.add_argument("--only", action="append", choices=["verify", "opens", "unchanged", "repair", "install"],
                        help="run just this benchmark (may be repeated; opens: only the system calls per file"
                             " of verification); verify, unchanged, repair and install by default")
    parser.add_argument("--launcher", help="the launcher to time instead of the build's own")
    parser.add_argument("--unchanged-bench", help="client_unchanged_bench.exe to time instead of the build's own")
    args = parser.parse_args()
    chosen = set(args.only or ["verify", "unchanged", "repair", "install"])
    global LAUNCHER, UNCHANGED_BENCH
    LAUNCHER = os.path.abspath(args.launcher or LAUNCHER)
    UNCHANGED_BENCH = os.path.abspath(args.unchanged_bench or UNCHANGED_BENCH)
    os.environ["ZELTO_BUILD_DIR"] = BUILD  # a saved build runs in this tree's Wine prefix too
    keeper = keep_wine_server_running()
    try:
        if "verify" in chosen:
            bench_verify(args.work, args.site, args.site_url, args.verify_mib, args.small_files)
        if "opens" in chosen and "verify" not in chosen:
            bench_opens(args.work, args.site, args.site_url, args.small_files)
        if "install" in chosen:
            bench_install(args.work, args.site, args.site_url, args.small_files)
        if "unchanged" in chosen:
            bench_unchanged(args.work, args.site, args.site_url, args.unchanged_files)
        if "repair" in chosen:
            bench_repair(args.work, args.site, args.site_url, args.repair_mib, args.access_log)
    finally:
        keeper.kill()
        keeper.wait()


if __name__ == "__main__":
    main()

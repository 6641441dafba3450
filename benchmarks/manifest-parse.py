#!/usr/bin/env python3
"""Manifest parse benchmark: times parseManifest on a generated format-2 manifest (1,200,000
files in 20,000 bundles) and a format-1 manifest of the same files, natively and under Wine,
and prints them next to `LC_ALL=C sort -f -u` on the same paths (case-insensitive duplicate
detection by the standard tool), measured in the same run.

    python3 benchmarks/manifest-parse.py [--files N] [--bundles N]

Figures: parse time (ms) and its ratio to the sort's time, both as elapsed time and as
processor time (user + system; steadier on a busy machine, though the sort may use two
threads); peak memory of the process and its ratio to the manifest's size (the manifest's own
copy in memory included).
"""
import argparse
import os
import random
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
HOST_BUILD = ROOT / "build" / "bench-host"
WINDOWS_BUILD = ROOT / "build" / "windows-x64"
DATA = ROOT / "build" / "bench-data"


def run(command, **kwargs):
    subprocess.run(command, check=True, cwd=ROOT, **kwargs)


def build():
    quiet = {"stdout": subprocess.DEVNULL}
    run(["cmake", "-S", ".", "-B", str(HOST_BUILD), "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
         "-DCMAKE_CXX_COMPILER=g++", "-DCMAKE_C_COMPILER=gcc", "-DZELTO_SANITIZE=OFF"], **quiet)
    run(["cmake", "--build", str(HOST_BUILD), "--target", "manifest_parse_bench", "-j2"], **quiet)
    run(["cmake", "--preset", "windows-x64"], **quiet)
    run(["cmake", "--build", "--preset", "windows-x64", "--target", "manifest_parse_bench", "-j2"], **quiet)


def generate(file_count, bundle_count):
    """Writes format2.txt, format1.txt and paths.txt below DATA."""
    DATA.mkdir(parents=True, exist_ok=True)
    rng = random.Random(20240615)
    areas = ["Maps", "Models", "Textures", "Sounds", "Effects", "Interface", "Scripts", "Fonts"]
    kinds = ["hi", "lo", "common", "lod0", "lod1"]
    extensions = ["bin", "dds", "ogg", "dat", "mdl", "txt"]
    per_bundle = file_count // bundle_count
    format2, format1, paths = ["ZELTO\t2\tbench-1\n"], ["ZELTO\t1\tbench-1\n"], []
    index = 0
    for b in range(bundle_count):
        name = f"bundles/{b // 1000:02d}/pack-{b:05d}.zpk"
        members = per_bundle if b < bundle_count - 1 else file_count - index
        offset = 0
        records = []
        for _ in range(members):
            path = (f"Data/{areas[index % len(areas)]}/{(index // 64) % 1000:03d}/"
                    f"{kinds[index % len(kinds)]}/Asset_{index:07d}.{extensions[index % len(extensions)]}")
            size = rng.randrange(0, 262144)
            digest = f"{rng.getrandbits(256):064x}"
            records.append(f"F\t{digest}\t{size}\t{path}\t{name}\t{offset}\n")
            format1.append(f"{digest}\t{size}\t{path}\n")
            paths.append(path + "\n")
            offset += size
            index += 1
        format2.append(f"B\t{rng.getrandbits(256):064x}\t{offset}\t{name}\n")
        format2.extend(records)
    for name, lines in (("format2.txt", format2), ("format1.txt", format1), ("paths.txt", paths)):
        (DATA / name).write_text("".join(lines), encoding="utf-8", newline="\n")


def measure(command):
    """Runs a command; returns (wall ms, processor ms, peak resident bytes, stdout)."""
    start = time.perf_counter()
    process = subprocess.Popen(command, cwd=ROOT, stdout=subprocess.PIPE)
    output = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(map(str, command))}")
    return elapsed * 1000, (usage.ru_utime + usage.ru_stime) * 1000, usage.ru_maxrss * 1024, output.decode()


def parse_run(command):
    wall, processor, peak, files, bundles = measure(command)[3].split()
    return float(wall), float(processor), int(peak), int(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=1_200_000)
    parser.add_argument("--bundles", type=int, default=20_000)
    parser.add_argument("--generate-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.generate_only:
        generate(args.files, args.bundles)
        return

    build()
    # A separate process, so that the generator's memory does not count in the measured
    # children's peaks (a child inherits its parent's peak until exec).
    run([sys.executable, __file__, "--generate-only", "--files", str(args.files), "--bundles", str(args.bundles)])
    files = {name: DATA / name for name in ("format2.txt", "format1.txt", "paths.txt")}
    wine_run = [str(ROOT / "scripts" / "wine-run"), str(WINDOWS_BUILD / "benchmarks" / "manifest_parse_bench.exe")]
    host = [str(HOST_BUILD / "benchmarks" / "manifest_parse_bench")]

    sort_ms, sort_cpu, sort_peak, _ = measure(["env", "LC_ALL=C", "sort", "-f", "-u", str(files["paths.txt"]),
                                               "-o", "/dev/null"])
    print(f"{args.files} files in {args.bundles} bundles; reference `LC_ALL=C sort -f -u` on the "
          f"{files['paths.txt'].stat().st_size / 2**20:.1f} MiB of paths: {sort_ms:.0f} ms elapsed, "
          f"{sort_cpu:.0f} ms processor, peak {sort_peak / 2**20:.0f} MiB")
    print(f"{'run':<22}{'manifest MiB':>13}{'parse ms':>10}{'x sort':>8}{'cpu ms':>9}{'x sort':>8}"
          f"{'peak MiB':>10}{'x manifest':>12}")
    for label, command in (("host", host), ("wine", wine_run)):
        for manifest in ("format2.txt", "format1.txt"):
            size = files[manifest].stat().st_size
            target = files[manifest] if label == "host" else "Z:" + str(files[manifest]).replace("/", "\\")
            wall, processor, peak, file_count = parse_run(command + [str(target)])
            if file_count != args.files:
                sys.exit(f"{label} {manifest}: parsed {file_count} files, expected {args.files}")
            print(f"{label + ' ' + manifest:<22}{size / 2**20:>13.1f}{wall:>10.0f}{wall / sort_ms:>8.2f}"
                  f"{processor:>9.0f}{processor / sort_cpu:>8.2f}{peak / 2**20:>10.0f}{peak / size:>12.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Partial updates of a large chunked archive, measured in one run (scripts/bench-partial-update.sh).

Three releases of an archive of --mib MiB (1 GiB by default) on a format-3 site served by nginx
on loopback: 1.1 changes 1% of it in 20 places, 1.2 inserts 10 MiB in its middle. For a player
of 1.0 updating to 1.1, of 1.1 updating to 1.2, and of 1.0 updating to 1.2 (two releases
behind), it prints:

- bytes fetched / bytes changed: the pack bytes in nginx's log against the bytes the release
  changed;
- update time / (read old + write new + fetch changed): the launcher's whole run (check, the
  assembly, the install and the final verification) against the least any partial update must
  do, timed in the same run: reading the old archive, writing the new one durably, and fetching
  the same ranges with curl from the same nginx; and, for scale, one SHA-256 pass of the
  platform's CNG over the new archive (the run must prove the new file at least once).

Then, for an archive of --memory-mib MiB that zelto-publish publishes in format 2 and in format 3,
the launcher's peak memory (its process's peak resident set, Wine's own share included) while it
updates a player of 1.0 to 1.1 (1% changed in 20 places). The default, 2000 MiB, stays below
2 GiB because Wine's WinHTTP ends every response of 2 GiB or more one byte short (it reads a
Content-Length of 2,147,483,648 as 2,147,483,647), so format 2 cannot deliver such a bundle
under Wine; format 3 fetches ranges of at most 32 MiB and is not affected.

usage: partial_update_bench.py WORK --launcher EXE --chunk-cuts EXE --stand-in EXE --wine-run SCRIPT
                               --key PEM --build-dir DIR --publish EXE --hash-bench EXE
                               [--mib N] [--memory-mib N]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time

MiB = 1024 * 1024


def arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("work")
    for name in ("launcher", "chunk-cuts", "stand-in", "wine-run", "key", "build-dir", "publish", "hash-bench"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--mib", type=int, default=1024)
    parser.add_argument("--memory-mib", type=int, default=2000)
    return parser.parse_args()


ARGS = arguments()
os.environ.update({"ZELTO_E2E_WORK": ARGS.work, "ZELTO_SIGNING_KEY": ARGS.key, "ZELTO_BUILD_DIR": ARGS.build_dir,
                   "ZELTO_WINE_RUN": ARGS.wine_run, "ZELTO_CHUNK_CUTS": ARGS.chunk_cuts,
                   "ZELTO_LAUNCHER": ARGS.launcher, "ZELTO_GAME_STAND_IN": ARGS.stand_in,
                   "ZELTO_PUBLISH": ARGS.publish})
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "update", "end_to_end"))
import chunked_update_tests as e2e  # noqa: E402


def timed(action):
    start = time.monotonic()
    action()
    return time.monotonic() - start


def read_through(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(MiB):
            pass


def write_durably(path, content):
    with open(path, "wb") as f:
        f.write(content)
        f.flush()
        os.fsync(f.fileno())


def fetch_like(nginx, requests):
    """curl fetches the same objects and ranges from the same server."""
    for path, range_, _, _ in requests:
        command = ["curl", "-sS", "-o", "/dev/null", f"http://127.0.0.1:{nginx.port}{path}"]
        if range_ != "-":
            command[3:3] = ["-r", range_[len("bytes="):]]
        subprocess.run(command, check=True)


def random_bytes(rng, size):
    """randbytes of size bytes, made in pieces: one call takes at most 256 MiB."""
    return b"".join(rng.randbytes(min(64 * MiB, size - start)) for start in range(0, size, 64 * MiB))


def measure(name, nginx, site, old, new, changed):
    installation = e2e.Installation("bench-" + name, nginx.port, site)
    installation.install(old)
    mark = nginx.log_size()
    run = timed(lambda: installation.run())
    if e2e.snapshot(installation.client) != e2e.snapshot_of(new):
        raise SystemExit(f"{name}: the updated client differs from the release")
    traffic = e2e.Traffic(nginx.requests_since(mark))

    old_archive = os.path.join(installation.folder, "old-archive.bin")
    e2e.write_file(old_archive, old[e2e.ARCHIVE])
    read_old = timed(lambda: read_through(old_archive))
    write_new = timed(lambda: write_durably(os.path.join(installation.folder, "new-archive.bin"), new[e2e.ARCHIVE]))
    fetch = timed(lambda: fetch_like(nginx, traffic.packs))
    floor = read_old + write_new + fetch
    hashing = cng_hash_seconds(os.path.join(installation.folder, "new-archive.bin"))
    print(f"{name}: fetched {traffic.pack_bytes} pack bytes in {len(traffic.packs)} requests for {changed} bytes "
          f"changed: {traffic.pack_bytes / changed:.2f}x; update {run:.1f} s against read old {read_old:.1f} s "
          f"+ write new {write_new:.1f} s + fetch changed {fetch:.1f} s = {floor:.1f} s: {run / floor:.2f}x "
          f"(one CNG SHA-256 pass over the new archive here: {hashing:.1f} s)", flush=True)


def cng_hash_seconds(path):
    """Seconds the platform's SHA-256 (CNG, one thread) takes over the file, after one warm-up."""
    listing = path + ".list"
    e2e.write_file(listing, (e2e.windows_path(path) + "\n").encode())
    for _ in range(2):
        output = subprocess.run([ARGS.wine_run, ARGS.hash_bench, e2e.windows_path(listing)], check=True,
                                stdout=subprocess.PIPE, text=True).stdout.split()
    return float(output[output.index("seconds") + 1])


def write_archive(path, size, seed):
    """size pseudo-random bytes written in pieces, so that a 2 GiB archive never sits in memory."""
    rng = random.Random(seed)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for start in range(0, size, 64 * MiB):
            f.write(rng.randbytes(min(64 * MiB, size - start)))


def edit_in_place(path, size, seed):
    """1% of the archive replaced in 20 places, as release 1.1 of the time figures does."""
    rng = random.Random(seed)
    piece = size // 100 // 20
    with open(path, "r+b") as f:
        for i in range(20):
            f.seek(i * (size // 20) + size // 40)
            f.write(rng.randbytes(piece))


def peak_memory_kib(installation):
    """The peak resident set (VmHWM) of the launcher's --update run, Wine's own share included.
    wine-run ends by becoming the Wine process that runs the launcher, whose high-water mark is
    read until it ends. (The resource usage that waiting returns would not do: it also counts the
    moments between fork and exec, when the child still shares this large Python process.)"""
    process = installation.start()
    peak = 0
    while process.poll() is None:
        try:
            with open(f"/proc/{process.pid}/status") as status:
                peak = max([peak] + [int(line.split()[1]) for line in status if line.startswith("VmHWM:")])
        except OSError:
            pass
        time.sleep(0.05)
    if process.returncode != 0:
        raise SystemExit(f"the update failed: {installation.log().decode('utf-8', 'replace').strip()}")
    return peak


def measure_memory(nginx, mib):
    """Peak memory of an update of a large archive (1% changed) published in format 2 and in format 3."""
    size = mib * MiB
    source = os.path.join(ARGS.work, "memory-client")
    small = {name: content for name, content in e2e.client_files(b"", 1).items() if name != e2e.ARCHIVE}
    for name, content in small.items():
        e2e.write_file(os.path.join(source, name), content)
    archive = os.path.join(source, e2e.ARCHIVE)
    peaks = {}
    for format_ in (2, 3):
        write_archive(archive, size, 11)
        site = e2e.ChunkedSite(f"memory-format-{format_}")
        e2e.publish(source, site.folder, "1.0", "releases", format_)
        installation = e2e.Installation(f"memory-format-{format_}", nginx.port, site, releases=True)
        shutil.copytree(source, installation.client, dirs_exist_ok=True)
        edit_in_place(archive, size, 12)
        e2e.publish(source, site.folder, "1.1", "releases", format_)
        peaks[format_] = peak_memory_kib(installation)
        if e2e.snapshot(installation.client) != e2e.snapshot(source):
            raise SystemExit(f"format {format_}: the updated client differs from the release")
        shutil.rmtree(installation.folder)
        shutil.rmtree(site.folder)
    shutil.rmtree(source)
    print(f"peak memory of the launcher updating a {mib} MiB archive (1% changed): format 2 {peaks[2] / 1024:.1f} MiB, "
          f"format 3 {peaks[3] / 1024:.1f} MiB: {peaks[3] / peaks[2]:.2f}x", flush=True)


def main():
    os.makedirs(e2e.SITES, exist_ok=True)
    keeper = subprocess.Popen([ARGS.wine_run, ARGS.stand_in], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    nginx = e2e.Nginx()
    try:
        size = ARGS.mib * MiB
        rng = random.Random(5)
        base = random_bytes(rng, size)
        piece = size // 100 // 20
        edits = [i * (size // 20) + size // 40 for i in range(20)]
        v11 = bytearray(base)
        for at in edits:
            v11[at:at + piece] = rng.randbytes(piece)
        v12 = bytearray(v11)
        v12[size // 2:size // 2] = rng.randbytes(10 * MiB)
        releases = [e2e.client_files(bytes(content), 1) for content in (base, v11, v12)]
        del base, v11, v12

        site = e2e.ChunkedSite("bench")
        for version, files in zip(("1.0", "1.1", "1.2"), releases):
            site.publish(version, files)
            if version == "1.1":
                measure("one release behind, 1% changed in 20 places", nginx, site, releases[0], releases[1],
                        20 * piece)
        measure("one release behind, 10 MiB inserted in the middle", nginx, site, releases[1], releases[2], 10 * MiB)
        measure("two releases behind", nginx, site, releases[0], releases[2], 20 * piece + 10 * MiB)
        del releases
        shutil.rmtree(site.folder)
        measure_memory(nginx, ARGS.memory_mib)
    finally:
        nginx.stop()
        keeper.kill()
        keeper.wait()


if __name__ == "__main__":
    main()

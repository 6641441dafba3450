#!/usr/bin/env python3
"""End-to-end tests of chunked files (manifest format 3): the built ZeltoLauncher.exe --config INI
--update under Wine against format-3 sites served on loopback by nginx, which answers byte ranges
as a static server or CDN does. Its access log tells what each run fetched: every request with
its Range header, status and body bytes.

The sites are made here as the publisher lays them out: small files in a transport bundle, each
large file cut by the launcher's own chunker (chunk_cuts.exe), the new chunks of each release in
one immutable pack, a chunk list per file, a manifest signed with the test key.

One site is published by zelto-publish release --format 3 instead, in the releases layout, for
the launcher and the operators' tool to meet on the same objects.

Environment (set by CTest): ZELTO_LAUNCHER, ZELTO_CHUNK_CUTS, ZELTO_GAME_STAND_IN, ZELTO_WINE_RUN,
ZELTO_PUBLISH, ZELTO_SOURCE_DIR, ZELTO_SIGNING_KEY, ZELTO_BUILD_DIR, ZELTO_E2E_WORK (a scratch
folder).
"""

import glob
import os
import random
import shutil
import socket
import subprocess
import sys
import unittest

# The file helpers, the updater cache's location and the manifest signature of the update suite.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from update_end_to_end_tests import (KILLED_BY_FAULT_POINT, cache_folder_for, ensure_publish_tool, publish,  # noqa: E402
                                     read_file, sha256, sign, start_for_class, start_headless_update, wait_until,
                                     windows_path, write_file)

ENV = os.environ
WORK = os.path.abspath(ENV["ZELTO_E2E_WORK"])
SITES = os.path.join(WORK, "sites")
SIGNING_KEY = ENV["ZELTO_SIGNING_KEY"]
GAME = "QORH.exe"
ARCHIVE = "data/archive.pak"
PACKAGE_FAILED = "Transport package failed SHA-256 verification."
MiB = 1024 * 1024
# A second server for the kill test: slow enough that a run is still assembling when it is killed.
SLOW_RATE = "1m"


def snapshot(folder):
    """Every file below folder: relative path -> content digest."""
    result = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            result[os.path.relpath(path, folder)] = sha256(read_file(path))
    return result


def chunk_ends(content):
    """Where the launcher's chunker cuts content."""
    path = os.path.join(WORK, "to-cut.bin")
    write_file(path, content)
    output = subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_CHUNK_CUTS"], windows_path(path)],
                            check=True, stdout=subprocess.PIPE, text=True).stdout
    return [int(line) for line in output.split()]


class ChunkedSite:
    """A flat format-3 site: manifest.txt and manifest.sig, bundles/ and the chunk store packs/."""

    def __init__(self, name):
        self.name = name
        self.folder = os.path.join(SITES, name)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.index = {}  # chunk digest -> (pack digest, offset)
        self.pack_sizes = {}

    def packs_folder(self):
        return os.path.join(self.folder, "packs")

    def publish(self, version, files, chunked=(ARCHIVE,)):
        pack, fresh = bytearray(), {}
        records, small = [], {path: content for path, content in files.items() if path not in chunked}
        lists = {}
        for path in chunked:
            content, start, listed = files[path], 0, []
            for end in chunk_ends(content):
                chunk = content[start:end]
                digest = sha256(chunk)
                if digest in self.index:
                    listed.append((digest, len(chunk)) + self.index[digest])
                else:
                    if digest not in fresh:
                        fresh[digest] = len(pack)
                        pack += chunk
                    listed.append((digest, len(chunk), None, fresh[digest]))
                start = end
            lists[path] = listed
        pack_digest = sha256(bytes(pack))
        if pack:
            write_file(os.path.join(self.packs_folder(), pack_digest + ".pack"), bytes(pack))
            self.pack_sizes[pack_digest] = len(pack)
            for digest, offset in fresh.items():
                self.index[digest] = (pack_digest, offset)
        for path, listed in lists.items():
            packs, lines = [], []
            for digest, size, in_pack, offset in listed:
                in_pack = in_pack or pack_digest
                if in_pack not in packs:
                    packs.append(in_pack)
                lines.append(f"C\t{digest}\t{size}\t{packs.index(in_pack)}\t{offset}")
            text = "\n".join(["ZELTO-CHUNKS\t1"] + [f"P\t{p}\t{self.pack_sizes[p]}" for p in packs] + lines) + "\n"
            data = text.encode()
            write_file(os.path.join(self.packs_folder(), sha256(data) + ".chunks"), data)
            records.append(f"L\t{sha256(files[path])}\t{len(files[path])}\t{path}\t{sha256(data)}\t{len(data)}")

        bundle_name = f"{version}-small"
        bundle, offset = b"", 0
        for path, content in small.items():
            records.append(f"F\t{sha256(content)}\t{len(content)}\t{path}\t{bundle_name}\t{offset}")
            bundle += content
            offset += len(content)
        write_file(os.path.join(self.folder, "bundles", bundle_name), bundle)
        records.insert(0, f"B\t{sha256(bundle)}\t{len(bundle)}\t{bundle_name}")
        manifest = ("\n".join([f"ZELTO\t3\t{version}"] + records) + "\n").encode()
        write_file(os.path.join(self.folder, "manifest.txt"), manifest)
        write_file(os.path.join(self.folder, "manifest.sig"), sign(manifest))

    def pack_paths(self):
        return sorted(glob.glob(os.path.join(self.packs_folder(), "*.pack")))


class Nginx:
    """Debian's nginx on two free loopback ports serving SITES: one at full speed, one at
    SLOW_RATE per request. The access log has one line per request: request, Range, status,
    body bytes."""

    def __init__(self):
        self.folder = os.path.join(WORK, "nginx")
        os.makedirs(self.folder, exist_ok=True)
        self.log_path = os.path.join(self.folder, "access.log")
        self.port, self.slow_port = free_port(), free_port()
        configuration = f"""
daemon off;
master_process off;
worker_processes 1;
pid {self.folder}/nginx.pid;
error_log {self.folder}/error.log;
events {{ worker_connections 256; }}
http {{
    log_format ranges '$request|$http_range|$status|$body_bytes_sent';
    access_log {self.log_path} ranges;
    client_body_temp_path {self.folder}/client-body;
    proxy_temp_path {self.folder}/proxy;
    fastcgi_temp_path {self.folder}/fastcgi;
    uwsgi_temp_path {self.folder}/uwsgi;
    scgi_temp_path {self.folder}/scgi;
    default_type application/octet-stream;
    server {{ listen 127.0.0.1:{self.port}; root {SITES}; }}
    server {{ listen 127.0.0.1:{self.slow_port}; root {SITES}; limit_rate {SLOW_RATE}; }}
}}
"""
        write_file(os.path.join(self.folder, "nginx.conf"), configuration.encode())
        self.process = subprocess.Popen(["nginx", "-p", self.folder, "-c", os.path.join(self.folder, "nginx.conf")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: port_open(self.port) and port_open(self.slow_port), "nginx to listen")

    def stop(self):
        self.process.terminate()
        self.process.wait()

    def log_size(self):
        return os.path.getsize(self.log_path) if os.path.exists(self.log_path) else 0

    def requests_since(self, mark):
        """(path, range, status, bytes) of every request logged after mark, once nginx wrote them."""
        with open(self.log_path, "rb") as log:
            log.seek(mark)
            lines = log.read().decode().splitlines()
        result = []
        for line in lines:
            request, range_, status, sent = line.rsplit("|", 3)
            result.append((request.split(" ")[1], range_, int(status), int(sent)))
        return result


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", port)) == 0


class Traffic:
    def __init__(self, requests):
        self.requests = requests
        self.packs = [r for r in requests if r[0].endswith(".pack")]
        self.pack_bytes = sum(r[3] for r in self.packs)
        self.all_bytes = sum(r[3] for r in requests)


class Installation:
    """A client folder with its launcher.ini beside it; its updater cache starts empty."""

    def __init__(self, name, port, site, releases=False, env=ENV):
        self.env = env
        self.folder = os.path.join(WORK, "clients", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.client = os.path.join(self.folder, "client")
        os.makedirs(self.client)
        self.windows_client = windows_path(self.client)
        stale_cache = self.cache_folder()
        if stale_cache:
            shutil.rmtree(stale_cache)
        self.ini = os.path.join(self.folder, "launcher.ini")
        self.releases = releases
        self.use(port, site)

    def use(self, port, site):
        """The site's flat folder, or its current/ and releases/ folders."""
        url = f"http://127.0.0.1:{port}/{site.name}/"
        lines = ["[Launcher]", "InstallDirectory=client", "AllowLoopbackHttp=1"]
        lines += [f"BaseUrl={url}current/", f"ReleaseBaseUrl={url}releases/"] if self.releases else [f"BaseUrl={url}"]
        write_file(self.ini, ("\r\n".join(lines) + "\r\n").encode())

    def cache_folder(self):
        return cache_folder_for(self.windows_client)

    def install(self, files):
        shutil.rmtree(self.client)
        for name, content in files.items():
            write_file(os.path.join(self.client, name), content)

    def start(self, kill_after_commits=None):
        self.log_before = self.log()
        return start_headless_update(self.ini, self.env, kill_after_commits)

    def run(self, kill_after_commits=None):
        process = self.start(kill_after_commits)
        code = process.wait(timeout=300)
        return code, self.log()[len(self.log_before):].decode("utf-8", "replace").strip()

    def log(self):
        path = os.path.join(self.folder, "launcher.log")
        return read_file(path) if os.path.exists(path) else b""


def with_edits(content, seed, edits=(), insert_at=None, insert_size=0):
    """content with 100 bytes replaced at each offset of edits and insert_size random bytes
    inserted at insert_at."""
    rng = random.Random(seed)
    changed = bytearray(content)
    for at in edits:
        changed[at:at + 100] = rng.randbytes(100)
    if insert_at is not None:
        changed[insert_at:insert_at] = rng.randbytes(insert_size)
    return bytes(changed)


def client_files(archive, seed):
    rng = random.Random(seed)
    files = {GAME: b"MZ game executable " + rng.randbytes(3000), "data/config.txt": b"resolution=1024x768\n",
             "sound/voice.ogg": rng.randbytes(200_000)}
    files[ARCHIVE] = archive
    return files


class ChunkedEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(SITES)
        # A cold Wine server costs seconds per start: an idle Windows process keeps it up.
        start_for_class(cls, [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_GAME_STAND_IN"]], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        cls.nginx = Nginx()
        cls.addClassCleanup(cls.nginx.stop)

        # Three releases of a 24 MiB archive: 1.1 edits it in 20 places and inserts 1 MiB in the
        # middle; 1.2 edits it in 10 other places.
        base = random.Random(1).randbytes(24 * MiB)
        cls.v10 = client_files(base, 1)
        edits = [i * 1_200_000 + 50_000 for i in range(20)]
        cls.v11 = client_files(with_edits(base, 2, edits, 12 * MiB, MiB), 1)
        cls.v11["data/config.txt"] = b"resolution=1920x1080\n"
        cls.v12 = dict(cls.v11)
        cls.v12[ARCHIVE] = with_edits(cls.v11[ARCHIVE], 3, [i * 2_400_000 + 700_000 for i in range(10)])
        cls.changed_11 = 20 * 100 + MiB
        cls.changed_12 = 10 * 100

    def update(self, installation, expected):
        mark = self.nginx.log_size()
        self.assertEqual(installation.run(), (0, ""))
        self.assertEqual(snapshot(installation.client), snapshot_of(expected))
        return Traffic(self.nginx.requests_since(mark))

    def assertFetchedFarBelowTheFile(self, traffic, changed, edits):
        size = len(self.v11[ARCHIVE])
        self.assertGreaterEqual(traffic.pack_bytes, changed)
        # An edit costs the chunk it falls in, rarely the next, and a merged gap of at most 256 KiB;
        # an insertion about two chunks more than its size.
        self.assertLess(traffic.pack_bytes, changed + edits * 320 * 1024 + 512 * 1024, traffic.packs)
        self.assertLess(traffic.all_bytes, size // 3)
        self.assertLess(len(traffic.packs), edits, "ranges were not merged")

    def test_players_one_and_two_releases_behind_and_a_damaged_archive_fetch_only_what_they_lack(self):
        site = ChunkedSite("releases")
        site.publish("1.0", self.v10)
        fresh = Installation("fresh", self.nginx.port, site)
        first = self.update(fresh, self.v10)
        self.assertLessEqual(first.pack_bytes, len(self.v10[ARCHIVE]))

        site.publish("1.1", self.v11)
        behind_two = Installation("behind-two", self.nginx.port, site)
        behind_two.install(self.v10)
        traffic = self.update(fresh, self.v11)
        self.assertFetchedFarBelowTheFile(traffic, self.changed_11, 20)
        self.assertEqual(len([r for r in traffic.requests if r[0].endswith(".chunks")]), 1)

        site.publish("1.2", self.v12)
        # Chunks are found by content: a player of 1.0 fetches what 1.1 and 1.2 changed, from
        # both releases' packs, and nothing else.
        traffic = self.update(behind_two, self.v12)
        self.assertFetchedFarBelowTheFile(traffic, self.changed_11 + self.changed_12, 30)
        self.assertEqual(len({path for path, *_ in traffic.packs}), 2)

        # A damaged archive: 4 KiB overwritten in the middle.
        archive = os.path.join(behind_two.client, ARCHIVE)
        damaged = bytearray(read_file(archive))
        damaged[10 * MiB:10 * MiB + 4096] = bytes(4096)
        write_file(archive, bytes(damaged))
        traffic = self.update(behind_two, self.v12)
        self.assertLess(traffic.pack_bytes, MiB)
        self.assertEqual([path for path, *_ in traffic.requests if "/bundles/" in path], [])
        cache = behind_two.cache_folder()
        for entry in ("download", "assembly", "assembly-previous"):
            self.assertFalse(os.path.exists(os.path.join(cache, entry)), entry)

    def test_a_release_published_by_zelto_publish_is_updated_by_ranges_of_its_shared_packs(self):
        ensure_publish_tool()
        site = ChunkedSite("published")
        source = os.path.join(WORK, "published-client")

        def publish_release(version, files):
            shutil.rmtree(source, ignore_errors=True)
            for name, content in files.items():
                write_file(os.path.join(source, name), content)
            publish(source, site.folder, version, "releases", 3)

        publish_release("1.0", self.v10)
        installation = Installation("published", self.nginx.port, site, releases=True)
        self.update(installation, self.v10)
        publish_release("1.1", self.v11)
        traffic = self.update(installation, self.v11)

        self.assertFetchedFarBelowTheFile(traffic, self.changed_11, 20)
        self.assertTrue(all(path.startswith("/published/releases/packs/") for path, *_ in traffic.packs), traffic.packs)

    def test_a_tampered_chunk_is_refused_and_the_client_folder_is_untouched(self):
        site = ChunkedSite("tampered")
        site.publish("1.0", self.v10)
        site.publish("1.1", self.v11)
        newest = max(site.pack_paths(), key=os.path.getmtime)
        pack = bytearray(read_file(newest))
        pack[len(pack) // 2] ^= 0x01
        write_file(newest, bytes(pack))
        installation = Installation("tampered", self.nginx.port, site)
        installation.install(self.v10)
        before = snapshot(installation.client)

        self.assertEqual(installation.run(), (1, PACKAGE_FAILED))

        self.assertEqual(snapshot(installation.client), before)

    def test_a_run_killed_while_assembling_is_completed_by_the_next_from_what_it_placed(self):
        site = ChunkedSite("killed")
        site.publish("1.0", self.v10)
        changed = dict(self.v10)
        changed[ARCHIVE] = with_edits(self.v10[ARCHIVE], 4, insert_at=6 * MiB, insert_size=8 * MiB)
        site.publish("1.1", changed)
        installation = Installation("killed", self.nginx.slow_port, site)
        installation.install(self.v10)
        before = snapshot(installation.client)

        mark = self.nginx.log_size()
        run = installation.start()
        self.addCleanup(run.kill)
        assembly = lambda: os.path.join(installation.cache_folder() or "/nonexistent", "assembly", ARCHIVE)
        # The assembly is created at its full size and chunks are written where they belong as they
        # arrive, in pack order, which is file order here: once bytes lie 3 MiB into the
        # insertion, at least 3 MiB were fetched and placed.
        wait_until(lambda: placed(assembly(), 9 * MiB), "3 MiB of the insertion to be placed")
        run.kill()
        run.wait()
        # The broken-off range request is logged once nginx notices: before the next run starts.
        wait_until(lambda: Traffic(self.nginx.requests_since(mark)).packs, "nginx to log the killed request")
        self.assertEqual(snapshot(installation.client), before, "a killed assembly reached the client folder")

        installation.use(self.nginx.port, site)
        traffic = self.update(installation, changed)
        self.assertLess(traffic.pack_bytes, 8 * MiB - 2 * MiB, "what the killed run placed was fetched again")

    def test_a_run_stopped_on_a_small_cache_drive_leaves_room_for_the_next(self):
        # The updater cache on a small drive: the launcher runs in a Wine prefix of the test's own
        # whose LocalAppData lies on a 120 MiB tmpfs. Across volumes 1.1 needs about 113 MiB
        # there: its 25 MiB archive staged, the 24 MiB archive it replaces moved aside, the 64 MiB
        # margin. A run that fails at its first range leaves an assembly of about 23 MiB taken
        # from the old copy; the next run lacks room beside it, drops it and updates.
        env, drive = self.prefix_with_local_app_data_on_drive_s()
        self.mount_tmpfs(drive, 120)
        local_app_data = os.path.join(drive, "AppData")
        os.makedirs(local_app_data)
        site = ChunkedSite("small-cache")
        site.publish("1.0", self.v10)
        installation = Installation("small-cache", self.nginx.port, site, env=env)
        installation.install(self.v10)
        site.publish("1.1", self.v11)
        pack = max(site.pack_paths(), key=os.path.getmtime)
        os.rename(pack, pack + ".away")
        code, log = installation.run()
        os.rename(pack + ".away", pack)
        self.assertEqual(code, 1, log)
        self.assertEqual(len(glob.glob(os.path.join(local_app_data, "QORZelto", "Updater", "*", "assembly", ARCHIVE))),
                         1, log)

        self.update(installation, self.v11)

    def prefix_with_local_app_data_on_drive_s(self):
        """The environment of a Wine prefix made for this test, whose LocalAppData is S:\\AppData,
        and the folder that drive S: maps (a drive's root may be a mount point; a folder on a
        drive may not, since Windows programs see a mount point as a junction)."""
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        prefix = os.path.join(WORK, "prefix-small-cache")
        shutil.rmtree(prefix, ignore_errors=True)
        env = dict(ENV, ZELTO_WINEPREFIX=prefix)
        subprocess.run([ENV["ZELTO_WINE_RUN"], "reg", "add",
                        r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders",
                        "/v", "Local AppData", "/t", "REG_EXPAND_SZ", "/d", r"S:\AppData", "/f"],
                       env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        drive = os.path.join(WORK, "drive-s")
        subprocess.run(["umount", "--lazy", drive], check=False, capture_output=True)  # left by a stopped run
        os.makedirs(drive, exist_ok=True)
        os.symlink(drive, os.path.join(prefix, "dosdevices", "s:"))
        return env, drive

    def mount_tmpfs(self, folder, size_mib):
        try:
            subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m", "tmpfs", folder], check=True,
                           capture_output=True, text=True)
        except subprocess.CalledProcessError as error:
            self.skipTest(f"cannot mount a tmpfs here: {error.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "--lazy", folder], check=False)

    def test_a_run_killed_during_the_install_is_rolled_back_at_the_next_start_and_then_completed(self):
        # 1.1 changes the chunked archive and a bundled file; the test build of the launcher dies
        # once the first of them was moved into place. The next start rolls the install back
        # before it asks the server anything, so with the manifest gone the folder is exactly 1.0
        # again; the run after that installs 1.1.
        site = ChunkedSite("killed-install")
        site.publish("1.0", self.v10)
        site.publish("1.1", self.v11)
        installation = Installation("killed-install", self.nginx.port, site)
        installation.install(self.v10)

        code, _ = installation.run(kill_after_commits=1)
        self.assertEqual(code, KILLED_BY_FAULT_POINT)
        self.assertNotIn(snapshot(installation.client), (snapshot_of(self.v10), snapshot_of(self.v11)))

        manifest = os.path.join(site.folder, "manifest.txt")
        os.rename(manifest, manifest + ".away")
        code, log = installation.run()
        os.rename(manifest + ".away", manifest)
        self.assertEqual(code, 1)
        self.assertNotEqual(log, "")
        self.assertEqual(snapshot(installation.client), snapshot_of(self.v10))
        self.assertFalse(os.path.exists(os.path.join(installation.cache_folder(), "journal.txt")))

        self.update(installation, self.v11)


def placed(path, offset):
    """True once the file at path holds non-zero bytes at offset."""
    try:
        with open(path, "rb") as f:
            f.seek(offset)
            return any(f.read(4096))
    except FileNotFoundError:
        return False


def snapshot_of(files):
    return {os.path.normpath(name): sha256(content) for name, content in files.items()}


if __name__ == "__main__":
    unittest.main(verbosity=2)

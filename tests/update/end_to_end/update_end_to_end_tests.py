#!/usr/bin/env python3
"""End-to-end tests of the headless update: the built ZeltoLauncher.exe --config INI --update,
run under Wine against releases published by zelto-publish and served on loopback by the fault
server, with real files, real signatures and faults injected per request.

Cancellation, which the headless mode never asks for, is driven by update_run_canceller, a
Windows program that runs the same update on a worker thread and sets the flag. Shortages of
free space are real: a release larger than the cache's drive, and a small tmpfs mounted as a
drive of its own for the client (skipped where mounting is not allowed).

Environment (set by CTest): ZELTO_LAUNCHER, ZELTO_KILLABLE_LAUNCHER and
ZELTO_IMPATIENT_LAUNCHER (test builds of the launcher with a kill switch and with the request
limits cut to seconds: a slow-transfer window of 2 s and time-outs of 1 to 1.5 s), ZELTO_PUBLISH, ZELTO_GAME_STAND_IN, ZELTO_UPDATE_RUN_CANCELLER, ZELTO_WINE_RUN,
ZELTO_FAULT_SERVER, ZELTO_SIGNING_KEY, ZELTO_E2E_WORK (a scratch folder).
"""

import contextlib
import glob
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import time
import unittest
import urllib.parse
import urllib.request

ENV = os.environ
WORK = os.path.abspath(ENV["ZELTO_E2E_WORK"])
SITES = os.path.join(WORK, "sites")
SIGNING_KEY = ENV["ZELTO_SIGNING_KEY"]
GAME = "QORH.exe"

KILLED_BY_FAULT_POINT = 77  # the test launcher's exit code when its kill switch fires
SIGNATURE_INVALID = "The update manifest signature is invalid. No update was installed."
CANCELLED = "Update cancelled. Your installed client was preserved."
CANCELLED_AFTER_INSTALL = "Update cancelled after the new files were installed. The next update verifies them."
MAX_DECLARED_FILE_SIZE = 1 << 40  # the manifest's limit for one file
# A body held by the server after two blocks of 128 KiB, until /__control/release. The launcher
# hands on what has arrived, so the run shows download progress before the hold.
HELD_BODY = {"file": True, "hold": 2 * 131072}
CANNOT_REACH = "Cannot reach the update server. Check your connection and retry."
# Bodies that come one byte every 100 ms, from the start or after a good start, never pausing
# long enough for the receive time-out: the test launcher's slow-transfer window of 2 s ends them.
DRIPPING_BODY = {"file": True, "drip_every_ms": 100}
DRIPPING_AFTER_A_GOOD_START = {"file": True, "drip_after": 100_000, "drip_every_ms": 100}
DRIP_RUN_BOUND_S = 60  # what a run cut three times costs, with a wide margin for a busy machine
# A server that accepts the request and never sends its status line, until /__control/release:
# the test launcher's request limits of a few seconds end each wait, whether or not the
# platform fires its own receive time-out (Wine's never does).
SILENT_RESPONSE = {"file": True, "hold": "headers"}
# Manifest paths of the longest length the manifest allows, 220 bytes.
LONG_PATHS = ["/".join(["deep-folder-" + "d" * 42] * 3) + f"/file-{i}-" + "f" * 44 + ".bin" for i in range(3)]

# Test builds of the launcher append here every path of 260 characters or more that reached a
# file function without the extended-length form, which Windows would refuse and Wine accepts.
LONG_PATH_RECORD = os.path.join(WORK, "long-paths-in-short-form.txt")

server = None
server_port = None


def windows_path(linux_path):
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def sha256(content):
    return hashlib.sha256(content).hexdigest()


def start_for_class(cls, args, stop="kill", **popen_args):
    """Starts a process that the tests of cls share, and ends it (stop: "kill" or "terminate")
    once the class is done, also when setUpClass fails half-way: a process left running would
    hold the test runner's output open until the suite's time-out."""
    process = subprocess.Popen(args, **popen_args)

    def end():
        getattr(process, stop)()
        process.wait()

    cls.addClassCleanup(end)
    return process


def wait_until(condition, what, timeout=120):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def snapshot(folder):
    """Every file and folder below folder: relative path -> content digest (None for folders)."""
    result = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            result[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            result[os.path.relpath(path, folder)] = sha256(read_file(path))
    return result


def sample_client(folder, seed=1):
    """A small client: the game executable, nested folders, a space and a non-ASCII name,
    an empty file and files large enough to span several 1 MiB bundles."""
    rng = random.Random(seed)
    files = {
        GAME: b"MZ game executable " + bytes(rng.getrandbits(8) for _ in range(3000)),
        "data/maps/small.bin": bytes(rng.getrandbits(8) for _ in range(777)),
        "data/big.bin": rng.randbytes(3 * 1024 * 1024 + 123),
        "data/empty.dat": b"",
        "sound/voice \u00e9t\u00e9.ogg": rng.randbytes(200_000),
        "QORH.dll": rng.randbytes(1_500_000),
    }
    for i in range(20):
        files[f"data/many/file{i:02}.txt"] = f"content of file {i}\n".encode() * (i + 1)
    shutil.rmtree(folder, ignore_errors=True)
    for name, content in files.items():
        write_file(os.path.join(folder, name), content)
    return files


def publish(client, site, version, layout, format_):
    """Publishes the client folder as a release; returns what zelto-publish printed."""
    bundle_size = ["--bundle-size", "1M"] if format_ == 2 else []
    return subprocess.run([ENV["ZELTO_PUBLISH"], "release", "--client", client, "--version", version,
                           "--key", SIGNING_KEY, "--site", site, "--layout", layout, "--format", str(format_)]
                          + bundle_size, check=True, stdout=subprocess.PIPE, text=True).stdout


def publisher_fetch_list(site, from_version):
    """What zelto-publish diff says players of from_version fetch from the current release:
    (their cost line, the fetched objects' paths below the release folder)."""
    report = subprocess.run([ENV["ZELTO_PUBLISH"], "diff", "--site", site, "--from", from_version, "--list"],
                            check=True, stdout=subprocess.PIPE, text=True).stdout.splitlines()
    cost_line = next(line for line in report if line.startswith(f"  players of release {from_version}:"))
    fetched = [line[len("    fetch   "):line.rindex(" (")] for line in report if line.startswith("    fetch   ")]
    return cost_line, fetched


def sign(manifest_bytes):
    message = os.path.join(WORK, "message.bin")
    signature = os.path.join(WORK, "message.sig")
    write_file(message, b"ZELTO-MANIFEST-V1\n" + manifest_bytes)
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", SIGNING_KEY, "-out", signature, message],
                   check=True)
    return read_file(signature)


def write_flat_site(site, manifest_bytes, signature, files=None):
    shutil.rmtree(site, ignore_errors=True)
    write_file(os.path.join(site, "manifest.txt"), manifest_bytes)
    write_file(os.path.join(site, "manifest.sig"), signature)
    for name, content in (files or {}).items():
        write_file(os.path.join(site, "files", name), content)


def control(command, body=None):
    data = json.dumps(body).encode() if body is not None else (b"" if command != "log.json" else None)
    request = urllib.request.Request(f"http://127.0.0.1:{server_port}/__control/{command}", data=data,
                                     method="GET" if data is None else "POST")
    with urllib.request.urlopen(request) as response:
        return response.read()


def requested_paths():
    log = json.loads(control("log.json"))
    return [request["line"].split(" ")[1] for request in log["requests"]]


def wine_prefix():
    return ENV.get("ZELTO_WINEPREFIX") or os.path.join(ENV["ZELTO_BUILD_DIR"], "wineprefix")


def cache_folder_for(client_windows_path):
    """The updater cache of a client folder given as Windows sees it, or None before the first run."""
    identity = sha256(client_windows_path.rstrip("\\").upper().encode("utf-16-le"))
    matches = glob.glob(os.path.join(wine_prefix(), "drive_c", "users", "*", "AppData", "Local", "QORZelto",
                                     "Updater", identity))
    return matches[0] if matches else None


class Installation:
    """A client folder with its launcher.ini beside it. The client folder may lie elsewhere
    (client, a Linux path, which the launcher sees as install_directory). Whatever an earlier
    run of the suite left in its updater cache is removed."""

    def __init__(self, name, site_url, release_url="", extra="", client=None, install_directory=None,
                 configuration_inside=False):
        self.folder = os.path.join(WORK, "clients", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        self.client = client or (self.folder if configuration_inside else os.path.join(self.folder, "client"))
        self.windows_client = install_directory or windows_path(self.client)
        os.makedirs(self.client, exist_ok=True)
        stale_cache = self.cache_folder()
        if stale_cache:
            shutil.rmtree(stale_cache)
        self.ini = os.path.join(self.folder, "launcher.ini")
        self.install_directory = "." if configuration_inside else install_directory or "client"
        self.release_url, self.extra = release_url, extra
        self.use_site(site_url)

    def use_site(self, site_url):
        """(Re)writes launcher.ini with site_url as the release site."""
        self.site_url = site_url
        lines = ["[Launcher]", f"InstallDirectory={self.install_directory}", f"BaseUrl={site_url}",
                 "AllowLoopbackHttp=1"]
        if self.release_url:
            lines.append(f"ReleaseBaseUrl={self.release_url}")
        lines += [line for line in self.extra.split("\n") if line]
        write_file(self.ini, ("\r\n".join(lines) + "\r\n").encode())

    def cache_folder(self):
        return cache_folder_for(self.windows_client)

    def run(self, kill_after_commits=None, launcher=None):
        """Runs the headless update; returns the exit code and what it appended to the log.
        kill_after_commits runs the test build of the launcher that kills itself once that many
        files of the install were committed (0: right after the journal was committed); launcher
        names another test build to run."""
        return self.finish(self.start(kill_after_commits, launcher))

    def start(self, kill_after_commits=None, launcher=None):
        """Starts the headless update and returns its process, for finish()."""
        self.log_before = self.log()
        env = dict(ENV, ZELTO_TEST_LONG_PATH_RECORD=windows_path(LONG_PATH_RECORD))
        if os.path.exists(LONG_PATH_RECORD):
            os.remove(LONG_PATH_RECORD)
        return start_headless_update(self.ini, env, kill_after_commits, launcher)

    def finish(self, process):
        """Waits for a started update; returns the exit code and what it appended to the log."""
        code = process.wait(timeout=300)
        if os.path.exists(LONG_PATH_RECORD):
            raise AssertionError("paths Windows would refuse reached file functions:\n"
                                 + read_file(LONG_PATH_RECORD).decode("utf-8", "replace"))
        return code, self.log()[len(self.log_before):].decode("utf-8", "replace").strip()

    def log(self):
        log = os.path.join(self.folder, "launcher.log")
        return read_file(log) if os.path.exists(log) else b""

    def install(self, files):
        for name, content in files.items():
            write_file(os.path.join(self.client, name), content)


def make_read_only(folder):
    """Wine reports a file without write permission as read-only."""
    for root, _, files in os.walk(folder):
        for name in files:
            os.chmod(os.path.join(root, name), 0o444)


def set_attribute(path, change):
    """Sets ("+r", "+h") or clears one attribute of a file as Windows sees it (Wine's attrib
    changes only one per call)."""
    subprocess.run([ENV["ZELTO_WINE_RUN"], "attrib", change, windows_path(path)], check=True,
                   stdout=subprocess.DEVNULL)


def attributes(path):
    """The letters of the attributes Windows reports for a file: R read-only, H hidden, ..."""
    listing = subprocess.run([ENV["ZELTO_WINE_RUN"], "attrib", windows_path(path)], check=True,
                             stdout=subprocess.PIPE, text=True).stdout
    return set(listing[:listing.index(windows_path(path))]) - {" "}


def site_url(*parts):
    return f"http://127.0.0.1:{server_port}/" + "/".join(parts) + "/"


def fetched_as(site, path):
    """How a file of a release published on site travels: (request path, the progress's detail
    text while it downloads, position among the release's downloads). A file of a first-format
    release travels alone, one of a second-format release inside its bundle."""
    manifest = read_file(os.path.join(SITES, site, "manifest.txt")).decode()
    records = [line.split("\t") for line in manifest.splitlines()[1:]]
    bundles = [record[3] for record in records if record[0] == "B"]
    if not bundles:
        paths = [record[2] for record in records]
        return f"/{site}/files/{path}", path, paths.index(path)
    bundle = next(record[4] for record in records if record[0] == "F" and record[3] == path)
    return f"/{site}/bundles/{bundle}", bundle, bundles.index(bundle)


@contextlib.contextmanager
def game_running():
    """A process named like the game, started from a folder outside every installation; the
    body runs once it is in the process list."""
    elsewhere = os.path.join(WORK, "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    stand_in = os.path.join(elsewhere, GAME)
    shutil.copyfile(ENV["ZELTO_GAME_STAND_IN"], stand_in)
    started = os.path.join(elsewhere, "started.txt")
    if os.path.exists(started):
        os.remove(started)
    game = subprocess.Popen([ENV["ZELTO_WINE_RUN"], stand_in, windows_path(started)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: os.path.exists(started), "the game stand-in to start")
        yield
    finally:
        game.kill()
        game.wait()


class SmallDrive:
    """A tmpfs of size_mib MiB mounted below WORK and given a drive letter of its own in the
    Wine prefix: a real volume apart from the updater cache's drive C:, with little room."""

    def __init__(self, name, size_mib):
        self.mount_point = os.path.join(WORK, "drives", name)
        os.makedirs(self.mount_point)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size_mib}m", "tmpfs", self.mount_point],
                       check=True, capture_output=True, text=True)
        dosdevices = os.path.join(wine_prefix(), "dosdevices")
        self.letter = next(letter for letter in "stuvwxy"
                           if not os.path.lexists(os.path.join(dosdevices, letter + ":")))
        self.link = os.path.join(dosdevices, self.letter + ":")
        os.symlink(self.mount_point, self.link)

    def close(self):
        os.unlink(self.link)
        subprocess.run(["umount", self.mount_point], check=True)

    def linux_path(self, relative):
        return os.path.join(self.mount_point, relative)

    def windows_path(self, relative):
        return f"{self.letter.upper()}:\\" + relative.replace("/", "\\")


def release_stale_drives():
    """Takes away the small drives that an interrupted earlier run of the suite left behind."""
    for link in glob.glob(os.path.join(wine_prefix(), "dosdevices", "?:")):
        if os.path.islink(link) and os.readlink(link).startswith(WORK + os.sep):
            os.unlink(link)
    with open("/proc/mounts") as mounts:
        mount_points = [line.split()[1] for line in mounts]
    for mount_point in mount_points:
        if mount_point.startswith(WORK + os.sep):
            subprocess.run(["umount", "--lazy", mount_point], check=False)


def start_headless_update(ini, env, kill_after_commits=None, launcher=None):
    """Starts ZeltoLauncher --config INI --update under Wine with env and returns its process.
    kill_after_commits runs the test build of the launcher that kills itself once that many files
    of the install were committed (0: right after the journal was committed); launcher names
    another test build to run."""
    launcher = launcher or ENV["ZELTO_LAUNCHER"]
    if kill_after_commits is not None:
        launcher = ENV["ZELTO_KILLABLE_LAUNCHER"]
        env = dict(env, ZELTO_TEST_KILL_AFTER_COMMITS=str(kill_after_commits))
    return subprocess.Popen([ENV["ZELTO_WINE_RUN"], launcher, "--config", windows_path(ini), "--update"], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def ensure_publish_tool():
    """zelto-publish is a host program: build it with the host preset when it is missing."""
    if os.path.exists(ENV["ZELTO_PUBLISH"]):
        return
    source = ENV["ZELTO_SOURCE_DIR"]
    subprocess.run(["cmake", "--preset", "host"], cwd=source, check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", "--preset", "host", "--target", "zelto-publish"], cwd=source,
                   check=True, stdout=subprocess.DEVNULL)


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global server, server_port
        ensure_publish_tool()
        release_stale_drives()
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(SITES)
        cls.clientA = sample_client(os.path.join(WORK, "source-a"), seed=1)
        cls.clientB = sample_client(os.path.join(WORK, "source-b"), seed=2)
        publish(os.path.join(WORK, "source-a"), os.path.join(SITES, "flat1"), "1.0", "flat", 1)
        publish(os.path.join(WORK, "source-a"), os.path.join(SITES, "flat2"), "1.0", "flat", 2)
        publish(os.path.join(WORK, "source-b"), os.path.join(SITES, "flat2-b"), "2.0", "flat", 2)
        publish(os.path.join(WORK, "source-a"), os.path.join(SITES, "site"), "1.2 3", "releases", 2)
        # A cold Wine server costs seconds per launcher start: an idle Windows process (not
        # named like the game) keeps it up between the runs.
        cls.keeper = start_for_class(cls, [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_GAME_STAND_IN"]],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Its start also makes the prefix, with drive D:, on the first run of a build tree.
        wait_until(lambda: os.path.lexists(os.path.join(wine_prefix(), "dosdevices", "d:")), "the Wine prefix")
        server = start_for_class(cls, [sys.executable, ENV["ZELTO_FAULT_SERVER"], "--root", SITES], stop="terminate",
                                 stdout=subprocess.PIPE, text=True)
        server_port = int(server.stdout.readline().split()[1])

    def setUp(self):
        control("reset", {})

    def assertUpdated(self, installation, expected):
        code, log = installation.run()
        self.assertEqual((code, log), (0, ""))
        self.assertEqual(snapshot(installation.client), snapshot_of(expected))

    def assertRefused(self, installation, sentence):
        before = snapshot(installation.client)
        code, log = installation.run()
        self.assertEqual((code, log), (1, sentence))
        self.assertEqual(snapshot(installation.client), before, "the client folder changed")

    # Releases and layouts

    def test_format2_release_layout_with_a_space_in_the_version_then_identical_client(self):
        installation = Installation("releases", site_url("site", "current"), site_url("site", "releases"))
        self.assertUpdated(installation, self.clientA)
        paths = requested_paths()
        self.assertEqual(paths[:2], ["/site/current/manifest.txt", "/site/releases/1.2%203/manifest.sig"])
        self.assertTrue(all(p.startswith("/site/releases/1.2%203/bundles/") for p in paths[2:]), paths)

        control("reset", {})
        cache = installation.cache_folder()
        self.assertIsNotNone(cache)
        self.assertUpdated(installation, self.clientA)
        self.assertEqual(requested_paths(), ["/site/current/manifest.txt", "/site/releases/1.2%203/manifest.sig"])
        self.assertFalse(os.path.exists(os.path.join(cache, "download")), "a download folder was created")

    def test_a_utf8_configuration_without_a_byte_order_mark_installs_into_the_folder_it_names(self):
        # What current editors save: the platform's own reading would take it as ANSI and
        # install into a second folder named "Jogos ZeltÃ´".
        folder = os.path.join(WORK, "clients", "utf8-ini")
        client = os.path.join(folder, "Jogos Zelt\u00f4", "client")
        installation = Installation("utf8-ini", site_url("flat1"), client=client,
                                    install_directory=windows_path(client))
        self.assertFalse(read_file(installation.ini).startswith(b"\xef\xbb\xbf"))
        self.assertIn("Zelt\u00f4".encode(), read_file(installation.ini))
        self.assertUpdated(installation, self.clientA)
        self.assertEqual(sorted(os.listdir(folder)), ["Jogos Zelt\u00f4", "launcher.ini"])

    def test_format1_repairs_missing_changed_and_extra_large_files(self):
        installation = Installation("format1", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "data/maps/small.bin"))
        write_file(os.path.join(installation.client, "QORH.dll"), b"x" * len(self.clientA["QORH.dll"]))
        write_file(os.path.join(installation.client, "data/many/file03.txt"), b"y" * 5_000_000)
        self.assertUpdated(installation, self.clientA)
        self.assertEqual(sorted(requested_paths()[2:]),
                         ["/flat1/files/QORH.dll", "/flat1/files/data/many/file03.txt",
                          "/flat1/files/data/maps/small.bin"])

    def test_format2_fetches_only_the_bundles_of_changed_files(self):
        installation = Installation("format2", site_url("flat2"))
        installation.install(self.clientA)
        write_file(os.path.join(installation.client, "data/maps/small.bin"), b"damaged")
        self.assertUpdated(installation, self.clientA)
        bundles = [p for p in requested_paths() if "/bundles/" in p]
        self.assertEqual(len(bundles), 1, bundles)

    def test_a_new_release_replaces_every_changed_file(self):
        installation = Installation("new-release", site_url("flat2-b"))
        installation.install(self.clientA)
        write_file(os.path.join(installation.client, "extra/kept.txt"), b"not in the release")
        expected = dict(self.clientB, **{"extra/kept.txt": b"not in the release"})
        self.assertUpdated(installation, expected)

    def test_the_publishers_cost_summary_names_exactly_what_the_launcher_fetches(self):
        # Players on release 1.0 of a site move to 1.1, which changes two files and adds one.
        # What zelto-publish reports beforehand, from the manifests alone, must be what the
        # launcher requests: the bundles that carry those files, or the files themselves.
        changed = dict(self.clientA)
        changed["data/maps/small.bin"] = b"a changed map"
        changed["data/many/file07.txt"] = b"changed text\n" * 9
        changed["data/added.bin"] = b"a file new in 1.1"
        source = os.path.join(WORK, "source-delta")
        shutil.rmtree(source, ignore_errors=True)
        for name, content in changed.items():
            write_file(os.path.join(source, name), content)
        for format_ in (1, 2):
            with self.subTest(format=format_):
                control("reset", {})
                name = f"delta{format_}"
                site = os.path.join(SITES, name)
                shutil.rmtree(site, ignore_errors=True)
                publish(os.path.join(WORK, "source-a"), site, "1.0", "releases", format_)
                printed = publish(source, site, "1.1", "releases", format_)
                cost_line, fetch_list = publisher_fetch_list(site, "1.0")
                self.assertIn("\n" + cost_line + "\n", printed)
                self.assertTrue(cost_line.endswith("; files: 2 changed, 1 new, 0 dropped"), cost_line)
                manifest = read_file(os.path.join(site, "releases", "1.1", "manifest.txt")).decode()
                bundles = [line for line in manifest.splitlines() if line.startswith("B\t")]
                if format_ == 2:
                    self.assertLess(len(fetch_list), len(bundles), "the change must leave some bundles alone")
                else:
                    self.assertEqual(sorted(fetch_list), sorted(
                        "files/" + path for path in ("data/maps/small.bin", "data/many/file07.txt", "data/added.bin")))

                installation = Installation(name, site_url(name, "current"), site_url(name, "releases"))
                installation.install(self.clientA)
                self.assertUpdated(installation, changed)
                payload = f"/{name}/releases/1.1/"
                fetched = [urllib.parse.unquote(path[len(payload):]) for path in requested_paths()
                           if path.startswith(payload) and not path.endswith("/manifest.sig")]
                self.assertEqual(sorted(fetched), sorted(fetch_list))

    def test_executable_name_change_reuses_the_old_named_executable(self):
        installation = Installation("rename", site_url("flat2"), extra="InstalledExecutable=QORZelto.exe")
        installation.install(self.clientA)
        expected = dict(self.clientA)
        expected["QORZelto.exe"] = expected.pop(GAME)
        self.assertUpdated(installation, expected)
        self.assertEqual([p for p in requested_paths() if "/bundles/" in p], [],
                         "the renamed executable was downloaded again")

    def test_a_read_only_or_hidden_old_named_executable_is_staged_as_a_plain_copy(self):
        # Windows gives a copy its source's attributes: a read-only copy could not be flushed,
        # and no later run could copy over a read-only or hidden one, since the staged files of
        # a failed run wait for the next. Wine writes and replaces such a copy all the same, so
        # the copy a failed run leaves shows what Windows would meet.
        damaged = "data/maps/small.bin"
        bundle = fetched_as("flat2", damaged)[0]
        expected = dict(self.clientA)
        expected["QORZelto.exe"] = expected.pop(GAME)
        for name, change, letter in (("read-only", "+r", "R"), ("hidden", "+h", "H")):
            with self.subTest(name):
                control("reset", {})
                installation = Installation(f"rename-{name}", site_url("flat2"),
                                            extra="InstalledExecutable=QORZelto.exe")
                installation.install(self.clientA)
                write_file(os.path.join(installation.client, damaged), b"damaged")
                set_attribute(os.path.join(installation.client, GAME), change)
                self.assertIn(letter, attributes(os.path.join(installation.client, GAME)))
                control("script", {"path": bundle, "responses": [{"status": 500}] * 3})
                self.assertEqual(installation.run(), (1, "Update server returned HTTP 500."))

                staged = os.path.join(installation.cache_folder(), "download", "QORZelto.exe")
                self.assertEqual(read_file(staged), self.clientA[GAME])
                self.assertFalse(attributes(staged) & {"R", "H"}, "the staged copy kept the attribute")
                control("reset", {})
                self.assertUpdated(installation, expected)

    def test_executable_name_change_needs_a_bundled_release(self):
        installation = Installation("rename-format1", site_url("flat1"), extra="InstalledExecutable=QORZelto.exe")
        self.assertRefused(installation, "The release does not support the configured executable name.")

    # Downloads and retries

    def test_a_file_failing_twice_then_succeeding_completes_the_run(self):
        installation = Installation("retry-ok", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        control("script", {"path": "/flat1/files/QORH.dll",
                           "responses": [{"status": 500}, {"file": True, "cut_after": 1000}]})
        self.assertUpdated(installation, self.clientA)
        self.assertEqual(requested_paths().count("/flat1/files/QORH.dll"), 3)

    def test_a_third_failure_ends_the_run_with_its_sentence(self):
        installation = Installation("retry-fail", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        control("script", {"path": "/flat1/files/QORH.dll", "responses": [{"status": 503}] * 3})
        self.assertRefused(installation, "Update server returned HTTP 503.")
        self.assertEqual(requested_paths().count("/flat1/files/QORH.dll"), 3)

    def test_a_bundle_served_short_is_tried_three_times(self):
        installation = Installation("short-bundle", site_url("flat2"))
        installation.install(self.clientA)
        write_file(os.path.join(installation.client, "data/maps/small.bin"), b"damaged")
        code, _ = installation.run()  # learn which bundle carries the file
        self.assertEqual(code, 0)
        bundle = [p for p in requested_paths() if "/bundles/" in p][0]
        write_file(os.path.join(installation.client, "data/maps/small.bin"), b"damaged")
        control("reset", {})
        control("script", {"path": bundle, "responses": [{"file": True, "truncate": 100}] * 3})
        self.assertRefused(installation, "Transport package failed SHA-256 verification.")
        self.assertEqual(requested_paths().count(bundle), 3)

    def assertDripEnds(self, installation, path, drip, attempts):
        """The run with the impatient test launcher ends, after attempts requests for path that
        each got drip, with the connection sentence and the client folder untouched. Held
        responses are released afterwards, so that no later test's release goes to them."""
        before = snapshot(installation.client)
        control("script", {"path": path, "responses": [drip] * attempts})
        started = time.monotonic()
        code, log = installation.run(launcher=ENV["ZELTO_IMPATIENT_LAUNCHER"])
        elapsed = time.monotonic() - started
        if "hold" in drip:
            for _ in range(attempts):
                control("release", {})
        self.assertLess(elapsed, DRIP_RUN_BOUND_S)
        self.assertEqual((code, log), (1, CANNOT_REACH))
        self.assertEqual(requested_paths().count(path), attempts)
        self.assertEqual(snapshot(installation.client), before, "the client folder changed")

    def test_a_dripping_manifest_ends_the_run_like_a_time_out(self):
        installation = Installation("drip-manifest", site_url("flat1"))
        installation.install(self.clientA)
        self.assertDripEnds(installation, "/flat1/manifest.txt", DRIPPING_BODY, attempts=1)

    def test_a_dripping_file_is_retried_like_a_time_out_and_ends_the_run(self):
        installation = Installation("drip-file", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        self.assertDripEnds(installation, "/flat1/files/QORH.dll", DRIPPING_AFTER_A_GOOD_START, attempts=3)

        control("reset", {})
        control("script", {"path": "/flat1/files/QORH.dll", "responses": [DRIPPING_AFTER_A_GOOD_START]})
        code, log = installation.run(launcher=ENV["ZELTO_IMPATIENT_LAUNCHER"])
        self.assertEqual((code, log), (0, ""))
        self.assertEqual(snapshot(installation.client), snapshot_of(self.clientA))
        self.assertEqual(requested_paths().count("/flat1/files/QORH.dll"), 2)

    def test_a_server_that_never_answers_ends_the_run_within_the_retries_limits(self):
        for site, path, attempts in (("flat1", "manifest.txt", 1), ("flat1", "QORH.dll", 3), ("flat2", "QORH.dll", 3)):
            request = f"/{site}/manifest.txt" if path == "manifest.txt" else fetched_as(site, path)[0]
            with self.subTest(request):
                control("reset", {})
                installation = Installation(f"silent-{site}-{os.path.basename(path)}", site_url(site))
                installation.install(self.clientA)
                if path != "manifest.txt":
                    os.remove(os.path.join(installation.client, path))
                self.assertDripEnds(installation, request, SILENT_RESPONSE, attempts)

    # Authentication and hostile servers

    def test_a_wrong_signature_changes_nothing(self):
        manifest = read_file(os.path.join(SITES, "flat1", "manifest.txt"))
        write_flat_site(os.path.join(SITES, "bad-sig"), manifest, bytes(256))
        installation = Installation("bad-sig", site_url("bad-sig"))
        installation.install({"QORH.dll": b"old"})
        self.assertRefused(installation, SIGNATURE_INVALID)

    def test_a_signature_of_another_release_changes_nothing(self):
        manifest = read_file(os.path.join(SITES, "flat1", "manifest.txt"))
        other = read_file(os.path.join(SITES, "flat2-b", "manifest.sig"))
        write_flat_site(os.path.join(SITES, "other-sig"), manifest, other)
        installation = Installation("other-sig", site_url("other-sig"))
        installation.install({"QORH.dll": b"old"})
        self.assertRefused(installation, SIGNATURE_INVALID)

    def test_hostile_signed_manifests_end_with_their_sentence(self):
        digest = sha256(b"evil")
        good = f"{sha256(b'')}\t0\t{GAME}\n"
        cases = [
            ("traversal", f"ZELTO\t1\t1\n{good}{digest}\t4\t../evil.txt\n", "Unsafe manifest path component."),
            ("reserved", f"ZELTO\t1\t1\n{good}{digest}\t4\tdata/CON.txt\n", "Reserved Windows filename in manifest."),
            ("control file", f"ZELTO\t1\t1\n{good}{digest}\t4\tlauncher.ini\n",
             "The manifest cannot replace launcher control files."),
            ("duplicate", f"ZELTO\t1\t1\n{good}{digest}\t4\tdata/a.bin\n{digest}\t4\tDATA/A.BIN\n",
             "Duplicate case-insensitive manifest path."),
            ("broken tiling", f"ZELTO\t2\t1\nB\t{digest}\t8\tpack\nF\t{digest}\t4\t{GAME}\tpack\t0\n"
                              f"F\t{digest}\t4\tdata/a.bin\tpack\t2\n",
             "Overlapping or out-of-bounds transport bundle range."),
            ("undeclared bytes", f"ZELTO\t2\t1\nB\t{digest}\t8\tpack\nF\t{digest}\t4\t{GAME}\tpack\t0\n",
             "Transport bundle contains undeclared bytes."),
        ]
        for name, manifest, sentence in cases:
            with self.subTest(name):
                site = "hostile-" + name.replace(" ", "-")
                manifest_bytes = manifest.encode()
                write_flat_site(os.path.join(SITES, site), manifest_bytes, sign(manifest_bytes),
                                {"../evil.txt": b"evil"} if name == "traversal" else None)
                installation = Installation(site, site_url(site))
                installation.install({"data/a.bin": b"mine", GAME: b"old game"})
                self.assertRefused(installation, sentence)
                self.assertFalse(os.path.exists(os.path.join(installation.folder, "evil.txt")))

    # Crashes

    def test_a_launcher_killed_mid_install_is_rolled_back_at_the_next_start(self):
        # Release B changes five files of release A; the test build of the launcher dies after
        # k of them were moved into place. The next start rolls the install back before it asks
        # the server anything, so with the manifest unavailable the folder must be exactly A.
        for killed_after in (0, 2, 4):
            with self.subTest(killed_after=killed_after):
                control("reset", {})
                installation = Installation(f"crash-{killed_after}", site_url("flat2-b"))
                installation.install(self.clientA)
                code, _ = installation.run(kill_after_commits=killed_after)
                self.assertEqual(code, KILLED_BY_FAULT_POINT)
                if killed_after:
                    half_installed = snapshot(installation.client)
                    self.assertNotEqual(half_installed, snapshot_of(self.clientA))
                    self.assertNotEqual(half_installed, snapshot_of(self.clientB))

                control("script", {"path": "/flat2-b/manifest.txt", "responses": [{"status": 503}]})
                code, log = installation.run()
                self.assertEqual(code, 1)
                self.assertNotEqual(log, "")
                self.assertEqual(snapshot(installation.client), snapshot_of(self.clientA))
                cache = installation.cache_folder()
                self.assertFalse(os.path.exists(os.path.join(cache, "journal.txt")))

                self.assertUpdated(installation, self.clientB)

    def test_paths_beyond_260_characters_update_crash_and_recover_on_either_drive(self):
        # Manifest paths of the full 220 bytes in a client folder of 100 characters: every path
        # in the client folder, and every one in the updater cache on C:, is longer than the old
        # limit of 260. The launcher dies after the first file of the install was committed; the
        # next start puts release A back from the backups, and a third run installs B. Format 1
        # stages each download itself, format 2 unpacks bundles; the D: client crosses volumes.
        release_a = {GAME: b"MZ game", LONG_PATHS[0]: b"a0" * 5000, LONG_PATHS[1]: b"a1"}
        release_b = {GAME: b"MZ game", LONG_PATHS[0]: b"b0" * 7000, LONG_PATHS[1]: b"b1",
                     LONG_PATHS[2]: b"b2" * 3}
        source_b = os.path.join(WORK, "source-long-b")
        shutil.rmtree(source_b, ignore_errors=True)
        for name, content in release_b.items():
            write_file(os.path.join(source_b, name), content)
        drive_d = os.readlink(os.path.join(wine_prefix(), "dosdevices", "d:"))
        for drive, root, format_ in (("C:", os.path.join(wine_prefix(), "drive_c"), 1), ("D:", drive_d, 2)):
            with self.subTest(drive):
                control("reset", {})
                site = f"long-{drive[0]}"
                publish(source_b, os.path.join(SITES, site), "2.0", "flat", format_)
                folder = "e2e-long-paths-" + "x" * (100 - len("C:\\e2e-long-paths-"))
                shutil.rmtree(os.path.join(root, folder), ignore_errors=True)
                installation = Installation(f"long-paths-{drive[0]}", site_url(site),
                                            client=os.path.join(root, folder), install_directory=f"{drive}\\{folder}")
                self.assertEqual(len(installation.windows_client), 100)
                installation.install(release_a)

                code, _ = installation.run(kill_after_commits=1)
                self.assertEqual(code, KILLED_BY_FAULT_POINT)
                self.assertNotEqual(snapshot(installation.client), snapshot_of(release_a))

                control("script", {"path": f"/{site}/manifest.txt", "responses": [{"status": 503}]})
                code, log = installation.run()
                self.assertEqual((code, log), (1, "Update server returned HTTP 503."))
                self.assertEqual(snapshot(installation.client), snapshot_of(release_a))
                self.assertFalse(os.path.exists(os.path.join(installation.cache_folder(), "journal.txt")))

                self.assertUpdated(installation, release_b)

    # The game

    def test_a_running_game_blocks_the_install(self):
        installation = Installation("game-running", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        with game_running():
            self.assertRefused(installation, "Close the game clients before updating or repairing client files.")
        self.assertUpdated(installation, self.clientA)

    def test_a_game_opened_during_the_downloads_blocks_the_install(self):
        installation = Installation("game-opened", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        before = snapshot(installation.client)
        # The body stops part-way until the game runs, so the check before the downloads saw none.
        control("script", {"path": "/flat1/files/QORH.dll", "responses": [HELD_BODY]})
        run = installation.start()
        self.addCleanup(run.wait)
        self.addCleanup(run.kill)
        wait_until(lambda: "/flat1/files/QORH.dll" in requested_paths(), "the download to begin")
        with game_running():
            control("release")
            self.assertEqual(installation.finish(run),
                             (1, "The game was opened during the update. Close it and retry."))
        self.assertEqual(snapshot(installation.client), before, "the client folder changed")

        control("reset", {})
        self.assertUpdated(installation, self.clientA)
        self.assertNotIn("/flat1/files/QORH.dll", requested_paths(), "the verified staged file was fetched again")

    # Free space

    def test_a_release_larger_than_the_cache_drive_is_refused_before_any_download(self):
        # The updater cache lies on drive C: of the prefix. The signed release declares a file
        # larger than the space left there; the check precedes every download, so the file needs
        # no bytes on the server.
        free = shutil.disk_usage(os.path.join(wine_prefix(), "drive_c")).free
        declared = free + (16 << 30)
        if declared > MAX_DECLARED_FILE_SIZE:
            self.skipTest("drive C: has more free space than one manifest file may declare")
        game = self.clientA[GAME]
        manifest = (f"ZELTO\t1\t9.0\n{sha256(game)}\t{len(game)}\t{GAME}\n"
                    f"{sha256(b'never sent')}\t{declared}\tdata/huge.bin\n").encode()
        write_flat_site(os.path.join(SITES, "huge"), manifest, sign(manifest), {GAME: game})
        installation = Installation("cache-drive-full", site_url("huge"))
        installation.install({GAME: game, "data/old.bin": b"kept as it is"})
        self.assertRefused(installation, "Insufficient free space in the updater cache drive.")
        self.assertEqual(requested_paths(), ["/huge/manifest.txt", "/huge/manifest.sig"])

    def test_a_release_larger_than_the_game_drive_is_refused_before_any_download(self):
        # The client on a volume of its own with 80 MiB, the cache on C:. Release A (about 5 MiB)
        # fits there with the 64 MiB margin; a release adding 16 MiB would fit the free space,
        # but not together with the margin.
        drive = self.small_drive("game", 80)
        site = os.path.join(SITES, "game-drive")
        publish(os.path.join(WORK, "source-a"), site, "1.0", "flat", 1)
        installation = Installation("game-drive-full", site_url("game-drive"), client=drive.linux_path("client"),
                                    install_directory=drive.windows_path("client"))
        self.assertUpdated(installation, self.clientA)

        larger = os.path.join(WORK, "source-larger")
        shutil.rmtree(larger, ignore_errors=True)
        shutil.copytree(os.path.join(WORK, "source-a"), larger)
        write_file(os.path.join(larger, "data", "larger.bin"), random.Random(3).randbytes(16 << 20))
        shutil.rmtree(site)
        publish(larger, site, "2.0", "flat", 1)
        control("reset", {})
        self.assertRefused(installation, "Insufficient free space in the game drive.")
        self.assertEqual(requested_paths(), ["/game-drive/manifest.txt", "/game-drive/manifest.sig"])

    def small_drive(self, name, size_mib):
        if os.geteuid() != 0:
            self.skipTest("mounting a tmpfs needs root")
        try:
            drive = SmallDrive(name, size_mib)
        except subprocess.CalledProcessError as error:
            self.skipTest(f"cannot mount a tmpfs here: {error.stderr.strip()}")
        self.addCleanup(drive.close)
        return drive

    # Files and folders the engine must handle with care

    def test_read_only_files_are_replaced_by_two_releases_in_a_row_on_either_drive(self):
        # A client copied read-only; B then A replace its files twice. The second run also meets
        # a stale bundle and a link planted in the cache's download folder: the bundle goes, the
        # link's target survives, and the cache keeps nothing the next run could not use.
        drive_d = os.readlink(os.path.join(wine_prefix(), "dosdevices", "d:"))
        outside = os.path.join(WORK, "behind-the-link")
        for drive, client, install_directory in (
                ("C:", None, None),
                ("D:", os.path.join(drive_d, "e2e-read-only", "client"), "D:\\e2e-read-only\\client")):
            with self.subTest(drive):
                control("reset", {})
                if client:
                    shutil.rmtree(os.path.dirname(client), ignore_errors=True)
                installation = Installation(f"read-only-{drive[0]}", site_url("flat2-b"), client=client,
                                            install_directory=install_directory)
                installation.install(self.clientA)
                make_read_only(installation.client)
                self.assertUpdated(installation, self.clientB)

                cache = installation.cache_folder()
                write_file(os.path.join(outside, "precious.txt"), b"not the launcher's")
                os.makedirs(os.path.join(cache, "download"), exist_ok=True)
                os.symlink(outside, os.path.join(cache, "download", "link"))
                write_file(os.path.join(cache, "bundles", "stale.bin"), b"from an interrupted run")
                installation.use_site(site_url("flat1"))
                self.assertUpdated(installation, self.clientA)
                self.assertEqual(read_file(os.path.join(outside, "precious.txt")), b"not the launcher's")
                # Wine cannot remove a Unix link to a folder, so download may stay with the link.
                for leftover in ("backup", "bundles", "journal.txt"):
                    self.assertFalse(os.path.lexists(os.path.join(cache, leftover)), leftover)

    def test_retiring_old_launcher_files_keeps_what_the_release_ships_and_the_live_configuration(self):
        shipping = os.path.join(WORK, "source-shipping")
        shutil.rmtree(shipping, ignore_errors=True)
        shutil.copytree(os.path.join(WORK, "source-a"), shipping)
        shipped = dict(self.clientA, **{"launcher.log": b"shipped notes", "assets/reference-atlas.png": b"atlas"})
        for name in ("launcher.log", "assets/reference-atlas.png"):
            write_file(os.path.join(shipping, name), shipped[name])
        publish(shipping, os.path.join(SITES, "shipping"), "3.0", "flat", 1)
        installation = Installation("retire-shipped", site_url("shipping"))
        installation.install({"qorhook.ini": b"old hook", "assets/launcher-alpha.png": b"old alpha"})
        self.assertUpdated(installation, shipped)
        retired = os.path.join(installation.cache_folder(), "retired")
        self.assertEqual(snapshot(retired), snapshot_of({"qorhook.ini": b"old hook",
                                                         "assets/launcher-alpha.png": b"old alpha"}))
        control("reset", {})
        self.assertUpdated(installation, shipped)
        self.assertEqual(requested_paths(), ["/shipping/manifest.txt", "/shipping/manifest.sig"])

        # The launcher's configuration and log inside the client folder stay across two installs.
        live = Installation("live-configuration", site_url("flat1"), configuration_inside=True)
        write_file(os.path.join(live.client, "launcher.log"), b"earlier runs\r\n")
        own = {"launcher.ini": read_file(live.ini), "launcher.log": b"earlier runs\r\n"}
        live.install(self.clientA)
        for _ in range(2):
            os.remove(os.path.join(live.client, "QORH.dll"))
            self.assertUpdated(live, dict(self.clientA, **own))

    def test_two_spellings_of_one_client_folder_share_one_cache_and_only_one_run(self):
        # The second launcher names the folder with a trailing backslash: another instance lock,
        # but the same updater cache, which the first run holds while its manifest is held.
        first = Installation("two-spellings", site_url("flat1"))
        first.install(self.clientA)
        second = Installation("two-spellings-other", site_url("flat1"),
                              install_directory=first.windows_client + "\\")
        shutil.rmtree(second.client)
        control("script", {"path": "/flat1/manifest.txt", "responses": [{"file": True, "hold": "headers"}]})
        running = first.start()
        wait_until(lambda: "/flat1/manifest.txt" in requested_paths(), "the first run to ask for its manifest")
        code, log = second.run()
        self.assertEqual((code, log), (1, "A launcher is already using this client folder."))
        control("release", {})
        self.assertEqual(first.finish(running), (0, ""))
        self.assertEqual(snapshot(first.client), snapshot_of(self.clientA))

    # Cancellation

    def test_cancelling_a_held_download_stops_the_run_before_the_next_download(self):
        held_file, later_file = "QORH.dll", "data/maps/small.bin"
        for site in ("flat1", "flat2"):
            with self.subTest(site):
                control("reset", {})
                held, held_detail, held_position = fetched_as(site, held_file)
                later, _, later_position = fetched_as(site, later_file)
                self.assertLess(held_position, later_position, "the held download must come first")
                installation = Installation(f"cancel-download-{site}", site_url(site))
                installation.install(self.clientA)
                for name in (held_file, later_file):
                    os.remove(os.path.join(installation.client, name))
                before = snapshot(installation.client)
                control("script", {"path": held, "responses": [HELD_BODY]})

                self.assertEqual(self.cancel_run("held-download", installation, held_detail), {"outcome": CANCELLED})
                requested = requested_paths()
                self.assertEqual(requested.count(held), 1, "the cancelled download was tried again")
                self.assertNotIn(later, requested, "the run went on after the cancellation")
                self.assertEqual(snapshot(installation.client), before, "the client folder changed")

    def test_cancelling_in_a_retry_pause_ends_the_run_before_the_next_attempt(self):
        installation = Installation("cancel-pause", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        before = snapshot(installation.client)
        # The failing answer waits until the canceller has seen the attempt's staged file open.
        control("script", {"path": "/flat1/files/QORH.dll", "responses": [{"status": 500, "hold": "headers"}]})

        self.assertEqual(self.cancel_run("retry-pause", installation, "QORH.dll"),
                         {"outcome": CANCELLED, "ended before the pause was over": "yes"})
        self.assertEqual(requested_paths().count("/flat1/files/QORH.dll"), 1, "a second attempt was made")
        self.assertEqual(snapshot(installation.client), before, "the client folder changed")

        control("reset", {})
        self.assertUpdated(installation, self.clientA)

    def test_cancelling_after_the_install_says_the_new_files_stay_and_the_next_run_verifies_them(self):
        installation = Installation("cancel-after-install", site_url("flat1"))
        installation.install(self.clientA)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        self.assertEqual(self.cancel_run("after-install", installation, "-"),
                         {"outcome": CANCELLED_AFTER_INSTALL})
        self.assertEqual(snapshot(installation.client), snapshot_of(self.clientA))
        control("reset", {})
        self.assertUpdated(installation, self.clientA)
        self.assertEqual(requested_paths(), ["/flat1/manifest.txt", "/flat1/manifest.sig"])

    def cancel_run(self, mode, installation, target):
        """Runs update_run_canceller in mode on the installation's client folder, with target (the
        file or download it waits for); returns what it reported."""
        env = dict(ENV, ZELTO_FAULT_SERVER_PORT=str(server_port))
        completed = subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_UPDATE_RUN_CANCELLER"], mode,
                                    installation.windows_client, installation.site_url, target],
                                   env=env, capture_output=True, text=True, timeout=300)
        self.assertEqual(completed.returncode, 0, completed.stderr)
        return dict(line.split(": ", 1) for line in completed.stdout.splitlines() if ": " in line)

def snapshot_of(files):
    result = {}
    for name, content in files.items():
        parts = name.split("/")
        for i in range(1, len(parts)):
            result[os.path.join(*parts[:i])] = None
        result[os.path.join(*parts)] = sha256(content)
    return result


if __name__ == "__main__":
    unittest.main(verbosity=2)

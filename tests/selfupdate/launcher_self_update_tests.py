#!/usr/bin/env python3
"""End-to-end tests of the launcher self-update under Wine with two real launcher builds, N and
N+1, built from the same sources (tests/selfupdate/CMakeLists.txt). N+1 is published with
`zelto-publish launcher` and served on loopback by the fault server; N runs the launcher update
check that the window's update worker runs first (the test mode of LauncherUpdateDriver.cpp),
hands over to its helper copy, and the helper swaps the executable and starts N+1.

Crashes are real: the test builds' kill switch (SelfUpdateKillSwitch.cpp) terminates the parent
or the helper at each step of a replacement, and the next start must find exactly N or exactly
N+1 in place.

Environment (set by CTest): ZELTO_LAUNCHER_N, ZELTO_LAUNCHER_NEXT, ZELTO_BUILD_N, ZELTO_BUILD_NEXT,
ZELTO_PUBLISH, ZELTO_WINE_RUN, ZELTO_FAULT_SERVER, ZELTO_SIGNING_KEY, ZELTO_SELF_UPDATE_WORK,
ZELTO_BUILD_DIR, ZELTO_DEPLOYMENT_HOST, and for the window suite's helpers ZELTO_SOURCE_DIR,
ZELTO_E2E_WORK and DISPLAY.
"""

import concurrent.futures
import glob
import hashlib
import json
import os
import shutil
import stat
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

ENV = os.environ
sys.path.insert(0, os.path.join(ENV["ZELTO_SOURCE_DIR"], "tests", "ui", "end_to_end"))
from window_end_to_end_tests import (SKIN_WIDTH, START_CENTRE, TITLE, LauncherWindow, geometry,  # noqa: E402
                                     visible_windows, xdotool)
from update_end_to_end_tests import start_for_class  # noqa: E402

WORK = os.path.abspath(ENV["ZELTO_SELF_UPDATE_WORK"])
SITES = os.path.join(WORK, "sites")
SIGNING_KEY = ENV["ZELTO_SIGNING_KEY"]
BUILD_N = int(ENV["ZELTO_BUILD_N"])
BUILD_NEXT = int(ENV["ZELTO_BUILD_NEXT"])
KILLED_AT_STEP = 77

# Test builds of the launcher append here every path of 260 characters or more that reached a
# file function without the extended-length form, which Windows would refuse and Wine accepts.
LONG_PATH_RECORD = os.path.join(WORK, "long-paths-in-short-form.txt")

CANNOT_REACH = "Cannot reach the update server. Check your connection and retry."
SIGNATURE_INVALID = "The launcher update signature is invalid."
NOT_STARTED = ("The updated launcher did not start on this computer, so the previous launcher was restored. "
               "Contact the administrator if this happens again.")
NOT_DESCRIBED = "The launcher update failed SHA-256 verification."
OTHER_WINDOW = "Close other launcher windows before applying its update."
LINK_REFUSED = "Installation paths cannot contain symlinks or junctions."
SET_ASIDE = "The unfinished launcher update was set aside."
NOT_RESTORED = ("The updated launcher did not start on this computer, and the previous launcher could not be "
                "restored. Download the launcher again.")
DAY = 24 * 60 * 60
OTHER_MACHINE = ("The launcher update is built for a different Windows architecture (32-bit or 64-bit) than this "
                 "launcher. Contact the administrator.")

server = None
server_port = None


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


def sha256(content):
    return hashlib.sha256(content).hexdigest()


def windows_path(linux_path):
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)


def wine_prefix():
    return ENV.get("ZELTO_WINEPREFIX") or os.path.join(ENV["ZELTO_BUILD_DIR"], "wineprefix")


def control(command, body=None):
    data = json.dumps(body).encode() if body is not None else None
    request = urllib.request.Request(f"http://127.0.0.1:{server_port}/__control/{command}", data=data,
                                     method="GET" if data is None else "POST")
    with urllib.request.urlopen(request) as response:
        return response.read()


def requested_paths(site):
    """The paths requested below one site, in order."""
    paths = [request["line"].split(" ")[1] for request in json.loads(control("log.json"))["requests"]]
    return [path for path in paths if path.startswith(f"/{site}/")]


def descriptor_for(build, digest, size):
    return f"ZELTO-LAUNCHER\t1\t{build}\nF\t{digest}\t{size}\tZeltoLauncher.exe\n".encode()


def sign(descriptor):
    message = os.path.join(WORK, "message.bin")
    signature = os.path.join(WORK, "message.sig")
    write_file(message, b"ZELTO-LAUNCHER-V1\n" + descriptor)
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", SIGNING_KEY, "-out", signature, message], check=True)
    return read_file(signature)


def write_site(name, build, executable, descriptor=None, signature=None):
    """A launcher site by hand, for what zelto-publish would refuse to make."""
    site = os.path.join(SITES, name)
    shutil.rmtree(site, ignore_errors=True)
    descriptor = descriptor if descriptor is not None else descriptor_for(build, sha256(executable), len(executable))
    write_file(os.path.join(site, "current", "manifest.txt"), descriptor)
    write_file(os.path.join(site, "releases", str(build), "manifest.sig"),
               signature if signature is not None else sign(descriptor))
    write_file(os.path.join(site, "releases", str(build), "ZeltoLauncher.exe"), executable)


def publish_client(site, files):
    """A client release of the given files on site, as zelto-publish lays it out."""
    source = os.path.join(WORK, "clients", site)
    shutil.rmtree(source, ignore_errors=True)
    for name, content in files.items():
        write_file(os.path.join(source, name), content)
    subprocess.run([ENV["ZELTO_PUBLISH"], "release", "--client", source, "--version", "1.0", "--key", SIGNING_KEY,
                    "--site", os.path.join(SITES, site)], check=True, stdout=subprocess.DEVNULL)


STAND_IN_CLIENT = {"QORH.exe": b"MZ stand-in game\n", "data/readme.txt": b"game data\n"}


def publish_embedded_sites():
    """What the embedded configuration of a launcher started without arguments reads, on port 80
    of the deployment host: the stand-in client and build N+1."""
    shutil.rmtree(os.path.join(SITES, "zelto-client"), ignore_errors=True)
    shutil.rmtree(os.path.join(SITES, "zelto-launcher"), ignore_errors=True)
    publish_client("zelto-client", STAND_IN_CLIENT)
    shutil.copytree(os.path.join(SITES, "published"), os.path.join(SITES, "zelto-launcher"), symlinks=True)


def as_x86(image):
    """The image with the machine field of its PE header set to x86: what an x86 build of the
    same launcher is to the checks that read the header."""
    machine = int.from_bytes(image[60:64], "little") + 4
    return image[:machine] + (0x014C).to_bytes(2, "little") + image[machine + 2:]


def publish_launcher(site, image, build):
    """zelto-publish launcher of the image as the given build into the site folder."""
    executable = os.path.join(WORK, "to-publish", "ZeltoLauncher.exe")
    write_file(executable, image)
    subprocess.run([ENV["ZELTO_PUBLISH"], "launcher", "--exe", executable, "--build", str(build), "--key", SIGNING_KEY,
                    "--site", os.path.join(SITES, site)], check=True, stdout=subprocess.DEVNULL)


def snapshot(folder):
    """Every entry below folder with its content digest and modification time."""
    result = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            result[os.path.relpath(path, folder)] = (
                sha256(read_file(path)) if os.path.isfile(path) else None, os.lstat(path).st_mtime_ns)
    return result


N = read_file(ENV["ZELTO_LAUNCHER_N"])
NEXT = read_file(ENV["ZELTO_LAUNCHER_NEXT"])


class Installation:
    """A launcher folder L holding build N as ZeltoLauncher.exe, its configuration elsewhere
    (so that L holds nothing but the launcher), and the launcher's staging root M."""

    def __init__(self, name, site="published", config_folder=""):
        self.folder = os.path.join(WORK, "installs", name)
        shutil.rmtree(self.folder, ignore_errors=True)
        os.makedirs(self.folder)
        write_file(self.live_path, N)
        identity = sha256(windows_path(self.folder).upper().encode("utf-16-le"))
        caches = glob.glob(os.path.join(wine_prefix(), "drive_c", "users", "*", "AppData", "Local"))
        assert caches, "the Wine prefix has no local application data folder yet"
        # The updater cache of L, with launcher.log of starts without --config, and in it the
        # staging root.
        cache = os.path.join(caches[0], "QORZelto", "Updater", identity)
        self.staging_root = os.path.join(cache, "launcher-update")
        shutil.rmtree(cache, ignore_errors=True)
        self.logs = os.path.join(WORK, "logs", name)
        shutil.rmtree(self.logs, ignore_errors=True)
        os.makedirs(self.logs)
        self.ini = self.ini_of(name, config_folder)
        self.write_ini(self.ini, self.folder, site)
        self.start_log = os.path.join(self.logs, "starts.txt")
        self.kill_log = os.path.join(self.logs, "kills.txt")

    @staticmethod
    def ini_of(name, config_folder=""):
        return os.path.join(WORK, "logs", name, config_folder, "launcher.ini")

    @staticmethod
    def write_ini(path, installation_folder, site="published"):
        write_file(path, "\r\n".join(["[Launcher]", f"InstallDirectory={windows_path(installation_folder)}",
                                      f"LauncherUpdateUrl=http://127.0.0.1:{server_port}/{site}/",
                                      "AllowLoopbackHttp=1", ""]).encode())

    def launcher_log(self):
        """The lines of launcher.log beside the configuration file."""
        log = os.path.join(os.path.dirname(self.ini), "launcher.log")
        return read_file(log).decode().splitlines() if os.path.exists(log) else []

    @property
    def live_path(self):
        return os.path.join(self.folder, "ZeltoLauncher.exe")

    def live(self):
        return read_file(self.live_path) if os.path.exists(self.live_path) else None

    def staged(self, name):
        return os.path.join(self.staging_root, name)

    def environment(self, **extra):
        env = dict(ENV)
        env.update({"ZELTO_TEST_START_LOG": windows_path(self.start_log), "ZELTO_TEST_EXIT_AFTER_START": "1",
                    "ZELTO_TEST_KILL_LOG": windows_path(self.kill_log),
                    "ZELTO_TEST_LONG_PATH_RECORD": windows_path(LONG_PATH_RECORD)})
        env.update(extra)
        return env

    def run(self, *arguments, executable=None, **extra):
        return subprocess.run([ENV["ZELTO_WINE_RUN"], executable or self.live_path, *arguments],
                              env=self.environment(**extra), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=120).returncode

    def check(self, executable=None, in_job=None, **extra):
        """Runs the launcher update check in L's launcher; returns its exit code and lines. With
        in_job, the check runs in a job closed as soon as it has exited, which ends whatever is
        still in it; in_job True lets processes leave the job, False does not. The job's owner is
        a launcher outside L, which the helper does not take for another window of L."""
        result = os.path.join(self.logs, "result.txt")
        if os.path.exists(result):
            os.remove(result)
        files = [windows_path(self.ini), windows_path(result)]
        if in_job is None:
            code = self.run("--test-check-launcher-update", *files, executable=executable, **extra)
        else:
            code = self.run("--test-check-in-closing-job", "1" if in_job else "0",
                            windows_path(executable or self.live_path), *files, executable=ENV["ZELTO_LAUNCHER_N"],
                            **extra)
        lines = read_file(result).decode().splitlines() if os.path.exists(result) else []
        return code, lines

    def start_check(self, **extra):
        """Starts the launcher update check in L's launcher without waiting for it; its lines go to
        result.txt in its logs folder."""
        return subprocess.Popen(
            [ENV["ZELTO_WINE_RUN"], self.live_path, "--test-check-launcher-update", windows_path(self.ini),
             windows_path(os.path.join(self.logs, "result.txt"))],
            env=self.environment(**extra), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def outcome(self, **extra):
        code, lines = self.check(**extra)
        assert code == 0 and lines, (code, lines)
        return lines[-1]

    def start_lines(self):
        if not os.path.exists(self.start_log):
            return []
        return [line.split("\t") for line in read_file(self.start_log).decode().splitlines()]

    def starts(self):
        """(build, image) of every normal start so far."""
        return [(int(fields[0].split(" ")[0]), fields[0].split(" ", 2)[2]) for fields in self.start_lines()]

    def start_arguments(self, index):
        """The command-line arguments of a start, as the launcher split them."""
        return self.start_lines()[index][1:]

    def wait_for_starts(self, count, timeout=60):
        wait_until(lambda: len(self.starts()) >= count, f"{count} launcher starts in {self.folder}", timeout)
        return self.starts()[count - 1]

    def kills(self):
        return read_file(self.kill_log).decode().splitlines() if os.path.exists(self.kill_log) else []

    def leftovers_beside_launcher(self):
        return sorted(name for name in os.listdir(self.folder) if name != "ZeltoLauncher.exe")

    def log_of_starts(self):
        """launcher.log of a start without --config: in the updater cache of L."""
        log = os.path.join(os.path.dirname(self.staging_root), "launcher.log")
        return read_file(log).decode() if os.path.exists(log) else ""

    def logged_in_client_folder(self):
        """launcher.log of a window on the embedded configuration, whose client folder is L: an
        install of the client retires the file into the updater cache."""
        cache = os.path.dirname(self.staging_root)
        logs = [os.path.join(self.folder, "launcher.log"), os.path.join(cache, "retired", "launcher.log")]
        return "".join(read_file(log).decode() for log in logs if os.path.exists(log))

    def failed_build_digest(self):
        """The executable digest of the build recorded as failed here."""
        return read_file(self.staged("failed-build.txt")).decode().splitlines()[1]

    def age_failed_build(self, seconds=DAY):
        """Moves the recorded failure of a build that many seconds into the past."""
        header, digest, failed_at = read_file(self.staged("failed-build.txt")).decode().splitlines()
        write_file(self.staged("failed-build.txt"), f"{header}\n{digest}\n{int(failed_at) - seconds}\n".encode())

    def update_folders(self):
        if not os.path.isdir(self.staging_root):
            return []
        return sorted(name for name in os.listdir(self.staging_root) if len(name) == 32)

    def assert_idle_with(self, test, build):
        """L holds exactly the given build, and no replacement is pending once the helper that
        started it, if any, has seen it come up and closed the journal."""
        wait_until(lambda: not os.path.exists(self.staged("pending.txt")), "the journal to close", 30)
        test.assertEqual(self.live(), N if build == BUILD_N else NEXT)
        test.assertEqual(self.leftovers_beside_launcher(), [])


class RestartedWindow(LauncherWindow):
    """The one launcher window on the screen, started by something other than the test (the
    helper restarts the launcher)."""

    def __init__(self):
        wait_until(lambda: len(visible_windows(TITLE)) == 1, "one launcher window", 90)
        self.id = visible_windows(TITLE)[0]
        self.scale = geometry(self.id)[2] / SKIN_WIDTH
        self.process = None


def close_windows(title):
    """Closes the launcher windows on the screen: Escape closes an idle launcher, and a run
    still busy ends at the next step; a window that stays is killed with its X client."""
    for window in visible_windows(title):
        xdotool("windowfocus", "--sync", window)
        xdotool("key", "--window", window, "Escape")
    try:
        wait_until(lambda: not visible_windows(title), "the launcher windows to close", 30)
    except AssertionError:
        for window in visible_windows(title):
            xdotool("windowkill", window)


class LauncherSelfUpdateTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        global server, server_port
        shutil.rmtree(WORK, ignore_errors=True)
        os.makedirs(SITES)
        subprocess.run([ENV["ZELTO_PUBLISH"], "launcher", "--exe", ENV["ZELTO_LAUNCHER_NEXT"], "--build",
                        str(BUILD_NEXT), "--key", SIGNING_KEY, "--site", os.path.join(SITES, "published")],
                       check=True, stdout=subprocess.DEVNULL)
        shutil.copytree(os.path.join(SITES, "published"), os.path.join(SITES, "published-too"), symlinks=True)
        # A cold Wine server costs seconds per start: an idle test launcher (under its build
        # name, so never taken for a launcher of an installation) keeps it up.
        cls.keeper = start_for_class(cls, [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_LAUNCHER_N"], "--test-stay", "600000"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Also on port 80 of the deployment host, where the embedded configuration of a launcher
        # started without arguments points.
        server = start_for_class(cls, [sys.executable, ENV["ZELTO_FAULT_SERVER"], "--root", SITES, "--also-listen",
                                       f"{ENV['ZELTO_DEPLOYMENT_HOST']}:80"], stop="terminate", stdout=subprocess.PIPE,
                                 text=True)
        server_port = int(server.stdout.readline().split()[1])
        # The helper waits 30 s for a parent that does not close; that wait runs beside the
        # other tests and is judged at the end.
        cls.lingering = Installation("parent-does-not-close", site="published-too")
        cls.lingering_check = start_for_class(
            cls, [ENV["ZELTO_WINE_RUN"], cls.lingering.live_path, "--test-check-launcher-update",
                  windows_path(cls.lingering.ini), windows_path(os.path.join(cls.lingering.logs, "result.txt"))],
            env=cls.lingering.environment(ZELTO_TEST_LINGER_AT_STEP="ParentHandedOver", ZELTO_TEST_LINGER_MS="34000"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # So does the helper's minute for a new build that hangs before it reports its start.
        cls.hanging = Installation("new-build-hangs", site="published-too")
        cls.hanging_check = start_for_class(
            cls, [ENV["ZELTO_WINE_RUN"], cls.hanging.live_path, "--test-check-launcher-update",
                  windows_path(cls.hanging.ini), windows_path(os.path.join(cls.hanging.logs, "result.txt"))],
            env=cls.hanging.environment(ZELTO_TEST_LINGER_AT_STEP=f"StartupRecovered@{BUILD_NEXT}",
                                        ZELTO_TEST_LINGER_MS="600000"),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def setUp(self):
        if os.path.exists(LONG_PATH_RECORD):
            os.remove(LONG_PATH_RECORD)

    def tearDown(self):
        if os.path.exists(LONG_PATH_RECORD):
            self.fail("paths Windows would refuse reached file functions:\n"
                      + read_file(LONG_PATH_RECORD).decode("utf-8", "replace"))

    def setUp(self):
        control("reset", {})

    def test_published_build_replaces_the_launcher_and_the_next_start_finishes(self):
        # The configuration lies in a folder whose name a command line built carelessly would
        # split or take as an option.
        install = Installation("happy", config_folder="--update & (100%) ^x; 'y' ,z")
        # The staging root before the update: an old update folder, a link named like one and a
        # folder of another name.
        outside = os.path.join(WORK, "outside")
        write_file(os.path.join(outside, "precious.txt"), b"keep")
        stale = "f" * 32
        linked = "0123456789abcdef0123456789abcdef"
        write_file(install.staged(os.path.join(stale, "ZeltoLauncher.exe")), b"old staged build")
        write_file(install.staged(os.path.join("keep-me", "note.txt")), b"not an update folder")
        os.symlink(outside, install.staged(linked))

        # Someone looking for the launcher during the whole replacement always finds it.
        watching = threading.Event()
        missing = []

        def watch_live_name():
            while not watching.is_set():
                if not os.path.isfile(install.live_path):
                    missing.append(time.monotonic())
                time.sleep(0.001)

        watcher = threading.Thread(target=watch_live_name)
        watcher.start()
        try:
            code, lines = install.check()
            install.wait_for_starts(1)
            install.assert_idle_with(self, BUILD_NEXT)
        finally:
            watching.set()
            watcher.join()
        self.assertEqual(missing, [])
        self.assertEqual(code, 0)
        self.assertEqual(lines[0], f"progress 3 0/{len(NEXT)} Downloading a signed launcher update...")
        self.assertEqual(lines[-2:], ["progress 6 0/0 Restarting the updated launcher...", "result true"])
        self.assertIn(f"progress 3 {len(NEXT)}/{len(NEXT)} Downloading a signed launcher update...", lines)

        build, image = install.wait_for_starts(1)
        self.assertEqual((build, image), (BUILD_NEXT, windows_path(install.live_path)))
        # N+1 runs with the configuration N ran with.
        self.assertEqual(install.start_arguments(0), ["--config", windows_path(install.ini)])
        self.assertEqual(read_file(install.staged("previous.exe")), N)
        self.assertFalse(os.path.exists(install.staged("failure.txt")))
        self.assertEqual(sorted(requested_paths("published")), sorted(
            ["/published/current/manifest.txt", f"/published/releases/{BUILD_NEXT}/manifest.sig",
             f"/published/releases/{BUILD_NEXT}/ZeltoLauncher.exe"]))
        # Recovery removed the stale update folder, never through the link. The finished update's
        # folder holds the helper, which was still running when it closed the journal; a later
        # clean-up takes it.
        self.assertNotIn(stale, install.update_folders())
        self.assertIn(linked, install.update_folders())
        self.assertEqual(read_file(os.path.join(outside, "precious.txt")), b"keep")
        self.assertTrue(os.path.isdir(install.staged("keep-me")))

        # The next start takes the finished update's folder once the helper has gone.
        finished = [name for name in install.update_folders() if name != linked]
        wait_until(lambda: install.run() == 0 and install.update_folders() == [linked],
                   f"a start to remove the finished update's folder {finished}")

        # N+1 now finds nothing newer: one descriptor, one signature, nothing written.
        control("reset", {})
        before = snapshot(install.staging_root), snapshot(install.folder)
        started = time.monotonic()
        self.assertEqual(install.outcome(), "result false")
        with_check = time.monotonic() - started
        self.assertEqual(requested_paths("published"), ["/published/current/manifest.txt",
                                             f"/published/releases/{BUILD_NEXT}/manifest.sig"])
        self.assertEqual((snapshot(install.staging_root), snapshot(install.folder)), before)
        print(f"\nlauncher update check with nothing newer published: {with_check:.2f} s for the whole run",
              file=sys.stderr)

    def test_a_launcher_folder_of_215_characters_updates_with_its_staged_names_beyond_260(self):
        # The launcher itself still starts from there, and its working folder stays within the
        # old limit; the stage and backup files beside it have names of 52 characters.
        base = len(windows_path(os.path.join(WORK, "installs", "deep"))) + 1
        install = Installation("deep/" + "d" * (215 - base))
        self.assertEqual(len(windows_path(install.folder)), 215)
        self.assertEqual(install.outcome(), "result true")
        self.assertEqual(install.wait_for_starts(1), (BUILD_NEXT, windows_path(install.live_path)))
        install.assert_idle_with(self, BUILD_NEXT)

    def test_the_window_of_build_n_hands_over_to_build_next_which_verifies_the_client(self):
        # As a player has it: no arguments, the embedded configuration, whose sites are on port
        # 80 of the deployment host (the fault server's second listener), the client installed
        # beside the launcher; the helper restarts the launcher the same way.
        install = Installation("window")
        publish_embedded_sites()
        env = install.environment(ZELTO_TEST_LINGER_AT_STEP="ParentStaged", ZELTO_TEST_LINGER_MS="3000")
        del env["ZELTO_TEST_EXIT_AFTER_START"]
        first = subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            self.assertEqual(install.wait_for_starts(1)[0], BUILD_N)
            # N's window is up while its worker stages the update (held there for 3 s), then closes.
            wait_until(lambda: visible_windows(TITLE), "build N's window")
            self.assertEqual(first.wait(timeout=120), 0)
            self.assertEqual(install.wait_for_starts(2), (BUILD_NEXT, windows_path(install.live_path)))
            self.assertEqual(install.start_arguments(1), [])
            wait_until(lambda: visible_windows(TITLE), "build N+1's window")
            self.assertEqual(install.live(), NEXT)
            self.assertEqual(read_file(install.staged("previous.exe")), N)
            wait_until(lambda: not os.path.exists(install.staged("pending.txt")), "the journal to close")
            # N+1's worker finds nothing newer and installs the client.
            readme = os.path.join(install.folder, "data", "readme.txt")
            wait_until(lambda: os.path.exists(readme) and read_file(readme) == STAND_IN_CLIENT["data/readme.txt"],
                       "the client installed by build N+1", 120)
            self.assertEqual(requested_paths("zelto-launcher").count("/zelto-launcher/current/manifest.txt"), 2)
        finally:
            if first.poll() is None:
                first.kill()
            close_windows(TITLE)

    def test_a_helper_that_fails_twice_neither_stops_the_client_nor_start(self):
        # As a player has it (no arguments, the embedded configuration's sites on port 80, the
        # client beside the launcher), with another launcher of the folder open all along: each
        # replacement fails, and N, started again by its helper, says why and installs the client
        # in the same pass. START then plays without fetching the failed build again; only a day
        # later is it tried once more, fails the same way, and START still plays.
        install = Installation("helper-fails-twice")
        publish_embedded_sites()
        executable = f"/zelto-launcher/releases/{BUILD_NEXT}/ZeltoLauncher.exe"
        readme = os.path.join(install.folder, "data", "readme.txt")
        env = install.environment()
        del env["ZELTO_TEST_EXIT_AFTER_START"]
        other = subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path, "--test-stay", "600000"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        first = None
        try:
            time.sleep(1)
            first = subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            self.assertEqual(first.wait(timeout=120), 0)
            for failures in (1, 2):
                # The helper put N back and started it; its run logs the helper's sentence and
                # installs (then verifies) the client.
                self.assertEqual(install.wait_for_starts(failures + 1)[0], BUILD_N)
                window = RestartedWindow()
                wait_until(lambda: install.logged_in_client_folder().count(OTHER_WINDOW + "\r\n") == failures,
                           "the helper's sentence in launcher.log", 120)
                wait_until(lambda: os.path.exists(readme) and read_file(readme) == STAND_IN_CLIENT["data/readme.txt"],
                           "the client installed by build N", 120)
                self.assertEqual(install.live(), N)
                self.assertFalse(os.path.exists(install.staged("pending.txt")))
                self.assertFalse(os.path.exists(install.staged("failure.txt")))
                window.wait_idle()
                self.assertEqual(requested_paths("zelto-launcher").count(executable), failures)

                # START: the failed build is held back, the client is confirmed and the game start
                # asks the admission endpoint for its ticket.
                tickets = len(requested_paths("zelto-admission"))
                window.click(*START_CENTRE)
                wait_until(lambda: len(requested_paths("zelto-admission")) > tickets, "START's game start", 60)
                window.wait_idle()
                self.assertEqual(requested_paths("zelto-launcher").count(executable), failures)
                self.assertEqual(install.live(), N)
                if failures == 1:
                    # A day later START fetches it again: N hands over and closes.
                    install.age_failed_build()
                    window.click(*START_CENTRE)
                    wait_until(lambda: not visible_windows(TITLE), "build N handing over once more", 120)
        finally:
            other.kill()
            other.wait()
            if first and first.poll() is None:
                first.kill()
            close_windows(TITLE)

    def test_crash_at_every_step_leaves_exactly_one_of_the_two_builds(self):
        # Step -> the build in place after the crash and the next start. The swap is two halves,
        # the old launcher made durable in previous.exe (HelperBackedUp, HelperSwapping right before
        # the rename) and one rename over the live name (HelperSwapped); an undo is a copy from
        # previous.exe beside the live launcher and one rename back, here after a new build that
        # died before it reported its start.
        did_not_come_up = f"StartupRecovered@{BUILD_NEXT}"
        steps = [("ParentStaged", BUILD_N), ("ParentCommitted", BUILD_N), ("ParentHandedOver", BUILD_NEXT),
                 ("HelperParentEnded", BUILD_N), ("HelperDestinationStaged", BUILD_N),
                 ("HelperBackedUp", BUILD_N), ("HelperSwapping", BUILD_N), ("HelperSwapped", BUILD_NEXT),
                 ("HelperVerified", BUILD_NEXT), ("HelperRestarted", BUILD_NEXT),
                 (f"{did_not_come_up},HelperRollbackStaged", BUILD_NEXT),
                 (f"{did_not_come_up},HelperRolledBack", BUILD_N)]
        # Each step has a launcher folder of its own; they run side by side.
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            failures = list(pool.map(lambda step: self.crash_and_restart(*step), steps))
        self.assertEqual([failure for failure in failures if failure], [])

    def crash_and_restart(self, step, expected):
        """Kills the parent or the helper at step, starts L's launcher again and checks that
        exactly the expected build is in place and the next check goes on from there. Returns
        what went wrong, or None."""
        try:
            install = Installation(f"crash-{step}")
            code, lines = install.check(ZELTO_TEST_KILL_AT_STEP=step)
            if step.startswith("Parent"):
                assert code == KILLED_AT_STEP and all(line.startswith("progress ") for line in lines), (code, lines)
            else:
                assert lines[-1] == "result true", lines
                wait_until(lambda: install.kills() == step.split(","), f"the helper killed at {step}")
            if step in ("ParentHandedOver", "HelperRestarted"):
                # The helper goes on without its parent, or N+1 without its helper, and N+1 starts.
                install.wait_for_starts(1)
            starts = len(install.starts())
            assert install.run() == 0
            assert install.wait_for_starts(starts + 1)[0] == expected
            install.assert_idle_with(self, expected)
            # Nothing but a finished or rolled-back replacement: the next check goes on from there.
            assert install.outcome() == ("result true" if expected == BUILD_N else "result false")
            if expected == BUILD_N:
                assert install.wait_for_starts(starts + 2)[0] == BUILD_NEXT
                install.assert_idle_with(self, BUILD_NEXT)
            return None
        except Exception as error:  # reported with its step by the test itself
            return f"{step}: {error!r}"

    def test_a_helper_killed_before_the_swap_twice_in_a_row_holds_the_build_back(self):
        # Whatever ends the helper at the same point every time (a scanner, a tool that runs the
        # launcher in a job it closes when the launcher exits) leaves no word from the helper.
        # One interruption is retried at once; the second in a row holds the build back like a
        # failed replacement, so the old launcher's window comes up and the client update goes on.
        steps = ["HelperParentEnded", "HelperDestinationStaged", "HelperBackedUp", "HelperSwapping"]
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            failures = list(pool.map(self.kill_helper_twice, steps))
        self.assertEqual([failure for failure in failures if failure], [])

    def kill_helper_twice(self, step):
        """Kills the helper at step on two checks in a row, then checks that the third holds the
        build back for a day. Returns what went wrong, or None."""
        try:
            site = f"killed-twice-{step}"
            shutil.rmtree(os.path.join(SITES, site), ignore_errors=True)
            shutil.copytree(os.path.join(SITES, "published"), os.path.join(SITES, site), symlinks=True)
            install = Installation(site, site=site)
            executable = f"/{site}/releases/{BUILD_NEXT}/ZeltoLauncher.exe"
            for kills in (1, 2):
                outcome = install.outcome(ZELTO_TEST_KILL_AT_STEP=step)
                assert outcome == "result true", (kills, outcome)
                wait_until(lambda: install.kills() == [step] * kills, f"the helper killed at {step} {kills} times")
                assert install.live() == N, kills
                assert requested_paths(site).count(executable) == kills, kills
            outcome = install.outcome()
            assert outcome == "result false", outcome
            assert requested_paths(site).count(executable) == 2
            assert install.failed_build_digest() == sha256(NEXT)
            install.assert_idle_with(self, BUILD_N)
            # A day later the build is tried again, and with nothing in the way it replaces N.
            install.age_failed_build()
            outcome = install.outcome()
            assert outcome == "result true", outcome
            assert install.wait_for_starts(1)[0] == BUILD_NEXT
            install.assert_idle_with(self, BUILD_NEXT)
            return None
        except Exception as error:  # reported with its step by the test itself
            return f"{step}: {error!r}"

    def test_a_job_closed_when_the_launcher_exits_ends_the_helper_only_where_it_may_not_leave(self):
        # A tool that starts the launcher in a job and closes the job once the launcher has
        # exited ends every process still in it. The helper leaves a job that lets it and
        # replaces the launcher; a job that does not ends it right after the hand-over on every
        # check, and the second such check in a row holds the build back.
        leaving = Installation("job-lets-helper-leave")
        self.assertEqual(leaving.outcome(in_job=True), "result true")
        self.assertEqual(leaving.wait_for_starts(1)[0], BUILD_NEXT)
        leaving.assert_idle_with(self, BUILD_NEXT)

        kept = Installation("job-keeps-helper")
        for _ in range(2):
            self.assertEqual(kept.outcome(in_job=False), "result true")
            self.assertEqual(kept.live(), N)
        self.assertEqual(kept.outcome(), "result false")
        self.assertEqual(kept.failed_build_digest(), sha256(NEXT))
        kept.assert_idle_with(self, BUILD_N)
        self.assertEqual(kept.starts(), [])

    def test_a_corrupt_executable_served_three_times_leaves_no_update_folder(self):
        write_site("corrupt-executable", BUILD_NEXT, NEXT,
                   descriptor=descriptor_for(BUILD_NEXT, sha256(NEXT[:-1] + b"?"), len(NEXT)))
        install = Installation("corrupt-three-times", site="corrupt-executable")
        for served in (1, 2, 3):
            with self.subTest(served=served):
                self.assertEqual(install.outcome(), "error " + NOT_DESCRIBED)
                self.assertEqual(install.update_folders(), [])
                # A refused download is no failed replacement: the next run fetches it again.
                self.assertEqual(requested_paths("corrupt-executable").count(
                    f"/corrupt-executable/releases/{BUILD_NEXT}/ZeltoLauncher.exe"), served)
        self.assertFalse(os.path.exists(install.staged("failed-build.txt")))

    def test_every_start_removes_the_update_folders_nothing_refers_to_but_not_one_being_staged(self):
        install = Installation("pruned-at-start")
        left = install.staged("e" * 32)
        write_file(os.path.join(left, "ZeltoLauncher.exe"), b"left by a launcher that died while downloading")
        self.assertEqual(install.run(), 0)
        self.assertEqual(install.update_folders(), [])

        # A start while another launcher of the folder stages an update leaves that folder alone.
        check = install.start_check(ZELTO_TEST_LINGER_AT_STEP="ParentStaged", ZELTO_TEST_LINGER_MS="6000")
        wait_until(lambda: install.update_folders() and os.path.exists(
            install.staged(os.path.join(install.update_folders()[0], "helper.exe"))), "the staged update")
        staged = install.update_folders()
        self.assertEqual(install.run(), 0)
        self.assertEqual(install.update_folders(), staged)
        self.assertEqual(check.wait(timeout=60), 0)
        self.assertEqual(read_file(os.path.join(install.logs, "result.txt")).decode().splitlines()[-1], "result true")
        self.assertEqual(install.wait_for_starts(3)[0], BUILD_NEXT)
        install.assert_idle_with(self, BUILD_NEXT)
        # The finished update's folder held the running helper; the next start takes it.
        wait_until(lambda: install.run() == 0 and install.update_folders() == [],
                   "a start to remove the finished update's folder")

    def test_a_launcher_folder_reached_through_a_folder_link_starts_and_updates(self):
        install = Installation("behind-a-link", site="same-build-behind-a-link")
        write_site("same-build-behind-a-link", BUILD_N, N)
        link = os.path.join(WORK, "links", "launcher")
        os.makedirs(os.path.dirname(link), exist_ok=True)
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(install.folder, link)
        linked = os.path.join(link, "ZeltoLauncher.exe")

        self.assertEqual(install.run(executable=linked), 0)
        self.assertEqual(install.starts(), [(BUILD_N, windows_path(linked))])
        self.assertEqual(install.check(executable=linked), (0, ["result false"]))

        # The client update of that launcher, into a plain folder.
        publish_client("client-behind-a-link", STAND_IN_CLIENT)
        client = os.path.join(WORK, "installs", "client-behind-a-link")
        shutil.rmtree(client, ignore_errors=True)
        ini = os.path.join(install.logs, "client.ini")
        site = f"http://127.0.0.1:{server_port}/client-behind-a-link"
        write_file(ini, "\r\n".join(["[Launcher]", f"InstallDirectory={windows_path(client)}",
                                      f"BaseUrl={site}/current/", f"ReleaseBaseUrl={site}/releases/",
                                      "AllowLoopbackHttp=1", ""]).encode())
        self.assertEqual(install.run("--update", "--config", windows_path(ini), executable=linked,
                                     ZELTO_TEST_EXIT_AFTER_START="0"), 0)
        self.assertEqual(read_file(os.path.join(client, "data", "readme.txt")), STAND_IN_CLIENT["data/readme.txt"])

        # A newer build is refused before anything is fetched: the helper could not replace a
        # launcher reached through a link, and nothing is left pending that would stop a start.
        write_file(install.ini, read_file(install.ini).replace(b"/same-build-behind-a-link/", b"/published/"))
        self.assertEqual(install.check(executable=linked), (0, ["error " + LINK_REFUSED]))
        self.assertNotIn(f"/published/releases/{BUILD_NEXT}/ZeltoLauncher.exe", requested_paths("published"))
        self.assertEqual(install.run(executable=linked), 0)
        self.assertEqual(install.live(), N)
        self.assertEqual(install.leftovers_beside_launcher(), [])

    def test_a_journal_that_can_be_neither_completed_nor_rolled_back_is_set_aside(self):
        unknown = sha256(b"a launcher build nobody staged")
        cases = [
            # Another build in place (the player fetched a launcher by hand).
            ("third-build-live", N, (unknown, sha256(NEXT)), "The launcher changed during update recovery."),
            # The new build in place, its staged descriptor gone.
            ("staged-files-missing", NEXT, (sha256(N), sha256(NEXT)), "Invalid launcher update file."),
        ]
        for name, live, (old, new), cause in cases:
            with self.subTest(name):
                install = Installation(f"set-aside-{name}")
                write_file(install.live_path, live)
                journal = f"ZELTO-SELF-UPDATE-1\n{'ab' * 16}\n{old}\n{new}\n".encode()
                write_file(install.staged("pending.txt"), journal)
                for starts in (1, 2):
                    self.assertEqual(install.run(), 0)
                    self.assertEqual(len(install.starts()), starts)
                    self.assertEqual(install.log_of_starts(), f"{cause} {SET_ASIDE}\r\n")
                self.assertFalse(os.path.exists(install.staged("pending.txt")))
                self.assertEqual(read_file(install.staged("set-aside.txt")), journal)
                self.assertEqual(install.live(), live)

    def test_power_loss_inside_the_swap_restores_the_old_launcher(self):
        for backup_survives in (True, False):
            with self.subTest(backup_survives=backup_survives):
                install = Installation(f"interrupted-swap-{backup_survives}")
                self.assertEqual(install.outcome(ZELTO_TEST_KILL_AT_STEP="InterruptedSwap"), "result true")
                wait_until(lambda: install.kills() == ["InterruptedSwap"], "the interrupted swap")
                self.assertIsNone(install.live())
                backups = [name for name in install.leftovers_beside_launcher() if name.endswith(".bak")]
                self.assertEqual(len(backups), 1)
                if not backup_survives:
                    os.remove(os.path.join(install.folder, backups[0]))
                # With no live launcher, only a launcher started from L under another name (a
                # copy the player kept) runs the recovery.
                rescue = os.path.join(install.folder, "rescue.exe")
                shutil.copy(ENV["ZELTO_LAUNCHER_N"], rescue)
                self.assertEqual(install.run(executable=rescue), 0)
                os.remove(rescue)
                install.assert_idle_with(self, BUILD_N)

    def test_a_new_build_that_does_not_come_up_is_undone_and_the_old_one_started_with_its_configuration(self):
        # Two ways a signed, verified build fails here: it dies after its start-up recovery
        # before it reports, and it cannot even be loaded (an import no system has, as an x64
        # build on 32-bit Windows or a missing system library would fail).
        unloadable = NEXT.replace(b"KERNEL32.dll", b"KERNEL99.dll")
        self.assertNotEqual(unloadable, NEXT)
        write_site("unloadable", BUILD_NEXT, unloadable)
        cases = [("dies-before-reporting", "published", {"ZELTO_TEST_KILL_AT_STEP": f"StartupRecovered@{BUILD_NEXT}"}),
                 ("cannot-load", "unloadable", {})]

        def run_case(case):
            name, site, extra = case
            install = Installation(f"not-up-{name}", site=site)
            outcome = install.outcome(**extra)
            build, _ = install.wait_for_starts(1)
            install.assert_idle_with(self, BUILD_N)
            return (name, outcome, build, install.start_arguments(0), read_file(install.staged("failure.txt")),
                    install.launcher_log(), read_file(install.staged("previous.exe")) == N,
                    install.kills() == ([f"StartupRecovered@{BUILD_NEXT}"] if extra else []))

        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            outcomes = list(pool.map(run_case, cases))
        # The helper put N back, recorded why (for N's next run and in the log beside the
        # configuration) and started N with the configuration it ran with.
        self.assertEqual(outcomes, [
            (name, "result true", BUILD_N, ["--config", windows_path(Installation.ini_of(f"not-up-{name}"))],
             NOT_STARTED.encode(), [NOT_STARTED], True, True) for name, _, _ in cases])

    def test_a_new_build_that_does_not_come_up_and_cannot_be_undone_is_never_called_undone(self):
        # previous.exe is damaged while the helper waits for the new build, which dies before it
        # reports: the old launcher cannot come back, and the helper must not say it did.
        install = Installation("not-up-not-restored")
        check = install.start_check(ZELTO_TEST_KILL_AT_STEP=f"StartupRecovered@{BUILD_NEXT}",
                                    ZELTO_TEST_LINGER_AT_STEP="HelperRestarted", ZELTO_TEST_LINGER_MS="8000")
        wait_until(lambda: f"StartupRecovered@{BUILD_NEXT}" in install.kills(), "the new build's end")
        write_file(install.staged("previous.exe"), b"damaged")
        check.wait(timeout=120)
        wait_until(lambda: os.path.exists(install.staged("failure.txt")), "the helper's verdict")
        self.assertEqual(read_file(install.staged("failure.txt")), NOT_RESTORED.encode())
        self.assertEqual(install.live(), NEXT)
        self.assertIn(NOT_RESTORED, install.launcher_log())

    def test_a_read_only_launcher_is_replaced_and_undone_all_the_same(self):
        # Windows refuses a rename over a read-only file, and a launcher unpacked from an archive
        # may be one; Wine renames over it all the same. So the launcher that a rename gives up
        # also keeps a second name outside L (a hard link): once it is replaced there, that name
        # shows whether the helper cleared the attribute before its rename.
        def writable(path):
            return bool(os.stat(path).st_mode & stat.S_IWUSR)

        def run_case(undone):
            install = Installation("read-only-" + ("undone" if undone else "replaced"))
            given_up = os.path.join(install.logs, "given-up.exe")

            def make_live_read_only():
                os.link(install.live_path, given_up)
                os.chmod(install.live_path, 0o444)

            if undone:
                # N+1 dies before it reports; while the helper waits for it, N+1 turns read-only.
                # The helper lingers long enough for N+1 to reach its end on a loaded machine too:
                # once it looks, it puts N back at once.
                check = install.start_check(ZELTO_TEST_KILL_AT_STEP=f"StartupRecovered@{BUILD_NEXT}",
                                            ZELTO_TEST_LINGER_AT_STEP="HelperRestarted", ZELTO_TEST_LINGER_MS="30000")
                wait_until(lambda: f"StartupRecovered@{BUILD_NEXT}" in install.kills(), "the new build's end")
                make_live_read_only()
                check.wait(timeout=120)
            else:
                make_live_read_only()
                self.assertEqual(install.outcome(), "result true")
            build, _ = install.wait_for_starts(1)
            install.assert_idle_with(self, build)
            # Nothing read-only is left in the way of the next update either.
            return (undone, build, read_file(given_up) == (NEXT if undone else N), writable(given_up),
                    writable(install.live_path))

        outcomes = [run_case(undone) for undone in (False, True)]
        self.assertEqual(outcomes, [(False, BUILD_NEXT, True, True, True), (True, BUILD_N, True, True, True)])

    def test_hostile_or_broken_server_changes_nothing(self):
        other = descriptor_for(BUILD_NEXT, sha256(NEXT[:-1]), len(NEXT))
        cases = [
            ("oversized-descriptor", lambda name: write_site(name, BUILD_NEXT, NEXT,
             descriptor=descriptor_for(BUILD_NEXT, sha256(NEXT), len(NEXT)) + b" " * 4096),
             "error Downloaded file exceeds its declared size."),
            ("bad-signature", lambda name: write_site(name, BUILD_NEXT, NEXT, signature=os.urandom(256)),
             "error " + SIGNATURE_INVALID),
            ("signature-of-another-descriptor", lambda name: write_site(name, BUILD_NEXT, NEXT, signature=sign(other)),
             "error " + SIGNATURE_INVALID),
            ("executable-not-described", lambda name: write_site(name, BUILD_NEXT, NEXT, descriptor=other),
             "error " + NOT_DESCRIBED),
            ("marker-of-another-build", lambda name: write_site(name, BUILD_NEXT + 1, NEXT),
             "error The launcher update build does not match its signed descriptor."),
            ("build-reused", lambda name: write_site(name, BUILD_N, NEXT),
             "error The published launcher build number was reused. Contact the administrator."),
            ("downgrade", lambda name: write_site(name, BUILD_N - 1, NEXT), "result false"),
            ("same-build", lambda name: write_site(name, BUILD_N, N), "result false"),
            ("nothing-published", lambda name: os.makedirs(os.path.join(SITES, name), exist_ok=True), "result false"),
            # An x86 build where x64 launchers look (a site laid out by hand): refused before
            # anything is staged for the replacement.
            ("x86-build", lambda name: write_site(name, BUILD_NEXT, as_x86(NEXT)), "error " + OTHER_MACHINE),
            # Only an x86 build published: nothing for an x64 launcher.
            ("x86-only", lambda name: publish_launcher(name, as_x86(NEXT), BUILD_NEXT), "result false"),
        ]
        for name, make_site, _ in cases:
            make_site(name)

        def run_case(case):
            name, _, expected = case
            install = Installation(f"hostile-{name}", site=name)
            return (name, install.outcome(), install.live() == N, os.path.exists(install.staged("pending.txt")),
                    os.path.exists(install.staged("failure.txt")), install.leftovers_beside_launcher(),
                    install.update_folders(), install.starts())

        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            outcomes = list(pool.map(run_case, cases))
        # Each fails with its sentence (or finds nothing to do), leaves L and the journal alone and
        # keeps nothing of what it downloaded.
        self.assertEqual(outcomes, [(name, expected, True, False, False, [], [], []) for name, _, expected in cases])

    def test_the_x64_launcher_takes_the_x64_build_of_a_site_that_publishes_both(self):
        publish_launcher("both-machines", NEXT, BUILD_NEXT)
        publish_launcher("both-machines", as_x86(NEXT), BUILD_NEXT)
        self.assertTrue(os.path.isfile(os.path.join(SITES, "both-machines", "x86", "current", "manifest.txt")))
        install = Installation("both-machines", site="both-machines")
        self.assertEqual(install.outcome(), "result true")
        self.assertEqual(install.wait_for_starts(1), (BUILD_NEXT, windows_path(install.live_path)))
        install.assert_idle_with(self, BUILD_NEXT)
        self.assertEqual(sorted(requested_paths("both-machines")), sorted(
            ["/both-machines/current/manifest.txt", f"/both-machines/releases/{BUILD_NEXT}/manifest.sig",
             f"/both-machines/releases/{BUILD_NEXT}/ZeltoLauncher.exe"]))

    def test_a_server_that_never_answers_ends_the_check_within_its_limits(self):
        # The test builds' request limits are a few seconds; the held answers are released
        # afterwards, so that no later test's release goes to them.
        write_site("silent", BUILD_NEXT, NEXT)
        for path in ("/silent/current/manifest.txt", f"/silent/releases/{BUILD_NEXT}/ZeltoLauncher.exe"):
            with self.subTest(path):
                control("reset", {})
                control("script", {"path": path, "responses": [{"file": True, "hold": "headers"}]})
                install = Installation("silent-" + os.path.basename(path).replace(".", "-"), site="silent")
                started = time.monotonic()
                try:
                    outcome = install.outcome()
                finally:
                    control("release", {})
                self.assertLess(time.monotonic() - started, 60)
                self.assertEqual(outcome, "error " + CANNOT_REACH)
                self.assertIn(path, requested_paths("silent"))
                install.assert_idle_with(self, BUILD_N)

    def test_only_the_official_file_name_updates_and_an_empty_url_checks_nothing(self):
        install = Installation("renamed")
        renamed = os.path.join(install.folder, "Launcher.exe")
        os.rename(install.live_path, renamed)
        code, lines = install.check(executable=renamed)
        self.assertEqual((code, lines[-1:]),
                         (0, ["error Use the official filename ZeltoLauncher.exe for automatic launcher updates."]))
        os.rename(renamed, install.live_path)
        write_file(install.ini, read_file(install.ini).replace(b"LauncherUpdateUrl=http", b"; http"))
        self.assertEqual(install.outcome(), "result false")
        self.assertEqual(requested_paths("published"), [])
        self.assertFalse(os.path.exists(install.staging_root))

    def test_helper_started_by_hand_with_a_bad_handle_writes_nothing(self):
        install = Installation("bad-handle")
        for handle in ["abc", "123456789012345678901", "18446744073709551616", "", "4", "8"]:
            with self.subTest(handle=handle):
                self.assertEqual(install.run("--apply-launcher-update", handle), 1)
                self.assertFalse(os.path.exists(install.staging_root))
                install.assert_idle_with(self, BUILD_N)
                self.assertEqual(install.starts(), [])

    def test_another_launcher_window_of_the_folder_stops_the_swap(self):
        install = Installation("other-window")
        other = subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path, "--test-stay", "60000"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(1)
            self.assertEqual(install.outcome(), "result true")
            # The helper gives up, keeps N in place and starts it once more.
            self.assertEqual(install.wait_for_starts(1)[0], BUILD_N)
        finally:
            other.kill()
            other.wait()
        self.assertEqual(read_file(install.staged("failure.txt")), OTHER_WINDOW.encode())
        self.assertEqual(install.live(), N)
        # The next run tells the helper's own sentence once; the build that failed here is not
        # fetched again until a day has passed.
        self.assertEqual(install.outcome(), "error " + OTHER_WINDOW)
        self.assertFalse(os.path.exists(install.staged("failure.txt")))
        control("reset", {})
        self.assertEqual(install.outcome(), "result false")
        self.assertEqual(requested_paths("published"), ["/published/current/manifest.txt",
                                                        f"/published/releases/{BUILD_NEXT}/manifest.sig"])
        install.age_failed_build(DAY - 60)
        self.assertEqual(install.outcome(), "result false")
        install.age_failed_build(60)
        self.assertEqual(install.outcome(), "result true")
        install.wait_for_starts(2)
        install.assert_idle_with(self, BUILD_NEXT)

    def test_a_file_in_the_way_of_the_staged_launcher_blocks_the_swap(self):
        install = Installation("stage-in-the-way")
        check = install.start_check(ZELTO_TEST_LINGER_AT_STEP="ParentCommitted", ZELTO_TEST_LINGER_MS="3000")
        # While the parent lingers after the commit, something takes the staged launcher's name.
        wait_until(lambda: os.path.exists(install.staged("pending.txt")), "the committed journal")
        identifier = read_file(install.staged("pending.txt")).decode().split("\n")[1]
        in_the_way = os.path.join(install.folder, f".zelto-launcher-{identifier}.tmp")
        write_file(in_the_way, b"not a launcher")
        self.assertEqual(check.wait(timeout=60), 0)
        self.assertEqual(install.wait_for_starts(1)[0], BUILD_N)
        self.assertEqual(read_file(install.staged("failure.txt")),
                         b"Cannot stage the launcher on its destination drive.")
        # The restarted launcher's recovery closed the journal and only then removed the file;
        # the next run reports the failure once.
        install.assert_idle_with(self, BUILD_N)
        self.assertEqual(install.outcome(), "error Cannot stage the launcher on its destination drive.")

    def test_a_start_waits_for_the_update_mutex(self):
        install = Installation("mutex")
        self.assertEqual(install.outcome(ZELTO_TEST_KILL_AT_STEP="HelperSwapped"), "result true")
        wait_until(lambda: install.kills() == ["HelperSwapped"], "the helper killed after the swap")
        holder = subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path, "--test-hold-update-mutex", "4000"],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
        # Two starts race for the mutex behind the holder: one finishes the replacement, the
        # other waits and then finds nothing left to do. Each has a client folder of its own, so
        # that they do not meet at the instance lock as well.
        racer_inis = [os.path.join(install.logs, f"racer-{i}", "launcher.ini") for i in range(2)]
        for i, ini in enumerate(racer_inis):
            Installation.write_ini(ini, os.path.join(install.logs, f"racer-{i}", "client"))
        racers = [subprocess.Popen([ENV["ZELTO_WINE_RUN"], install.live_path, "--config", windows_path(ini)],
                                   env=install.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                  for ini in racer_inis]
        time.sleep(1.5)
        still_waiting = install.starts() == [] and os.path.exists(install.staged("pending.txt"))
        self.assertEqual(holder.wait(), 0)
        self.assertTrue(still_waiting)
        self.assertEqual([racer.wait(timeout=60) for racer in racers], [0, 0])
        self.assertEqual([build for build, _ in install.starts()], [BUILD_NEXT, BUILD_NEXT])
        install.assert_idle_with(self, BUILD_NEXT)
        self.assertEqual(read_file(install.staged("previous.exe")), N)

    def test_z_parent_that_does_not_close_in_30_seconds(self):
        install = self.lingering
        self.assertEqual(self.lingering_check.wait(timeout=120), 0)
        self.assertEqual(read_file(os.path.join(install.logs, "result.txt")).decode().splitlines()[-1], "result true")
        wait_until(lambda: os.path.exists(install.staged("failure.txt")), "the helper's failure")
        self.assertEqual(read_file(install.staged("failure.txt")),
                         b"Close the previous launcher before applying its update.")
        # Nothing on L changed and nothing was started.
        self.assertEqual(install.live(), N)
        self.assertEqual(install.leftovers_beside_launcher(), [])
        self.assertEqual(install.starts(), [])
        self.assertEqual(install.outcome(), "error Close the previous launcher before applying its update.")
        self.assertFalse(os.path.exists(install.staged("failure.txt")))
        self.assertEqual(install.outcome(), "result false")
        install.age_failed_build()
        self.assertEqual(install.outcome(), "result true")
        install.wait_for_starts(1)
        install.assert_idle_with(self, BUILD_NEXT)


    def test_z_new_build_that_hangs_before_it_reports_is_stopped_and_undone(self):
        install = self.hanging
        self.assertEqual(self.hanging_check.wait(timeout=120), 0)
        self.assertEqual(read_file(os.path.join(install.logs, "result.txt")).decode().splitlines()[-1], "result true")
        # The helper gave N+1 its minute, ended it and put N back.
        self.assertEqual(install.wait_for_starts(1, timeout=150)[0], BUILD_N)
        install.assert_idle_with(self, BUILD_N)
        self.assertEqual(read_file(install.staged("failure.txt")), NOT_STARTED.encode())
        self.assertEqual(install.launcher_log(), [NOT_STARTED])
        self.assertEqual(install.start_arguments(0), ["--config", windows_path(install.ini)])


if __name__ == "__main__":
    unittest.main(verbosity=2)

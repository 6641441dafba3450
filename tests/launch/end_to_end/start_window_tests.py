#!/usr/bin/env python3
"""START in the real window: the built ZeltoLauncher.exe under Wine on the test X server, driven
with xdotool, installs and verifies the test client that admission-endpoint.sh published, asks
the admission endpoint (nginx + the ticket signer) for a ticket and starts the fake game
(FakeGame.cpp, installed as the game executable), which reports what it received. The status
line is read back from the screen with OCR.

Runs under admission-endpoint.sh (mode "endpoint"), whose variables it reads, with those of the
window suite (whose helpers it imports), ZELTO_DEPLOYMENT_IDENTITY (64 hex digits),
ZELTO_TASK_BAR_RESTORE (restores a minimised window, as a task bar button would) and DISPLAY.
"""

import difflib
import hashlib
import os
import re
import subprocess
import sys
import time
import unittest

ENV = os.environ
sys.path.insert(0, os.path.join(ENV["ZELTO_SOURCE_DIR"], "tests", "ui", "end_to_end"))
import window_end_to_end_tests as window  # noqa: E402
from window_end_to_end_tests import START_CENTRE, TITLE, e2e  # noqa: E402
from update_end_to_end_tests import (Installation, read_file, snapshot, wait_until, windows_path,  # noqa: E402
                                     write_file)

STARTED = "Game started. Press START to open another client."
RUNNING = "Game clients are running. START opens another client."
CLOSED = "Game closed. Press START to verify and play."
NO_TICKET = "Cannot obtain a valid game launch authorization. Please retry later."
VERIFIED = "Client verified. Ready to play!"
SENTENCES = [STARTED, RUNNING, CLOSED, NO_TICKET, VERIFIED,
             "The client is not ready to start. Complete verification before launching.",
             "The server release changed. Verify the client again before starting.",
             "A required game module changed. Repair the client before starting."]
# Where the status line is drawn, in reference-image coordinates.
STATUS_LINE = (413, 1004, 712, 24)

TICKET_SIZE, SIGNED_LENGTH = 516, 260
IDENTITY, RELEASE, EXECUTABLE, D3D9, MODULES = 68, 100, 132, 164, 196
# A variable the launcher inherits under the context's name in other letters: it must not reach
# the game beside the real one.
STALE_CONTEXT = ("zelto_launch_context", "999")
PASSED_THROUGH = ("ZELTO_TEST_PASSED_THROUGH", "kept as it is")


def sha256_of(path):
    return hashlib.sha256(read_file(path)).hexdigest()


def fold(text):
    """_wcsicmp's order: ASCII capitals compare as their small letters."""
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in text)


def parse_report(text):
    values, environment = {}, []
    for line in text.splitlines():
        key, _, value = line.partition(" ")
        if key == "env":
            environment.append(value)
        else:
            values[key] = value
    return values, environment


def signature_valid(ticket):
    """The ticket's signature checked with OpenSSL against the endpoint's own key."""
    folder = os.path.join(e2e.WORK, "signature")
    os.makedirs(folder, exist_ok=True)
    public, signed, signature = (os.path.join(folder, name) for name in ("public.pem", "signed.bin", "sig.bin"))
    subprocess.run(["openssl", "pkey", "-in", ENV["ZELTO_TEST_KEY"], "-pubout", "-out", public], check=True)
    write_file(signed, ticket[:SIGNED_LENGTH])
    write_file(signature, ticket[SIGNED_LENGTH:])
    return subprocess.run(["openssl", "dgst", "-sha256", "-verify", public, "-signature", signature, signed],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def status_line_text(launcher):
    """The status line as OCR reads it off the screen: a crop of the real screen, enlarged and
    inverted to dark text on light for the recogniser."""
    x, y = launcher.at(*STATUS_LINE[:2])
    width, height = int(STATUS_LINE[2] * launcher.scale), int(STATUS_LINE[3] * launcher.scale)
    crop = os.path.join(e2e.WORK, "status-line.png")
    subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                    "-colorspace", "gray", "-negate", "-resize", "400%", crop], check=True)
    return subprocess.run(["tesseract", crop, "-", "--psm", "7"], capture_output=True, text=True).stdout.strip()


def closest_sentence(text):
    """The status sentence the read text is, allowing a few misread letters; the line ends with
    the installed release's name, which is not part of the sentence."""
    text = re.sub(r"\s*Release \S+$", "", text)
    ratio = lambda sentence: difflib.SequenceMatcher(None, text, sentence).ratio()  # noqa: E731
    best = max(SENTENCES, key=ratio)
    return best if ratio(best) > 0.9 else None


class StartWindow(window.LauncherWindow):
    def click(self, skin_x, skin_y, repeat=1):
        # "mousemove --sync" waits for a motion event, which a pointer already in place never
        # sends: the second press of START would wait out xdotool's own time-out.
        window.xdotool("mousemove", "--sync", 0, 0)
        super().click(skin_x, skin_y, repeat)

    def minimised(self):
        """Without a window manager the X window of a minimised window stays on the screen (with
        its last frame); Wine marks it iconic in its hints."""
        hints = subprocess.run(["xprop", "-id", self.id, "WM_HINTS"], capture_output=True, text=True).stdout
        return "Initial state is Iconic State" in hints

    def restore(self):
        subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_TASK_BAR_RESTORE"], TITLE], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: not self.minimised(), "the window to come back", 30)

    def wait_for_status(self, sentence, timeout=60):
        seen = []

        def shows():
            seen.append(status_line_text(self))
            return closest_sentence(seen[-1]) == sentence

        try:
            wait_until(shows, f"the status line to read {sentence!r}", timeout)
        except AssertionError:
            raise AssertionError(f"the status line never read {sentence!r}; last read {seen[-1:]}") from None


class StartInTheWindow(unittest.TestCase):
    """One window on one installation for every test: each press of START verifies the client
    first, whatever the last test left, and each test closes the games it started."""

    @classmethod
    def setUpClass(cls):
        site = ENV["ZELTO_TEST_SITE"]
        # The fault server serves the folder holding the published site, so that the release is
        # at /site/.
        site_name = os.path.basename(site)
        e2e.server = e2e.start_for_class(cls, [sys.executable, ENV["ZELTO_FAULT_SERVER"], "--root",
                                               os.path.dirname(site)], stop="terminate", stdout=subprocess.PIPE,
                                         text=True)
        e2e.server_port = int(e2e.server.stdout.readline().split()[1])
        cls.keeper = e2e.start_for_class(cls, [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_GAME_STAND_IN"]],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.manifest_digest = sha256_of(os.path.join(site, "current", "manifest.txt"))
        cls.installation = Installation("start", e2e.site_url(site_name, "current"),
                                        e2e.site_url(site_name, "releases"))
        cls.reports = os.path.join(cls.installation.folder, "reports")
        os.makedirs(cls.reports)
        cls.launcher = StartWindow(cls.installation.ini, {"ZELTO_FAKE_GAME_REPORTS": windows_path(cls.reports),
                                                          STALE_CONTEXT[0]: STALE_CONTEXT[1],
                                                          PASSED_THROUGH[0]: PASSED_THROUGH[1]})
        # The start-up run installs the client.
        client = snapshot(ENV["ZELTO_TEST_CLIENT"])
        wait_until(lambda: snapshot(cls.installation.client) == client, "the installed client", 120)
        cls.launcher.wait_for_status(VERIFIED)

    @classmethod
    def tearDownClass(cls):
        write_file(os.path.join(cls.reports, "close-all"), b"")
        cls.launcher.close()

    def setUp(self):
        self.games_before = set(self.games())

    def tearDown(self):
        for pid in set(self.games()) - self.games_before:
            self.close_game(pid)
        if self.launcher.minimised():
            self.launcher.restore()

    def games(self):
        """pid -> report of every game started so far."""
        return {name[:-4]: parse_report(read_file(os.path.join(self.reports, name)).decode())
                for name in os.listdir(self.reports) if name.endswith(".txt")}

    def wait_for_new_game(self):
        """The pid and report of a game started since the last call (or the test's start)."""
        known = self.games_before | getattr(self, "seen", set())
        wait_until(lambda: set(self.games()) - known, "a started game", 90)
        pid = (set(self.games()) - known).pop()
        self.seen = getattr(self, "seen", set()) | {pid}
        return pid, self.games()[pid]

    def close_game(self, pid):
        write_file(os.path.join(self.reports, f"{pid}.close"), b"")

    def assert_contract_kept(self, report):
        values, environment = report
        client = self.installation.client
        image = windows_path(os.path.join(client, "QORH.exe"))
        self.assertEqual(values["image"], image)
        self.assertEqual(values["command-line"], f'"{image}"')
        self.assertEqual(values["working-folder"], windows_path(client))
        self.assertEqual(values["context-entries"], "1")
        self.assertEqual(values["section-writable"], "yes")
        # Sorted in _wcsicmp order up to the entries Wine appends behind the given block.
        given = environment[:next((i for i, e in enumerate(environment) if e.startswith("WINEDATADIR=")),
                                  len(environment))]
        self.assertEqual([fold(e) for e in given], sorted(fold(e) for e in given))
        self.assertIn("=".join(PASSED_THROUGH), given)
        context = [e for e in given if fold(e).startswith("zelto_launch_context=")]
        self.assertEqual(len(context), 1)
        self.assertTrue(context[0].startswith("ZELTO_LAUNCH_CONTEXT="))
        self.assertNotEqual(context[0], "ZELTO_LAUNCH_CONTEXT=" + STALE_CONTEXT[1])

        ticket = bytes.fromhex(values["ticket"])
        self.assertEqual(len(ticket), TICKET_SIZE)
        self.assertTrue(signature_valid(ticket), "the ticket's signature does not verify")
        self.assertEqual(ticket[IDENTITY:IDENTITY + 32].hex(), ENV["ZELTO_DEPLOYMENT_IDENTITY"].lower())
        self.assertEqual(ticket[RELEASE:RELEASE + 32].hex(), self.manifest_digest)
        for offset, name in ((EXECUTABLE, "QORH.exe"), (D3D9, "d3d9.dll"), (MODULES, "QorModules.dll")):
            self.assertEqual(ticket[offset:offset + 32].hex(), sha256_of(os.path.join(client, name)), name)

    def start_a_game(self):
        """Presses START and returns the pid of the game it started with the whole contract,
        once the window has minimised."""
        self.launcher.click(*START_CENTRE)
        pid, report = self.wait_for_new_game()
        self.assert_contract_kept(report)
        wait_until(self.launcher.minimised, "the window to minimise", 30)
        return pid

    def test_start_starts_the_verified_game_and_again_a_second_client(self):
        launcher = self.launcher
        first = self.start_a_game()
        launcher.restore()
        launcher.wait_for_status(STARTED)
        second = self.start_a_game()

        launcher.restore()
        self.close_game(first)
        launcher.wait_for_status(RUNNING)
        self.close_game(second)
        launcher.wait_for_status(CLOSED)
        self.assertEqual(self.installation.log(), b"")

    def test_an_endpoint_that_refuses_starts_nothing_and_says_so(self):
        closed = ENV["ZELTO_TEST_CLOSED"]
        open(closed, "w").close()
        try:
            self.launcher.click(*START_CENTRE)
            self.launcher.wait_for_status(NO_TICKET)
        finally:
            os.remove(closed)
        time.sleep(1)
        self.assertEqual(set(self.games()), self.games_before, "a refused start ran the game")
        self.assertFalse(self.launcher.minimised())


if __name__ == "__main__":
    unittest.main(verbosity=2)

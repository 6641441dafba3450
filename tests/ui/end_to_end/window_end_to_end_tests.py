#!/usr/bin/env python3
"""The launcher window as a player meets it: the built ZeltoLauncher.exe under Wine on the test
X server, driven with xdotool and read back with screenshots, against releases published by
zelto-publish and served on loopback by the fault server.

Environment (set by CTest): those of update_end_to_end_tests.py (whose helpers this suite
reuses), ZELTO_E2E_WORK (this suite's own scratch folder), ZELTO_LINK_RECORDER (the https
handler the link test registers), ZELTO_WRONG_SKIN_LAUNCHER (the launcher built with a 1447 x 1086
reference image) and DISPLAY.
"""

import os
import re
import struct
import subprocess
import sys
import time
import unittest

ENV = os.environ
sys.path.insert(0, os.path.join(ENV["ZELTO_SOURCE_DIR"], "tests", "update", "end_to_end"))
import update_end_to_end_tests as e2e  # noqa: E402
from update_end_to_end_tests import (CANCELLED, HELD_BODY, Installation, control, fetched_as,  # noqa: E402
                                     read_file, requested_paths, sample_client, snapshot, snapshot_of,
                                     wait_until, windows_path, write_file)

TITLE = "QOR Zelto Launcher"
SKIN_WIDTH, SKIN_HEIGHT = 1448, 1086
START_CENTRE = (1286, 941)
NOT_CONFIGURED = "No update server is configured. Please contact the server administrator."
SETTINGS_TITLE = "QOR Zelto - Game Settings"
SETTINGS_SIZE = (558, 390)
# Client pixels of the settings window's controls.
SETTINGS_VOLUME_FIELDS = [(372, 102), (372, 139), (372, 176), (372, 213)]
SETTINGS_SAVE = (367, 318)
GAME_SETTINGS = (b"; written by the game\r\n"
                 b"[GRAPHIC]\r\n"
                 b"VIDEO_WIDTH = 1600;\r\n"
                 b"VIDEO_HEIGHT = 900;\r\n"
                 b"WINDOW_MODE = true;\r\n"
                 b"GAMMA = 1.1;\r\n"
                 b"[SOUND]\r\n"
                 b"MAIN_VOLUME = 0.80;\r\n"
                 b"BACK_VOLUME = 0.50;\r\n"
                 b"EFFECT_VOLUME = 1.00;\r\n"
                 b"ENV_VOLUME = 0.25;\r\n"
                 b"[CHAT]\r\n"
                 b"FILTER = on;\r\n")


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


def expected_placement(screen_width, screen_height):
    """Scale and window rectangle for a work area that is the whole screen (no task bar)."""
    scale = min(f32(0.7320442), f32(f32(screen_width - 24) / 1448), f32(f32(screen_height - 35) / 1086))
    width, height = int(f32(scale * 1448)), int(f32(scale * 1086))
    return scale, ((screen_width - width) // 2, (screen_height - height) // 2, width, height)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True).stdout


def visible_windows(title):
    return xdotool("search", "--onlyvisible", "--name", f"^{re.escape(title)}$").split()


def geometry(window_id):
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window_id).split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def screen_rgb(x, y, width, height):
    """The real screen's pixels in that rectangle, as (r, g, b) tuples row by row."""
    raw = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]


def png_rgba(path):
    """Width, height and the RGBA bytes of a PNG file, exactly as stored (no alpha blending)."""
    size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True, check=True).stdout
    width, height = map(int, size.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgba:-"], capture_output=True, check=True).stdout
    return width, height, raw


class LauncherWindow:
    """One launcher in window mode on an installation's launcher.ini."""

    def __init__(self, ini, extra_env=None):
        env = dict(ENV, **(extra_env or {}))
        self.process = subprocess.Popen([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_LAUNCHER"], "--config", windows_path(ini)],
                                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: visible_windows(TITLE) or self.process.poll() is not None, "the launcher window", 90)
        if self.process.poll() is not None:
            log = os.path.join(os.path.dirname(ini), "launcher.log")
            logged = read_file(log).decode(errors="replace") if os.path.exists(log) else ""
            raise AssertionError(f"the launcher ended with {self.process.returncode} before showing its window;"
                                 f" launcher.log: {logged!r}")
        self.id = visible_windows(TITLE)[0]
        self.scale = geometry(self.id)[2] / SKIN_WIDTH

    def place(self):
        return geometry(self.id)

    def at(self, skin_x, skin_y):
        x, y, _, _ = self.place()
        return x + int(skin_x * self.scale), y + int(skin_y * self.scale)

    def click(self, skin_x, skin_y, repeat=1):
        x, y = self.at(skin_x, skin_y)
        xdotool("mousemove", "--sync", x, y)
        xdotool("click", "--repeat", repeat, "--delay", 60, 1)

    def drag(self, skin_x, skin_y, dx, dy):
        x, y = self.at(skin_x, skin_y)
        xdotool("mousemove", "--sync", x, y)
        xdotool("mousedown", 1)
        for step in range(1, 6):
            xdotool("mousemove", "--sync", x + dx * step // 5, y + dy * step // 5)
            time.sleep(0.05)
        xdotool("mouseup", 1)
        time.sleep(0.3)

    def start_in_colour(self):
        """START is drawn grey while a run is busy and in its colours otherwise."""
        x, y = self.at(START_CENTRE[0] - 60, START_CENTRE[1] - 10)
        pixels = screen_rgb(x, y, 16, 16)
        return sum(r - b for r, g, b in pixels) / len(pixels) > 40

    def status_in_orange(self):
        """A failed run's status line is orange; any other is pale green."""
        x, y = self.at(413, 1004)
        pixels = screen_rgb(x, y, int(712 * self.scale), int(24 * self.scale))
        return sum(1 for r, g, b in pixels if r > 200 and r - b > 70) > 20

    def wait_idle(self):
        wait_until(self.start_in_colour, "the run to end (START in colour)", 120)

    def wait_exit(self):
        return self.process.wait(timeout=60)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_for_box(title):
    wait_until(lambda: visible_windows(title), f"a message box titled {title!r}", 90)
    return visible_windows(title)[0]


def focused_window():
    return xdotool("getwindowfocus").strip()


def dismiss_box(box):
    """Answers the box with Return once it is the active window with the keyboard focus, and
    again only if it is still there long after. A key sent before that is lost (also when another
    program took the foreground: a click in the box brings it back); one sent after the box has
    gone reaches the launcher window, where Return presses the focused button."""
    deadline = time.monotonic() + 90
    while box in visible_windows_any():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for the message box to close")
        try:
            x, y, _, _ = geometry(box)
        except KeyError:  # gone meanwhile
            continue
        xdotool("mousemove", "--sync", x + 6, y + 6)  # the box's margin, away from its button
        xdotool("click", 1)
        xdotool("windowfocus", box)
        time.sleep(0.2)
        if focused_window() != box:
            continue
        xdotool("key", "Return")
        pressed = time.monotonic()
        while box in visible_windows_any() and time.monotonic() < pressed + 20:
            time.sleep(0.1)


def visible_windows_any():
    return xdotool("search", "--onlyvisible", "--name", ".").split()


class SettingsWindow:
    """The game settings window. Without a window manager its X window is its client area, so
    the outer corner is found from the outer size: equal borders left, right and bottom, the
    rest above."""

    def __init__(self, window_id):
        self.id = window_id
        self.x, self.y, self.width, self.height = geometry(window_id)

    def outer_corner(self):
        border = (SETTINGS_SIZE[0] - self.width) // 2
        return self.x - border, self.y - (SETTINGS_SIZE[1] - self.height - border)

    def click(self, x, y):
        xdotool("mousemove", "--sync", self.x + x, self.y + y)
        xdotool("click", 1)
        time.sleep(0.3)

    def set_volume(self, row, text):
        self.click(*SETTINGS_VOLUME_FIELDS[row])
        xdotool("key", "--delay", 80, "End", "BackSpace", "BackSpace", "BackSpace")
        xdotool("type", "--delay", 80, text)
        time.sleep(0.3)


def save_screenshot(name):
    """Keeps the screen as it is now in the suite's scratch folder."""
    subprocess.run(["import", "-silent", "-window", "root", os.path.join(e2e.WORK, name + ".png")], check=True)


class WindowEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        e2e.ensure_publish_tool()
        os.makedirs(e2e.SITES, exist_ok=True)
        cls.client = sample_client(os.path.join(e2e.WORK, "source"), seed=3)
        e2e.publish(os.path.join(e2e.WORK, "source"), os.path.join(e2e.SITES, "site"), "1.0", "releases", 2)
        e2e.publish(os.path.join(e2e.WORK, "source"), os.path.join(e2e.SITES, "flat"), "1.0", "flat", 2)
        cls.keeper = e2e.start_for_class(cls, [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_GAME_STAND_IN"]],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        e2e.server = e2e.start_for_class(cls, [sys.executable, ENV["ZELTO_FAULT_SERVER"], "--root", e2e.SITES],
                                         stop="terminate", stdout=subprocess.PIPE, text=True)
        e2e.server_port = int(e2e.server.stdout.readline().split()[1])
        width, height = map(int, xdotool("getdisplaygeometry").split())
        cls.scale, cls.placement = expected_placement(width, height)

    def setUp(self):
        control("reset", {})
        self.windows = []

    def tearDown(self):
        for window in self.windows:
            window.close()

    def open(self, installation, extra_env=None):
        window = LauncherWindow(installation.ini, extra_env)
        self.windows.append(window)
        return window

    def test_screenshot_mode_writes_one_frame_with_straight_alpha(self):
        installation = Installation("screenshot", "", extra="[Event]\nTitle=Harvest Festival")
        shot = os.path.join(installation.folder, "frame.png")
        completed = subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_LAUNCHER"], "--config",
                                    windows_path(installation.ini), "--screenshot", windows_path(shot)], timeout=120)
        self.assertEqual(completed.returncode, 0)
        self.assertEqual(visible_windows(TITLE), [], "screenshot mode showed a window")
        width, height, rgba = png_rgba(shot)
        self.assertEqual((width, height), (SKIN_WIDTH, SKIN_HEIGHT))

        def pixel(x, y):
            i = (y * width + x) * 4
            return tuple(rgba[i:i + 4])

        def area(x, y, w, h):
            return [pixel(px, py) for py in range(y, y + h) for px in range(x, x + w)]

        for corner in ((0, 0), (width - 1, 0), (0, height - 1), (width - 1, height - 1)):
            self.assertEqual(pixel(*corner)[3], 0, corner)
        self.assertTrue(all(rgba[((height - 1) * width + x) * 4 + 3] == 0 for x in range(width)), "last row")
        # Straight alpha: some edge pixel is brighter than its own alpha, which premultiplied
        # colour cannot be.
        edge = [p for p in area(0, 0, width, 120) if 0 < p[3] < 255]
        self.assertTrue(edge, "no semi-transparent edge")
        self.assertTrue(any(max(p[:3]) > p[3] for p in edge), "the colours are premultiplied")
        # Both bars empty: the trough colour from end to end, no gradient fill.
        for bar_y in (940, 982):
            trough = area(600, bar_y, 400, 1)
            self.assertTrue(all(abs(p[0] - 0x38) < 12 and abs(p[2] - 0x38) < 12 for p in trough), f"bar at {bar_y}")
        # The percentages are painted over: "0%" in yellow on the tile, both lines.
        upper = area(1042, 912, 92, 42)
        self.assertTrue(any(p[0] > 230 and p[1] > 200 and p[2] < 60 for p in upper), "no yellow 0%")
        self.assertTrue(any(min(p[:3]) > 220 for p in area(1042, 958, 92, 40)), "no light 0%")
        # The status line says that no update server is configured: light text on the dark bar.
        status = area(413, 1004, 712, 24)
        self.assertGreater(sum(1 for p in status if p[1] > 200 and p[2] > 150), 200, "no status line")
        # START in colour (not the grey of a busy run), with its artwork's alpha.
        start = area(START_CENTRE[0] - 60, START_CENTRE[1] - 10, 16, 16)
        self.assertGreater(sum(p[0] - p[2] for p in start) / len(start), 40)
        self.assertTrue(all(p[3] == 255 for p in start))

    def test_screenshot_mode_draws_long_news_titles_on_one_cut_line_each(self):
        long_title = ("Server maintenance on Thursday: the realm closes for new content, balance changes"
                      " and a long list of fixes that nobody reads to the end")

        def frame(name, news):
            installation = Installation(name, "", extra="[Event]\nTitle=Harvest Festival\n" + news)
            shot = os.path.join(e2e.WORK, name + ".png")
            completed = subprocess.run([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_LAUNCHER"], "--config",
                                        windows_path(installation.ini), "--screenshot", windows_path(shot)],
                                       timeout=120)
            self.assertEqual(completed.returncode, 0)
            width, _, rgba = png_rgba(shot)
            return lambda x, y, w, h: [rgba[(py * width + px) * 4:(py * width + px) * 4 + 4]
                                       for py in range(y, y + h) for px in range(x, x + w)]

        plain = frame("screenshot-no-news", "[News]")
        cut = frame("screenshot-long-news", f"[News]\nTitle1={long_title}\nDate1=12.03.2025\nTitle2={long_title}\n"
                                            f"Title3=Patch notes\nDate3={long_title}")
        # The panel's header and the two rows below stay as they are without news.
        self.assertEqual(cut(111, 600, 681, 49), plain(111, 600, 681, 49), "a title reached the news header")
        self.assertEqual(cut(111, 749, 681, 66), plain(111, 749, 681, 66), "a title reached rows 4 and 5")
        for row_top in (650, 683, 716):
            title = cut(232, row_top, 402, 33)
            self.assertNotEqual(title, plain(232, row_top, 402, 33), f"no title in the row at {row_top}")
            # Light text ends inside the title column and fills one line of the row.
            lit = [i for i, p in enumerate(title) if min(p[:3]) > 200]
            rows = {i // 402 for i in lit}
            self.assertLessEqual(max(rows) - min(rows), 26, f"more than one line in the row at {row_top}")

    def test_an_invalid_skin_is_reported_and_ends_with_code_1(self):
        installation = Installation("invalid-skin", "")
        launcher = subprocess.Popen([ENV["ZELTO_WINE_RUN"], ENV["ZELTO_WRONG_SKIN_LAUNCHER"], "--config",
                                     windows_path(installation.ini)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            box = wait_for_box("QOR Zelto")
            self.assertEqual(visible_windows(TITLE), [])
            dismiss_box(box)
            self.assertEqual(launcher.wait(timeout=60), 1)
        finally:
            if launcher.poll() is None:
                launcher.kill()
                launcher.wait()

    def test_the_window_installs_the_client_moves_by_its_top_band_and_closes_on_escape(self):
        installation = Installation("window", e2e.site_url("site", "current"), e2e.site_url("site", "releases"))
        window = self.open(installation)
        self.assertEqual(window.place(), self.placement)
        self.assertAlmostEqual(window.scale, self.scale, places=3)

        wait_until(lambda: snapshot(installation.client) == snapshot_of(self.client), "the installed client", 120)
        window.wait_idle()
        self.assertEqual(installation.log(), b"")

        before = window.place()
        window.drag(60, 520, 80, 50)
        self.assertEqual(window.place(), before, "a press below the top band moved the window")
        window.drag(300, 200, 80, 50)
        x, y, width, height = before
        self.assertEqual(window.place(), (x + 80, y + 50, width, height), "the top band does not drag")

        control("reset", {})
        window.click(*START_CENTRE, repeat=2)
        wait_until(lambda: "/site/current/manifest.txt" in requested_paths(), "START's run", 60)
        window.wait_idle()
        time.sleep(0.5)
        self.assertEqual(requested_paths().count("/site/current/manifest.txt"), 1, "two runs for two quick presses")
        self.assertEqual(snapshot(installation.client), snapshot_of(self.client))

        xdotool("key", "Escape")
        self.assertEqual(window.wait_exit(), 0)
        self.assertEqual(installation.log(), b"")

    def test_closing_during_a_held_download_cancels_the_run_at_once_and_keeps_the_client(self):
        installation = Installation("held", e2e.site_url("flat"))
        installation.install(self.client)
        os.remove(os.path.join(installation.client, "QORH.dll"))
        before = snapshot(installation.client)
        held, _, _ = fetched_as("flat", "QORH.dll")
        control("script", {"path": held, "responses": [HELD_BODY]})

        window = self.open(installation)
        wait_until(lambda: held in requested_paths(), "the held download", 60)
        wait_until(lambda: not window.start_in_colour(), "START drawn grey during the run", 30)
        window.click(1326, 147)  # Exit
        closed = time.monotonic()
        # The server goes on holding the body until the launcher has exited: neither the run nor
        # the close may wait for it. The run ends at once; the process then exits as after any
        # close (which itself takes seconds on a busy machine under Wine).
        try:
            wait_until(lambda: CANCELLED.encode() in installation.log(), "the cancelled run", 10)
            cancelled_after = time.monotonic() - closed
            code = window.process.wait(timeout=30)
        finally:
            control("release")
        self.assertLess(cancelled_after, 2.0, "the run waited for the server")
        self.assertEqual(code, 0)
        self.assertEqual(installation.log().decode().strip(), CANCELLED)
        self.assertEqual(snapshot(installation.client), before, "the client folder changed")

    def test_without_an_update_server_start_explains_and_starts_nothing(self):
        installation = Installation("unconfigured", "")
        window = self.open(installation)
        wait_until(lambda: installation.log().decode().strip() == NOT_CONFIGURED, "the start-up run's log line", 60)
        window.wait_idle()
        window.click(*START_CENTRE)
        box = wait_for_box("Client updates")
        dismiss_box(box)
        self.assertEqual(installation.log().decode().strip(), NOT_CONFIGURED, "START started a run")
        window.click(1326, 147)  # Exit
        self.assertEqual(window.wait_exit(), 0)

    def test_link_buttons_open_https_addresses_only(self):
        address = "https://chat.example.org/invite?code=QOR&lang=en"
        installation = Installation("links", "", extra=f"[Links]\nDiscord={address}\nYouTube=http://video.example.org/qor")
        record = os.path.join(installation.folder, "opened.txt")
        with https_handler(ENV["ZELTO_LINK_RECORDER"]):
            window = self.open(installation, {"ZELTO_LINK_RECORD": windows_path(record)})
            window.wait_idle()
            window.click(151 + 32, 932 + 32)  # Discord
            wait_until(lambda: os.path.exists(record) and os.path.getsize(record) > 0, "the shell to open the address", 60)
            self.assertEqual(read_file(record).decode(), address)

            window.click(228 + 32, 932 + 32)  # YouTube, configured with plain HTTP
            dismiss_box(wait_for_box("QOR Zelto"))
            window.click(1326, 147)
            self.assertEqual(window.wait_exit(), 0)

    def test_game_settings_opens_over_the_window_saves_the_file_and_holds_the_window(self):
        installation = Installation("settings", "")
        settings_file = os.path.join(installation.client, "user", "SystemEnv.txt")
        os.makedirs(os.path.dirname(settings_file))
        write_file(settings_file, GAME_SETTINGS)
        window = self.open(installation)
        window.wait_idle()

        window.click(1137 + 61, 110 + 37)  # Game Settings
        settings = SettingsWindow(wait_for_box(SETTINGS_TITLE))
        main_x, main_y, _, _ = window.place()
        self.assertEqual(settings.outer_corner(), (main_x + 170, main_y + 170))

        window.click(1326, 147)  # Exit, ignored while the settings window is open
        time.sleep(1)
        self.assertIsNone(window.process.poll(), "the launcher took a click while the settings window was open")
        self.assertIn(settings.id, visible_windows(SETTINGS_TITLE))

        settings.set_volume(0, "35")
        save_screenshot("game-settings")
        settings.click(*SETTINGS_SAVE)
        wait_until(lambda: not visible_windows(SETTINGS_TITLE), "the settings window to close", 60)
        self.assertEqual(read_file(settings_file),
                         GAME_SETTINGS.replace(b"MAIN_VOLUME = 0.80;", b"MAIN_VOLUME = 0.35;"))
        self.assertEqual(read_file(settings_file + ".launcher.bak"), GAME_SETTINGS)

        window.click(1326, 147)  # Exit works again
        self.assertEqual(window.wait_exit(), 0)

    def test_enter_and_space_press_the_focused_button(self):
        installation = Installation("keys", e2e.site_url("nowhere"))
        settings_file = os.path.join(installation.client, "user", "SystemEnv.txt")
        os.makedirs(os.path.dirname(settings_file))
        write_file(settings_file, GAME_SETTINGS)
        window = self.open(installation)
        window.wait_idle()
        runs = lambda: sum(1 for path in requested_paths() if path.startswith("/nowhere/"))  # noqa: E731
        control("reset", {})

        window.click(60, 520)  # the window itself takes the keyboard; nothing lies there
        xdotool("key", "Return")
        time.sleep(1)
        self.assertEqual(visible_windows(SETTINGS_TITLE), [], "Return without a focused button opened Game Settings")

        # Game Settings, Exit, the two "More" buttons, then START.
        xdotool("key", "--delay", 150, "Tab", "Tab", "Tab", "Tab", "Tab", "Return")
        wait_until(runs, "START's run from Return", 60)
        self.assertEqual(visible_windows(SETTINGS_TITLE), [], "Return on START opened Game Settings")
        window.wait_idle()
        xdotool("key", "space")
        wait_until(lambda: runs() > 1, "START's run from Space", 60)
        window.wait_idle()

        # Back over the two "More" buttons to Exit.
        xdotool("key", "--delay", 150, "shift+Tab", "shift+Tab", "shift+Tab", "Return")
        self.assertEqual(window.wait_exit(), 0)
        self.assertEqual(visible_windows(SETTINGS_TITLE), [])

    def test_after_the_folder_refusal_game_settings_stay_on_the_started_folder(self):
        installation = Installation("moved", e2e.site_url("site", "current"), e2e.site_url("site", "releases"))
        moved = os.path.join(installation.folder, "moved")
        window = self.open(installation)
        wait_until(lambda: snapshot(installation.client) == snapshot_of(self.client), "the installed client", 120)
        window.wait_idle()
        self.assertFalse(window.status_in_orange(), "the start-up run failed")
        settings_file = os.path.join(installation.client, "user", "SystemEnv.txt")
        os.makedirs(os.path.dirname(settings_file))
        write_file(settings_file, GAME_SETTINGS)

        installation.install_directory = "moved"
        installation.use_site(e2e.site_url("elsewhere"))
        control("reset", {})
        window.click(*START_CENTRE)
        wait_until(window.status_in_orange, "the refusal in the status line", 30)
        window.wait_idle()
        self.assertEqual(requested_paths(), [], "a run started on the changed folder")

        window.click(1137 + 61, 110 + 37)  # Game Settings: the settings of the folder the launcher holds
        settings = SettingsWindow(wait_for_box(SETTINGS_TITLE))
        self.assertEqual(visible_windows("Game settings"), [], "the settings were read from the new folder")
        settings.click(*SETTINGS_SAVE)
        wait_until(lambda: not visible_windows(SETTINGS_TITLE), "the settings window to close", 60)
        self.assertEqual(read_file(settings_file + ".launcher.bak"), GAME_SETTINGS, "saved elsewhere")
        self.assertFalse(os.path.exists(moved), "the launcher wrote into the new folder")
        window.click(1326, 147)
        self.assertEqual(window.wait_exit(), 0)


class https_handler:
    """Makes program the handler of https addresses in the test prefix while in use."""
    KEY = r"HKLM\Software\Classes\https\shell\open\command"

    def __init__(self, program):
        self.program = program

    def reg(self, *args):
        return subprocess.run([ENV["ZELTO_WINE_RUN"], "reg", *args], capture_output=True, text=True)

    def __enter__(self):
        query = self.reg("query", self.KEY, "/ve")
        match = re.search(r"REG_\w+\s+(.*)", query.stdout)
        self.previous = match.group(1).strip() if match else None
        self.reg("add", self.KEY, "/ve", "/d", f'"{windows_path(self.program)}" "%1"', "/f")
        return self

    def __exit__(self, *exc):
        if self.previous is not None:
            self.reg("add", self.KEY, "/ve", "/d", self.previous, "/f")


if __name__ == "__main__":
    unittest.main(verbosity=2)

#!/usr/bin/env python3
"""The game settings window for real: settings_window_host (a plain owner window that calls
showGameSettings) runs under Wine on a virtual X display of its own, xdotool clicks and types,
and the settings file on disk and the host's log tell what happened. The host logs what X
cannot show: the settings window's place, its resolution list and the text of message boxes.

Environment (set by CTest): ZELTO_WINE_RUN, ZELTO_SETTINGS_HOST, ZELTO_GAME_STAND_IN,
ZELTO_SETTINGS_WORK (a scratch folder). Screenshots are kept in ZELTO_SETTINGS_WORK.
"""

import os
import shutil
import subprocess
import time
import unittest

ENV = os.environ
WORK = os.path.abspath(ENV["ZELTO_SETTINGS_WORK"])
TITLE = "QOR Zelto - Game Settings"
OWNER_CLIENT = (61, 51)  # the host's owner window: a bordered popup at (60, 50)

ORIGINAL = (b"; game settings\r\n"
            b"[GRAPHIC]\r\n"
            b"VIDEO_WIDTH = 1600;\r\n"
            b"VIDEO_HEIGHT = 900;\r\n"
            b"WINDOW_MODE = true;\r\n"
            b"GAMMA = 1.1;\r\n"
            b"[SOUND]\r\n"
            b"MAIN_VOLUME = 0.80;\r\n"
            b"BACK_VOLUME = 0.50;\r\n"
            b"EFFECT_VOLUME = 1.00;\r\n"
            b"ENV_VOLUME = 0.25; quiet\r\n"
            b"[CHAT]\r\n"
            b"FILTER = on;\r\n")

# Client pixels of the controls (the window's own layout).
COMBO = (122, 53)
WINDOWED = (295, 56)
VOLUME_FIELDS = [(372, 102), (372, 139), (372, 176), (372, 213)]
SAVE = (367, 318)
CANCEL = (475, 318)

display_env = None
xvfb = None


def windows_path(linux_path):
    return "Z:" + os.path.abspath(linux_path).replace("/", "\\")


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.1)


def setUpModule():
    global display_env, xvfb
    os.makedirs(WORK, exist_ok=True)
    for number in range(150, 200):
        if os.path.exists(f"/tmp/.X{number}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1920x1200x24", "-nolisten", "tcp"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        if xvfb.poll() is None:
            display_env = dict(ENV, DISPLAY=f":{number}")
            break
    else:
        raise RuntimeError("no free X display")
    # No window manager runs here, so Wine draws the host's captions itself, close box
    # included, as Windows does. The setting is the host program's own.
    subprocess.run([ENV["ZELTO_WINE_RUN"], "reg", "add", r"HKCU\Software\Wine\AppDefaults\settings_window_host.exe\X11 Driver",
                    "/v", "Managed", "/d", "N", "/f"], env=display_env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def tearDownModule():
    if xvfb:
        xvfb.kill()
        xvfb.wait()


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], env=display_env, capture_output=True, text=True).stdout


def visible_windows(title):
    return xdotool("search", "--onlyvisible", "--name", f"^{title}$").split()


def click(x, y):
    xdotool("mousemove", x, y, "click", 1)
    time.sleep(0.3)


def key(*names):
    xdotool("key", "--delay", 80, *names)
    time.sleep(0.3)


def screenshot(name):
    subprocess.run(["import", "-display", display_env["DISPLAY"], "-window", "root",
                    os.path.join(WORK, name + ".png")], check=True)


class Host:
    """One run of the host program over an installation folder."""

    def __init__(self, installation, game_name):
        self.log_path = os.path.join(WORK, "host.log")
        if os.path.exists(self.log_path):
            os.remove(self.log_path)
        self.process = subprocess.Popen(
            [ENV["ZELTO_WINE_RUN"], ENV["ZELTO_SETTINGS_HOST"], windows_path(installation), game_name,
             windows_path(self.log_path)], env=display_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: "ready" in self.lines(), "the host window", timeout=120)
        wait_until(lambda: visible_windows("Settings Test Owner"), "the owner window")

    def close(self):
        self.process.kill()
        self.process.wait()

    def lines(self):
        try:
            with open(self.log_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def next_line(self, prefix, after):
        return wait_until(lambda: next((line for line in self.lines()[after:] if line.startswith(prefix)), None),
                          f"a log line starting with {prefix!r}")

    def owner_button(self, index):
        """Presses Game Settings (0), Count (1) or Busy (2) on the owner window."""
        click(OWNER_CLIENT[0] + 100 + 180 * index, OWNER_CLIENT[1] + 40)

    def open_settings(self):
        """Opens the settings window; returns its log line's numbers and its resolution list."""
        before = len(self.lines())
        self.owner_button(0)
        place = self.next_line("settings ", before)
        self.resolutions = self.next_line("resolutions ", before)[len("resolutions "):].split("|")
        wait_until(lambda: visible_windows(TITLE), "the settings window")
        self.window = [int(n) for n in place.split()[1:]]
        return self.window

    def click_control(self, position):
        click(self.window[4] + position[0], self.window[5] + position[1])

    def set_volume(self, row, text):
        self.click_control(VOLUME_FIELDS[row])
        key("End", "BackSpace", "BackSpace", "BackSpace")
        if text:
            xdotool("type", "--delay", 80, text)
            time.sleep(0.3)

    def save_refused_with(self, screenshot_name=None):
        """Presses Save, expects a message box, closes it and returns its text."""
        before = len(self.lines())
        self.click_control(SAVE)
        message = self.next_line("message ", before)[len("message "):]
        wait_until(lambda: visible_windows("Game settings"), "the message box")
        if screenshot_name:
            screenshot(screenshot_name)
        key("Return")
        wait_until(lambda: not visible_windows("Game settings"), "the message box to close")
        return message

    def wait_closed(self):
        wait_until(lambda: not visible_windows(TITLE), "the settings window to close")
        return self.next_line("closed ", 0)


class SettingsWindowTest(unittest.TestCase):
    def setUp(self):
        self.folder = os.path.join(WORK, self.id().split(".")[-1])
        shutil.rmtree(self.folder, ignore_errors=True)
        self.installation = os.path.join(self.folder, "QOR Zelto")
        self.user = os.path.join(self.installation, "user")
        os.makedirs(self.user)
        self.settings_file = os.path.join(self.user, "SystemEnv.txt")
        with open(self.settings_file, "wb") as f:
            f.write(ORIGINAL)
        self.game_name = f"ZeltoSettingsGame{os.getpid()}.exe"
        self.host = Host(self.installation, self.game_name)

    def tearDown(self):
        self.host.close()

    def assertUntouched(self):
        self.assertEqual(read_file(self.settings_file), ORIGINAL)
        self.assertEqual(os.listdir(self.user), ["SystemEnv.txt"])

    def test_save_writes_the_chosen_values_and_keeps_every_other_line(self):
        host = self.host
        x, y, width, height, _, _ = host.open_settings()
        self.assertEqual((x, y), (60 + 170, 50 + 170), "placed at the owner's corner + (170, 170)")
        self.assertEqual((width, height), (558, 390))
        self.assertEqual(host.resolutions[0], "1600 x 900", "the file's resolution comes first")
        self.assertEqual(len(host.resolutions), len(set(host.resolutions)))
        self.assertGreater(len(host.resolutions), 1, "the display's modes follow")
        screenshot("settings-opened")

        # The owner is disabled: its Count button does nothing while the window is open.
        clicks_before = host.lines().count("click")
        host.owner_button(1)
        self.assertTrue(visible_windows(TITLE))

        # The resolution box has the keyboard focus: Down picks the next resolution.
        key("Down")
        host.click_control(WINDOWED)
        host.set_volume(0, "35")
        screenshot("settings-changed")
        host.click_control(SAVE)
        self.assertEqual(host.wait_closed(), "closed foreground=yes")
        self.assertEqual(host.lines().count("click"), clicks_before, "the owner ignored the click")

        new_width, new_height = host.resolutions[1].split(" x ")
        expected = ORIGINAL.replace(b"VIDEO_WIDTH = 1600;", b"VIDEO_WIDTH = " + new_width.encode() + b";")
        expected = expected.replace(b"VIDEO_HEIGHT = 900;", b"VIDEO_HEIGHT = " + new_height.encode() + b";")
        expected = expected.replace(b"WINDOW_MODE = true;", b"WINDOW_MODE = false;")
        expected = expected.replace(b"MAIN_VOLUME = 0.80;", b"MAIN_VOLUME = 0.35;")
        expected = expected.replace(b"ENV_VOLUME = 0.25; quiet", b"ENV_VOLUME = 0.25;")
        self.assertEqual(read_file(self.settings_file), expected)
        self.assertEqual(read_file(self.settings_file + ".launcher.bak"), ORIGINAL)
        self.assertEqual(sorted(os.listdir(self.user)), ["SystemEnv.txt", "SystemEnv.txt.launcher.bak"])

        # The owner works again.
        host.owner_button(1)
        wait_until(lambda: host.lines().count("click") == clicks_before + 1, "the owner's click")

    def test_refused_saves_keep_the_window_open_with_the_players_input(self):
        host = self.host
        host.open_settings()
        host.set_volume(1, "250")
        self.assertEqual(host.save_refused_with("settings-volume-refused"), "Sound volumes must be between 0 and 100.")
        self.assertTrue(visible_windows(TITLE))
        host.set_volume(1, "")
        screenshot("settings-empty-volume")
        self.assertEqual(host.save_refused_with(), "Enter a volume between 0 and 100.")
        self.assertTrue(visible_windows(TITLE))
        host.set_volume(1, "50")

        # A process named like the game, started from anywhere, blocks saving.
        elsewhere = os.path.join(self.folder, "elsewhere")
        os.makedirs(elsewhere)
        game = os.path.join(elsewhere, self.game_name)
        shutil.copy(ENV["ZELTO_GAME_STAND_IN"], game)
        started = os.path.join(elsewhere, "started")
        stand_in = subprocess.Popen([ENV["ZELTO_WINE_RUN"], game, windows_path(started)], env=display_env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until(lambda: os.path.exists(started), "the game stand-in", timeout=60)
            self.assertEqual(host.save_refused_with(),
                             "Close the game and wait for client updates before saving game settings.")
        finally:
            stand_in.kill()
            stand_in.wait()
        self.assertTrue(visible_windows(TITLE))
        host.click_control(VOLUME_FIELDS[0])  # the keyboard back in the window after the box
        key("Escape")
        host.wait_closed()
        self.assertUntouched()

        # So does an update run: the busy flag.
        host.owner_button(2)
        host.next_line("busy on", 0)
        host.open_settings()
        self.assertEqual(host.save_refused_with(),
                         "Close the game and wait for client updates before saving game settings.")
        host.click_control(CANCEL)
        host.wait_closed()
        self.assertUntouched()

    def test_cancel_escape_and_the_close_box_leave_the_file_untouched(self):
        host = self.host
        for close in ("cancel", "escape", "close box"):
            with self.subTest(close):
                before = len(host.lines())
                x, y, width, _, _, _ = host.open_settings()
                host.set_volume(0, "7")
                if close == "cancel":
                    host.click_control(CANCEL)
                elif close == "escape":
                    key("Escape")
                else:
                    click(x + width - 14, y + 12)
                wait_until(lambda: not visible_windows(TITLE), "the settings window to close")
                self.assertEqual(host.next_line("closed ", before), "closed foreground=yes")
                self.assertUntouched()

    def test_an_unreadable_file_shows_why_and_opens_nothing(self):
        host = self.host
        with open(self.settings_file, "wb") as f:
            f.write(b"[GRAPHIC]\r\nVIDEO_WIDTH = 800;\r\n")
        before = len(host.lines())
        host.owner_button(0)
        self.assertEqual(host.next_line("message ", before), "message Choose a valid game resolution.")
        wait_until(lambda: visible_windows("Game settings"), "the message box")
        screenshot("settings-unreadable")
        self.assertFalse(visible_windows(TITLE))
        host.owner_button(1)  # the owner is disabled already while the box shows
        time.sleep(1)
        self.assertNotIn("click", host.lines(), "the owner took a click behind the error box")
        wait_until(lambda: visible_windows("Game settings"), "the message box to be shown again")
        xdotool("windowfocus", visible_windows("Game settings")[0])
        key("Return")
        host.next_line("closed ", before)
        self.assertFalse(visible_windows(TITLE))
        host.owner_button(1)
        wait_until(lambda: "click" in host.lines(), "the owner's click: it was never disabled")


if __name__ == "__main__":
    unittest.main(verbosity=2)

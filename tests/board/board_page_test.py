#!/usr/bin/env python3
"""The web board's page in a real browser: Debian's chromium, driven through chromedriver, against
halvex-flash itself (board_station_driver: flash_main as a continuous station of four test units,
each held at points of its life until the page has been read). Each tile's words through a whole
run, a serial number that is markup shown as text, the sound switch, the line's rules stopping the
line and setting a port aside, "Station gone" when the station stops answering, stops or dies, and
the page coming back by itself when the station starts again.

    board_page_test.py DRIVER [SCREENSHOT]

SCREENSHOT: where to save the board mid-run (1920 x 1080), for the documentation.
Talks to the board on 127.0.0.1 alone; every wait is bounded.
"""

import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

DRIVER = sys.argv[1] if len(sys.argv) > 1 else ""
SCREENSHOT = sys.argv[2] if len(sys.argv) > 2 else ""
MARKUP_SERIAL = "<img src=x onerror=\"document.title='run'\">"
PORTS = ["1-1", "1-2", "1-3", "1-4"]
GONE_WITHIN = 5.0  # seconds, as the board promises
LINE_STOPPED = "2 failures in a row: check the fixture and the images, then restart the station"


def station_arguments(board, *more):
    return ["--station", "--continuous", "--board", board, "--json", "--station-name", "line 7",
            "--port", ",".join(PORTS), *more]


class Station:
    """halvex-flash through the driver: its JSON events and the driver's "held" lines, read on a
    thread of their own."""

    def __init__(self, log, *arguments):
        self.process = subprocess.Popen([DRIVER, "--", *arguments], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.heard = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def _first(self, matches, what, timeout):
        """The first line not yet taken that `matches`; earlier ones are kept."""
        for line in self.heard:
            if matches(line):
                self.heard.remove(line)
                return line
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            try:
                line = self.lines.get(timeout=max(until - time.monotonic(), 0.01))
            except queue.Empty:
                break
            if matches(line):
                return line
            self.heard.append(line)
        raise AssertionError(f"the station never said {what}; it said {self.heard[-20:]}")

    def held(self, port, point, timeout=15):
        """The percentage it holds at, for a flashing point."""
        words = self._first(lambda line: line.startswith(f"held {port} {point}"), f"held {port} {point}",
                            timeout).split()
        return int(words[3]) if len(words) > 3 else None

    def event(self, name, timeout=15, **fields):
        """halvex-flash's next JSON event `name` whose fields are `fields`."""
        def matches(line):
            if not line.startswith("{"):
                return False
            event = json.loads(line)
            return event["event"] == name and all(event.get(k) == v for k, v in fields.items())
        return json.loads(self._first(matches, f"{name} {fields}", timeout))

    def say(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def exit_status(self, timeout=10):
        """How it ends by itself."""
        return self.process.wait(timeout=timeout)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        code = self.process.wait(timeout=10)
        self.process.stdin.close()
        self.process.stdout.close()
        return code


class LoopbackService(Service):
    """chromedriver reached at 127.0.0.1: selenium's own "localhost" needs a hosts file that names
    it, which a bare Debian root has not."""

    @property
    def service_url(self):
        return f"http://127.0.0.1:{self.port}"

    def is_connectable(self):
        return utils.is_connectable(self.port, host="127.0.0.1")


class Browser:
    """Debian's chromium, started here and driven by chromedriver at its DevTools address, as
    127.0.0.1: chromedriver names a browser it starts itself "localhost", for the same hosts file."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="board-chromium-")
        arguments = ["--headless=new", "--disable-gpu", f"--user-data-dir={self.profile}",
                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                     "--no-first-run", "--window-size=1920,1080", "--hide-scrollbars",
                     "--remote-debugging-port=0"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            arguments.append("--no-sandbox")  # chromium will not start as root without it
        self.chromium = subprocess.Popen([shutil.which("chromium") or "/usr/bin/chromium", *arguments,
                                          "about:blank"],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            options = webdriver.ChromeOptions()
            options.debugger_address = f"127.0.0.1:{self.devtools_port()}"
            options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
            service = LoopbackService(shutil.which("chromedriver") or "/usr/bin/chromedriver")
            self.driver = webdriver.Chrome(service=service, options=options)
            self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                        {"width": 1920, "height": 1080, "deviceScaleFactor": 1,
                                         "mobile": False})
        except BaseException:
            self.end_chromium()
            raise

    def devtools_port(self):
        # Chromium writes the port it took into its profile, once it listens.
        active = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if self.chromium.poll() is not None:
                raise RuntimeError(f"chromium ended at its start, status {self.chromium.returncode}")
            try:
                with open(active, encoding="ascii") as lines:
                    port = lines.readline().strip()
                if port.isdigit():
                    return int(port)
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise RuntimeError("chromium never said where its DevTools listen")

    def end_chromium(self):
        # Chromium and its helpers are a process group of their own: all of it ends before its
        # profile goes.
        for stop in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.chromium.pid, stop)
            except ProcessLookupError:
                break
            if self.chromium_gone(within=10):
                break
        self.chromium.wait()
        shutil.rmtree(self.profile, ignore_errors=True)

    def chromium_gone(self, within):
        deadline = time.monotonic() + within
        while time.monotonic() < deadline:
            self.chromium.poll()  # reaps chromium itself, whose group is gone with its helpers
            try:
                os.killpg(self.chromium.pid, 0)
            except ProcessLookupError:
                return True
            time.sleep(0.05)
        return False

    def end(self):
        try:
            self.driver.quit()  # chromedriver's end: the browser it did not start stays
        finally:
            self.end_chromium()


TILE = """
const tile = document.querySelector(`.tile[data-port="${arguments[0]}"]`);
if (!tile) return null;
const text = (selector) => tile.querySelector(selector).textContent.replace(/\\u00a0/g, ' ');
return {state: tile.className.replace('tile', '').trim(), name: text('.name'), words: text('.words'),
        serial: text('.serial'), background: getComputedStyle(tile).backgroundColor};
"""


class BoardPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.log = tempfile.TemporaryFile(mode="w+")
        # Any free port, which halvex-flash says where it found.
        cls.station = Station(cls.log, *station_arguments(
            "127.0.0.1:0", "--port-name", ";".join(f"{port}=Slot {i + 1}" for i, port in enumerate(PORTS)),
            "--batch", "4", "--stop-after-failures", "2"))
        board = cls.station.event("board")
        cls.address = board["address"]
        assert board["url"] == f"http://{cls.address}/" and cls.address.startswith("127.0.0.1:"), board
        cls.chromium = Browser()
        cls.browser = cls.chromium.driver
        cls.browser.get(board["url"])

    @classmethod
    def tearDownClass(cls):
        cls.chromium.end()
        cls.station.end()
        cls.log.close()

    def js(self, script, *arguments):
        return self.browser.execute_script(script, *arguments)

    def tile(self, port):
        return self.js(TILE, port)

    def until(self, what, check, timeout=10):
        """Waits for `check()` to hold; says what it last saw if it never did."""
        seen = []

        def holds(_):
            seen[:] = [check()]
            return bool(seen[0])

        try:
            WebDriverWait(self.browser, timeout, poll_frequency=0.05).until(holds)
        except Exception:
            self.fail(f"{what}: not within {timeout} s (last seen: {seen})")

    def shows(self, port, words, state):
        self.until(f"{port} says {words!r}",
                   lambda: (t := self.tile(port)) and t["words"] == words and t["state"] == state and t)

    def line_shows(self, state, why):
        self.until(f"the line {state}", lambda: self.js(
            "return [document.getElementById('line-state').textContent, document.getElementById('line-why').textContent,"
            " document.getElementById('line-why').hidden]") == [state, why, False])

    def gone_within(self, seconds, words="Station gone"):
        began = time.monotonic()
        self.until("Station gone", lambda: self.js(
            "return !document.getElementById('gone').hidden && document.body.classList.contains('gone') && "
            "document.getElementById('gone').textContent"), timeout=seconds + 1)
        took = time.monotonic() - began
        self.assertLessEqual(took, seconds)
        self.assertEqual(self.js("return document.getElementById('gone').textContent"), words)
        # Nothing the station said last passes for now: every tile grey, the header grey, no green.
        for port in PORTS:
            red, green, blue = (int(v) for v in self.tile(port)["background"][4:-1].split(",")[:3])
            self.assertTrue(red == green == blue, f"{port} is not grey: {self.tile(port)['background']}")
        self.assertIn("grayscale(1)", self.js("return getComputedStyle(document.querySelector('header')).filter"))
        self.assertIn("grayscale(1)", self.js("return getComputedStyle(document.getElementById('tiles')).filter"))
        return took

    def sounds(self):
        return self.js("const b = document.getElementById('sound'); return [b.dataset.played || '0', "
                       "b.dataset.last || '', b.getAttribute('aria-pressed'), b.textContent];")

    def counts(self):
        return self.js("return ['units', 'passed', 'failed', 'yield'].map(id => document.getElementById(id).textContent)")

    def test_a_whole_run_its_line_stopped_then_the_station_back(self):
        station = self.station
        self.until("four tiles", lambda: self.js("return document.querySelectorAll('#tiles .tile').length") == 4)
        for index, port in enumerate(PORTS):
            percent = station.held(port, "flashing1")
            self.shows(port, f"Flashing stage 1 of 2: {percent} %", "flashing")
            self.assertEqual(self.tile(port)["name"], f"Slot {index + 1}")
        self.assertEqual(self.js("return document.getElementById('station').textContent"), "line 7")
        self.assertEqual(self.js("return document.getElementById('images').textContent"),
                         "main_v2.4.bin " + self.js("return document.querySelector('#images .hash').textContent") +
                         "ui_v2.4.bin " + self.js("return document.querySelectorAll('#images .hash')[1].textContent"))
        self.assertEqual(len(self.js("return document.querySelector('#images .hash').textContent")), 12)

        # A serial number that is markup is text: no element made of it, no script run.
        self.assertEqual(self.tile("1-3")["serial"], MARKUP_SERIAL)
        self.assertEqual(self.js("return document.querySelectorAll('img').length"), 0)
        self.assertEqual(self.browser.title, "line 7")
        self.assertEqual(self.js("return [document.getElementById('line-state').textContent, "
                                 "document.getElementById('line-why').hidden]"), ["Running", True])

        station.say("go all")
        for port in PORTS:
            station.held(port, "rebooting")
            self.shows(port, "Rebooting: 180 s", "rebooting")

        # Sound is off until the operator turns it on: a pass and a failure play nothing.
        station.say("go 1-3")
        percent = station.held("1-3", "flashing2")
        self.shows("1-3", f"Flashing stage 2 of 2: {percent} %", "flashing")
        station.say("go 1-3")
        station.event("unit_end", port="1-3", result="completed")
        self.shows("1-3", "Passed", "passed")
        self.assertEqual(self.tile("1-3")["serial"], MARKUP_SERIAL)
        station.say("go 1-4")
        station.event("unit_end", port="1-4", reason="not_back")
        self.shows("1-4", "Failed: the device did not come back as HID IAP after its reboot", "failed")
        self.assertEqual(self.sounds(), ["0", "", "false", "Sound off"])
        station.say("go 1-1")
        one = station.held("1-1", "flashing2")
        self.shows("1-1", f"Flashing stage 2 of 2: {one} %", "flashing")
        self.shows("1-2", "Rebooting: 180 s", "rebooting")
        if SCREENSHOT:
            time.sleep(0.5)  # the elapsed times tick on
            self.browser.save_screenshot(SCREENSHOT)

        # Turned on: a failure with its sound, and a second failure in a row stops the line while
        # 1-1 is still being flashed.
        self.browser.find_element(By.ID, "sound").click()
        self.assertEqual(self.sounds(), ["0", "", "true", "Sound on"])
        station.say("go 1-2")
        station.held("1-2", "flashing2")
        station.say("go 1-2")
        station.event("unit_end", port="1-2", reason="device_lost")
        self.shows("1-2", "Failed: the device was disconnected during the transfer (block 16 of 21)", "failed")
        self.until("a failure's sound", lambda: self.sounds()[:2] == ["1", "fail"])
        stopping = station.event("line", state="stopping")
        self.assertEqual([stopping["why"], stopping["failures"], stopping["message"]],
                         ["failures_in_a_row", 2, LINE_STOPPED])
        self.line_shows("Stopping", LINE_STOPPED)
        self.shows("1-1", f"Flashing stage 2 of 2: {one} %", "flashing")

        # The station stops answering, its connections open (a hung machine, a pulled cable): the
        # page says so within 5 seconds, and takes it back once it answers again.
        station.process.send_signal(signal.SIGSTOP)
        took = self.gone_within(GONE_WITHIN)
        print(f"Station gone shown {took:.2f} s after the station stopped answering")
        station.process.send_signal(signal.SIGCONT)
        self.until("the page back", lambda: self.js("return document.getElementById('gone').hidden"), timeout=10)
        self.shows("1-3", "Passed", "passed")
        self.assertEqual(self.tile("1-3")["background"], "rgb(18, 105, 44)")

        # 1-1 finishes, and the stopped line ends the station, exit 9: the page shows what it came
        # to, and that the station is gone, within 5 seconds.
        station.say("go 1-1")
        station.event("unit_end", port="1-1", result="completed")
        end = station.event("run_end")
        self.assertEqual([end["outcome"], end["exit_code"], end["reason"]], ["line_stopped", 9, "failures_in_a_row"])
        took = self.gone_within(GONE_WITHIN)
        print(f"Station gone shown {took:.2f} s after the line stopped")
        self.assertEqual(station.exit_status(), 9)
        station.end()
        self.assertEqual(self.tile("1-1")["words"], "Passed")
        self.line_shows("Stopped", LINE_STOPPED)
        self.assertEqual(self.counts(), ["4", "2", "2", "50.0 %"])
        self.assertEqual(self.js("return document.getElementById('batch').textContent"), "Batch 2 of 4")
        self.assertEqual(self.sounds()[:2], ["2", "pass"])

        # It starts again on the same port, set up in German, setting a port aside after one
        # failure: the page comes back by itself, with the new run in the new run's language.
        station = type(self).station = Station(self.log, *station_arguments(
            self.address, "--language", "de", "--set-aside-port", "1"))
        self.assertEqual(station.event("board")["address"], self.address)
        percents = {port: station.held(port, "flashing1") for port in PORTS}
        self.until("the page back", lambda: self.js("return document.getElementById('gone').hidden"), timeout=15)
        self.shows("1-1", f"Stufe 1 von 2 wird geflasht: {percents['1-1']} %", "flashing")
        self.until("counts anew", lambda: self.js("return document.getElementById('units').textContent") == "0")
        self.assertEqual(self.js("return [document.documentElement.lang, document.getElementById('batch-box').hidden,"
                                 " document.querySelector('[data-text=units]').textContent]"), ["de", True, "Geräte"])
        self.assertEqual(self.tile("1-1")["name"], "1-1", "a port with no name is shown as itself")
        station.say("go 1-4")
        station.held("1-4", "rebooting")
        station.say("go 1-4")
        aside = station.event("port_set_aside", port="1-4")
        self.assertEqual([aside["why"], aside["failures"]], ["port_failures", 1])
        self.shows("1-4", "Beiseitegestellt", "set_aside")
        self.until("why it is set aside", lambda: self.js(
            "return document.querySelector('.tile[data-port=\"1-4\"] .why').textContent") == aside["message"])
        self.assertTrue(aside["message"].startswith("die letzten 1 Geräte an diesem Anschluss"), aside["message"])
        self.shows("1-2", f"Stufe 1 von 2 wird geflasht: {percents['1-2']} %", "flashing")

        # The station dies: the page says so within 5 seconds, in its language.
        station.end()
        took = self.gone_within(GONE_WITHIN, "Station nicht erreichbar")
        print(f"Station gone shown {took:.2f} s after the station was killed")

        # The page kept to its policy throughout: nothing refused, nothing from elsewhere.
        refused = [entry["message"] for entry in self.browser.get_log("browser")
                   if "Content Security Policy" in entry["message"] or "Refused" in entry["message"]]
        self.assertEqual(refused, [])


if __name__ == "__main__":
    if not DRIVER:
        sys.exit(__doc__)
    unittest.main(argv=[sys.argv[0], "-v"])

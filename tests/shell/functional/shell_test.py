#!/usr/bin/env python3
"""Functional tests of quillmere-desktop: a real window on a private X server.

Run one with:  python3 shell_test.py LaunchPageTest.test_healthy_server
Tests marked "port 8765" bind the launch page's fixed port (CTest runs them one at a time).
"""
import base64
import json
import os
import subprocess
import tempfile
import time
import unittest

from harness import (LAUNCH_PAGE, TIMEOUT, Lines, NotificationListener, SessionBus, Shell, StandIn, Xvfb,
                     dom_field, shell_binary, stop_process)

HERE = os.path.dirname(os.path.abspath(__file__))
PAGES = os.path.join(HERE, "pages")
LAUNCH_URI = "quillmere://app/index.html"
STARTING = "正在啟動 Quillmere 桌面應用程式..."
INITIALISED = "Quillmere 桌面應用程式初始化完成"


class WithDisplay(unittest.TestCase):
    def setUp(self):
        self.cleanups = []
        self.x = Xvfb()
        self.cleanups.append(self.x.stop)

    def tearDown(self):
        for stop in reversed(self.cleanups):
            stop()

    def standin(self, **kwargs):
        server = StandIn(**kwargs)
        self.cleanups.append(server.stop)
        return server

    def shell(self, env=None, **kwargs):
        shell = Shell(self.x.display, env, **kwargs)
        self.cleanups.append(shell.stop)
        return shell

    def statuses(self, shell):
        """The launch page's (status text, error text, error shown) as they changed, with trace times."""
        out = []
        for t, event, detail in shell.traces():
            if event == "dom":
                status, _ = dom_field(detail, "status")
                error, shown = dom_field(detail, "error")
                if status is not None:
                    out.append((t, status, error, shown))
        return out


class LaunchPageTest(WithDisplay):
    """port 8765: the launch page probes the stand-in on the fixed port."""

    def test_healthy_server_is_reached_after_about_two_seconds(self):
        server = self.standin(port=8765)
        shell = self.shell()
        started, _ = shell.wait_trace("commit", lambda uri: uri == LAUNCH_URI)
        ready, _ = shell.wait_trace("dom", lambda d: dom_field(d, "status")[0] == "後端服務已就緒，正在載入界面...")
        left, _ = shell.wait_trace("commit", lambda uri: uri == "http://127.0.0.1:8765/")
        health = server.wait_for_request("/health")
        root = server.wait_for_request("/")

        # The inline script ran (its hash was accepted) and walked the healthy path: the
        # answer to the probe, not the 5 s fallback (which says so first), moved the window.
        texts = [s for _, s, _, _ in self.statuses(shell)]
        self.assertEqual(texts[0], "正在連接到後端服務...")
        self.assertIn("正在檢查後端服務...", texts)
        self.assertEqual(texts[-1], "後端服務已就緒，正在載入界面...")
        self.assertNotIn("強制重定向到後端服務...", texts)
        self.assertTrue(all(not shown for _, _, _, shown in self.statuses(shell)), "error box shown")
        # The probe came from the shell's own scheme: a cross-origin request.
        self.assertEqual(health["origin"], "quillmere://app")
        # 1 s before the probe, 1 s after the answer (timers never fire early).
        self.assertGreaterEqual(left - started, 1.9)
        self.assertGreaterEqual(left - ready, 0.9)
        self.assertGreaterEqual(root["t"] - health["t"], 0.9)
        self.assertEqual(shell.stdout_lines(), [STARTING, INITIALISED])
        # Once left, the page's timers are gone: the 5 s fallback does not navigate again.
        time.sleep(max(0.0, started + 6.5 - left))
        commits = [d for _, e, d in shell.traces() if e == "commit"]
        self.assertEqual(commits, [LAUNCH_URI, "http://127.0.0.1:8765/"])
        self.assertEqual([r["path"] for r in server.requests()], ["/health", "/"])

    def test_error_status_shows_the_error_box_and_leaves_at_five_seconds(self):
        server = self.standin(port=8765, health_status=503)
        shell = self.shell()
        started, _ = shell.wait_trace("commit", lambda uri: uri == LAUNCH_URI)
        left, _ = shell.wait_trace("commit", lambda uri: uri == "http://127.0.0.1:8765/")
        health = server.wait_for_request("/health")
        root = server.wait_for_request("/")

        history = self.statuses(shell)
        shown_error = [(s, e) for _, s, e, shown in history if shown]
        self.assertTrue(shown_error, "the error box never showed")
        self.assertIn(("正在重試連接...", "無法連接到後端服務，請確保服務正在運行"), shown_error)
        self.assertEqual(history[-1][1], "強制重定向到後端服務...")
        self.assertGreaterEqual(left - started, 4.9)
        self.assertGreaterEqual(root["t"] - health["t"], 3.5)
        self.assertEqual([r["path"] for r in server.requests()], ["/health", "/"])

    def test_outside_the_shell_it_redirects_after_one_second_without_probing(self):
        backend = self.standin(port=8765)
        # Served under another name, the page's 5 s fallback (for an address that still names
        # index.html) stands down: a request reaching the backend was sent by the 1 s redirect.
        page_host = self.standin(pages={"launch.html": LAUNCH_PAGE})
        profile = tempfile.mkdtemp(prefix="quillmere-chromium-")
        browser = subprocess.Popen(
            ["chromium", "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             f"--user-data-dir={profile}", page_host.origin + "/launch.html"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.cleanups.append(lambda: stop_process(browser))
        loaded = page_host.wait_for_request("/launch.html", timeout=TIMEOUT * 2)
        root = backend.wait_for_request("/", timeout=TIMEOUT * 2)
        self.assertGreaterEqual(root["t"] - loaded["t"], 0.9)
        self.assertNotIn("/health", [r["path"] for r in backend.requests()])

    def test_bad_web_urls_leave_the_launch_page_in_charge(self):
        for value in ["", "localhost:8765", "/relative/page", "file:///etc/hostname", "not a url"]:
            with self.subTest(MCP_WEB_URL=value):
                shell = self.shell({"MCP_WEB_URL": value})
                shell.wait_trace("loaded", lambda uri: uri == LAUNCH_URI)
                shell.stdout.wait_for(lambda l: l == INITIALISED, what="the initialised line")
                self.assertEqual(shell.stdout_lines(), [STARTING, "檢測到 Web URL: " + value, INITIALISED])
                commits = [d for _, e, d in shell.traces() if e == "commit"]
                self.assertEqual(commits, [LAUNCH_URI])
                self.assertIsNone(shell.proc.poll(), "the shell ended")
                shell.stop()


class WebUrlTest(WithDisplay):
    def test_web_url_opens_directly_and_stays(self):
        server = self.standin(pages={"page.html": os.path.join(PAGES, "untrusted.html")})
        url = server.origin + "/?session=s1&x=%E4%B8%80"
        shell = self.shell({"MCP_WEB_URL": url})
        shell.wait_trace("loaded", lambda uri: uri == url)
        shell.stdout.wait_for(lambda l: l == INITIALISED, what="the initialised line")
        self.assertEqual(shell.stdout_lines(), [STARTING, "檢測到 Web URL: " + url, INITIALISED])
        # Past the launch page's 5 s fallback: nothing moved the window off the page.
        time.sleep(6)
        commits = [d for _, e, d in shell.traces() if e == "commit"]
        self.assertEqual(commits[-1], url)
        self.assertNotIn("http://127.0.0.1:8765/", commits)
        self.assertEqual([r["path"] for r in server.requests()], ["/?session=s1&x=%E4%B8%80"])


class BridgeTest(WithDisplay):
    def test_commands_origins_links_and_close(self):
        server = self.standin(pages={name: os.path.join(PAGES, name)
                                     for name in ("bridge.html", "untrusted.html", "links.html")})
        shell = self.shell({"MCP_WEB_URL": server.origin + "/bridge.html"})
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "result")[0] or "").startswith("{"))
        result = json.loads(dom_field(detail, "result")[0])
        self.assertEqual(result["present"], "object")
        self.assertEqual(result["notifications"], "granted")  # the feedback server's pages may notify
        self.assertEqual(result["get_web_url"], {"resolved": ""})
        self.assertEqual(result["is_desktop_mode"], {"resolved": False})
        self.assertEqual(result["set_web_url"], {"resolved": None})
        self.assertEqual(result["set_desktop_mode"], {"resolved": None})
        self.assertIn('unknown command "no_such_command"', result["unknown"]["rejected"])
        self.assertIn('"enabled" must be a boolean', result["bad_arg"]["rejected"])
        self.assertIn('missing argument "url"', result["missing_arg"]["rejected"])
        self.assertIn("only http, https, mailto and tel", result["open_file"]["rejected"])
        forged = json.loads(result["forged"]["resolved"])  # the raw channel answers with the bridge's envelope
        self.assertFalse(forged["ok"])
        self.assertIn("refused", forged["error"])

        # Another origin gets the object (every page does) but no answers.
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "untrusted")[0] or "").startswith("{"))
        untrusted = json.loads(dom_field(detail, "untrusted")[0])
        self.assertNotEqual(untrusted["notifications"], "granted")
        self.assertEqual(untrusted["asked"], "denied")
        for call in ("get_web_url", "set_web_url", "close"):
            self.assertIn("may not use the desktop bridge", untrusted[call].get("rejected", ""), call)

        # links.html: _blank links to web and mail addresses go outside, others and pop-ups do not,
        # a phone link goes outside even without _blank;
        # then closeWindow() ends the shell.
        self.assertEqual(shell.wait_exit(), 0)
        expected = ["https://example.test/outside", "mailto:someone@example.test", "tel:+886212345678"]
        opened = [d for _, e, d in shell.traces() if e == "open-external"]
        self.assertEqual(sorted(opened), expected)
        # ...and reached the user's default application (a recorder in this test).
        deadline = time.monotonic() + TIMEOUT
        while sorted(shell.opened()) != expected and time.monotonic() < deadline:
            time.sleep(0.2)
        self.assertEqual(sorted(shell.opened()), expected)
        commits = [d for _, e, d in shell.traces() if e == "commit"]
        self.assertTrue(commits[-1].endswith("/links.html"), commits)
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "links")[0] or "").startswith("clicked"))
        self.assertIn("still at /links.html", dom_field(detail, "links")[0])
        # The exported file was saved with its name and content.
        saved = [d for _, e, d in shell.traces() if e == "download"]
        self.assertEqual(len(saved), 1, saved)
        self.assertEqual(os.path.basename(saved[0]), "session-history-test.json")
        self.assertTrue(saved[0].startswith(shell.home), saved)
        with open(saved[0], encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"sessions": ["一"]})
        # Only the trusted page's two setters reached standard output.
        self.assertEqual(shell.stdout_lines(), [
            STARTING, "檢測到 Web URL: " + server.origin + "/bridge.html", INITIALISED,
            "設置 Web URL: http://example.test/自己", "設置桌面模式: true"])


    def test_a_reader_gone_from_stdout_does_not_end_the_shell(self):
        server = self.standin(pages={name: os.path.join(PAGES, name)
                                     for name in ("bridge.html", "untrusted.html", "links.html")})
        shell = self.shell({"MCP_WEB_URL": server.origin + "/bridge.html"}, close_stdout=True)
        # The pages write two lines through the commands, then close the window.
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "result")[0] or "").startswith("{"))
        result = json.loads(dom_field(detail, "result")[0])
        self.assertEqual(result["set_web_url"], {"resolved": None})
        self.assertEqual(shell.wait_exit(), 0)


class NotificationTest(WithDisplay):
    def test_new_session_notification_reaches_the_desktop_service(self):
        bus = SessionBus()
        self.cleanups.append(bus.stop)
        listener = NotificationListener(bus)
        self.cleanups.append(listener.stop)
        web = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(HERE))), "web", "static")
        server = self.standin(pages={
            "notify.html": os.path.join(PAGES, "notify.html"),
            "notification-manager.js": os.path.join(web, "js", "modules", "notification", "notification-manager.js"),
        })
        shell = self.shell({"MCP_WEB_URL": server.origin + "/notify.html", "DBUS_SESSION_BUS_ADDRESS": bus.address})
        shell.wait_trace("title", lambda title: title == "permission granted")
        shell.wait_trace("notification", lambda title: title == "Quillmere - 新會話")
        notify = listener.wait_for_call("Notify")
        self.assertEqual(notify["summary"], "Quillmere - 新會話")
        self.assertEqual(notify["body"], "準備就緒: /home/me/project")
        self.assertEqual(notify["app_name"], "Tarnwick")
        self.assertIn("image-data", notify["hints"])  # the product's icon, the one the page names
        self.assertIn("default", notify["actions"])  # a click comes back to the page
        self.assertEqual(notify["replaces_id"], 0)
        # A click comes back to the page, whose handler closes the notification at the service;
        # the repeated announcement raised nothing.
        listener.click(notify["id"])
        shell.wait_trace("title", lambda title: title == "clicked")
        closed = listener.wait_for_call("CloseNotification")
        self.assertEqual(closed["id"], notify["id"])
        self.assertEqual(len(listener.calls("Notify")), 1)


class DropTest(WithDisplay):
    """Files dragged from a stand-in file manager (drag_source.cpp) onto the window."""

    # A 1 x 1 PNG.
    PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==")

    def drag_to(self, source, x, y):
        """Presses on the drag source (top left), moves to (x, y) in steps as a hand would, and lets go."""
        env = dict(os.environ, DISPLAY=self.x.display)
        def xdo(*args):
            subprocess.run(["xdotool", *args], env=env, check=True, timeout=TIMEOUT)
        def ended():
            return len([l for _, l in source.snapshot() if l == "drag-end"])
        ends_before = ended()
        xdo("mousemove", "60", "60")
        xdo("mousedown", "1")
        for i in range(1, 21):  # XDND needs motion events to find the target: pace them
            xdo("mousemove", str(60 + i * (x - 60) // 20), str(60 + i * (y - 60) // 20))
            time.sleep(0.08)
        for _ in range(5):
            xdo("mousemove_relative", "1", "1")
            time.sleep(0.3)
        xdo("mouseup", "1")
        source.wait_until(lambda lines: len([l for _, l in lines if l == "drag-end"]) > ends_before, what="the drag to end")

    def test_dropped_images_reach_the_page_and_a_stray_drop_keeps_the_page(self):
        folder = tempfile.mkdtemp(prefix="quillmere-drop-")
        self.cleanups.append(lambda: subprocess.run(["rm", "-rf", folder]))
        shot, notes = os.path.join(folder, "截圖 1.png"), os.path.join(folder, "notes.txt")
        with open(shot, "wb") as f:
            f.write(self.PNG)
        with open(notes, "w") as f:
            f.write("not an image")
        server = self.standin(pages={"drop.html": os.path.join(PAGES, "drop.html")})
        page = server.origin + "/drop.html"
        shell = self.shell({"MCP_WEB_URL": page})
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "spontaneous")[0] or "").startswith("["))
        for answer in json.loads(dom_field(detail, "spontaneous")[0]):
            self.assertIn("only while the page handles a", answer)

        binary = os.environ.get("QUILLMERE_DRAG_SOURCE_BIN") or os.path.join(
            os.path.dirname(shell_binary()), "shell_test_drag_source")
        proc = subprocess.Popen([binary, shot, notes], env=dict(os.environ, DISPLAY=self.x.display),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        source = Lines(proc.stdout)
        self.cleanups.append(lambda: (stop_process(proc), source.close(proc.stdout)))
        source.wait_for(lambda l: l == "ready", what="the drag source")

        # The window is centred on the 1600 x 1000 screen at (200, 100); the page's
        # left half takes drops.
        self.drag_to(source, 500, 500)
        _, detail = shell.wait_trace("dom", lambda d: (dom_field(d, "dropped")[0] or "").startswith("{"))
        entries = json.loads(dom_field(detail, "dropped")[0])["entries"]
        self.assertEqual([(e["name"], e["type"], e["size"]) for e in entries], [("截圖 1.png", "image/png", len(self.PNG))])
        self.assertEqual(base64.b64decode(entries[0]["data"]), self.PNG)

        # Dropped where nothing takes it: the web view would show the file in place of the page.
        self.drag_to(source, 1100, 500)
        shell.wait_trace("refused-navigation", lambda uri: uri.startswith("file://"))
        commits = [d for _, e, d in shell.traces() if e == "commit"]
        self.assertEqual(commits[-1], page)
        self.assertEqual(len([d for _, e, d in shell.traces() if e == "dropped-files"]), 1)


class WindowTest(WithDisplay):
    def test_window_is_centred_sized_titled_and_bounded_below(self):
        shell = self.shell({"MCP_WEB_URL": "http://127.0.0.1:9/unreachable"})
        _, detail = shell.wait_trace("window")
        self.assertIn("title=Tarnwick", detail)
        self.assertIn("size=1200x800", detail)
        self.assertIn("position=200,100", detail)  # centred on the 1600 x 1000 screen
        # The visible one: GDK's hidden client-leader window carries the application name too.
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tarnwick$"],
                               capture_output=True, text=True, timeout=TIMEOUT, env={**os.environ, "DISPLAY": self.x.display})
        window_id = found.stdout.split()[0] if found.stdout.split() else ""
        self.assertTrue(window_id, found.stderr)
        info = subprocess.run(["xwininfo", "-display", self.x.display, "-id", window_id, "-size"],
                              capture_output=True, text=True, timeout=TIMEOUT)
        self.assertIn("minimum size: 800 by 600", info.stdout, info.stdout + info.stderr)


class StartFailureTest(unittest.TestCase):
    def test_no_display_ends_with_a_clear_message(self):
        cases = [({}, "no display"), ({"DISPLAY": ":9876"}, "cannot open the display :9876")]
        for extra, expected in cases:
            with self.subTest(env=extra):
                env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": tempfile.gettempdir()}
                env.update(extra)
                run = subprocess.run([shell_binary()], env=env, capture_output=True, text=True, timeout=TIMEOUT)
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("running the desktop application failed", run.stderr)
                self.assertIn(expected, run.stderr)
                self.assertEqual(run.stdout.splitlines(), [STARTING])

    def test_help_and_unknown_arguments(self):
        help_run = subprocess.run([shell_binary(), "--help"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(help_run.returncode, 0)
        self.assertIn("MCP_WEB_URL", help_run.stdout)
        bad = subprocess.run([shell_binary(), "--bogus"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(bad.returncode, 2)
        self.assertIn('unknown argument "--bogus"', bad.stderr)
        self.assertEqual(bad.stdout, "")
        # Only a feedback server can show a window that starts hidden.
        hidden = subprocess.run([shell_binary(), "--hidden"], capture_output=True, text=True, timeout=TIMEOUT)
        self.assertEqual(hidden.returncode, 2)
        self.assertIn("--hidden needs --served", hidden.stderr)
        self.assertEqual(hidden.stdout, "")


if __name__ == "__main__":
    unittest.main()

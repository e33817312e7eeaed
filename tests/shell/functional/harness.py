"""Helpers for the desktop shell's functional tests: a private X server, the
stand-in feedback server, and the shell itself with its trace lines collected.

The shell is run with QUILLMERE_SHELL_TRACE=1; its trace lines look like
  [trace +1234] commit http://127.0.0.1:8765/
(milliseconds since the shell started).
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
LAUNCH_PAGE = os.path.join(REPO, "web", "static", "index.html")
TRACE = re.compile(r"^\[trace \+(\d+)\] (\S+) ?(.*)$")

# Functional tests share two cores with the whole suite: every wait is generous.
TIMEOUT = float(os.environ.get("QUILLMERE_TEST_TIMEOUT", "45"))


def shell_binary():
    path = os.environ.get("QUILLMERE_DESKTOP_BIN") or os.path.join(REPO, "build", "bin", "quillmere-desktop")
    if not os.access(path, os.X_OK):
        raise RuntimeError(f"quillmere-desktop not found at {path} (set QUILLMERE_DESKTOP_BIN)")
    return path


class Lines:
    """Lines read from a pipe by a thread, each with its arrival time."""

    def __init__(self, pipe, sink=None):
        self.items = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(pipe, sink), daemon=True)
        self.thread.start()

    def _read(self, pipe, sink):
        for raw in iter(pipe.readline, b""):
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if sink:
                sink.write(line + "\n")
            with self.cond:
                self.items.append((time.monotonic(), line))
                self.cond.notify_all()

    def close(self, pipe):
        self.thread.join(5)
        pipe.close()

    def snapshot(self):
        with self.cond:
            return list(self.items)

    def wait_for(self, predicate, timeout=TIMEOUT, what="a line"):
        """The first (time, line) whose line `predicate` accepts, waiting for it to come."""
        return self.wait_until(lambda lines: next(((t, l) for t, l in lines if predicate(l)), None), timeout, what)

    def wait_until(self, check, timeout=TIMEOUT, what="a line"):
        """What `check` returns once it returns something truthy for the (time, line) pairs so far."""
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                found = check(self.items)
                if found:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out after {timeout}s waiting for {what}; got:\n" +
                                         "\n".join(l for _, l in self.items[-40:]))
                self.cond.wait(left)


class Xvfb:
    """A private X server on a display it picks itself (-displayfd), so parallel tests never collide."""

    def __init__(self, width=1600, height=1000):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        stop_process(self.proc)


class SessionBus:
    """A private D-Bus session bus (dbus-daemon --session), so a test's notification service
    never meets the desktop's own."""

    def __init__(self):
        self.proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, start_new_session=True)
        self.address = self.proc.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not print its address")

    def stop(self):
        stop_process(self.proc, group=True)
        self.proc.stdout.close()


class NotificationListener:
    """notification_listener.py on a session bus: one JSON record per call it received."""

    def __init__(self, bus):
        # The listener needs GLib's D-Bus binding (Debian's python3-gi), which only the system Python has.
        python = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.address)
        self.proc = subprocess.Popen([python, os.path.join(HERE, "notification_listener.py")], env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = Lines(self.proc.stdout)
        _, first = self.lines.wait_for(lambda l: l.startswith("{") or "Error" in l, what="the listener to own its name")
        if json.loads(first).get("ready") is not True:
            raise RuntimeError(f"notification listener did not start: {first}")

    def calls(self, method):
        out = []
        for _, line in self.lines.snapshot():
            if line.startswith("{"):
                record = json.loads(line)
                if record.get("call") == method:
                    out.append(record)
        return out

    def wait_for_call(self, method, timeout=TIMEOUT):
        _, line = self.lines.wait_for(lambda l: f'"call": "{method}"' in l, timeout, f"a {method} call")
        return json.loads(line)

    def click(self, notification_id):
        self.proc.stdin.write(f"click {notification_id}\n".encode())
        self.proc.stdin.flush()

    def stop(self):
        self.proc.stdin.close()
        stop_process(self.proc)
        self.lines.close(self.proc.stdout)


class StandIn:
    """The stand-in feedback server (standin_server.py)."""

    def __init__(self, port=0, health_status=200, pages=None):
        args = [sys.executable, os.path.join(HERE, "standin_server.py"), "--port", str(port),
                "--health-status", str(health_status)]
        for name, file in (pages or {}).items():
            args += ["--page", f"{name}={file}"]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = Lines(self.proc.stdout)
        _, first = self.lines.wait_for(lambda l: l.startswith("{"), what="the stand-in server to listen")
        record = json.loads(first)
        if "listening" not in record:
            raise RuntimeError(f"stand-in server did not start: {first}")
        self.port = record["listening"]
        self.origin = f"http://127.0.0.1:{self.port}"

    def requests(self):
        out = []
        for _, line in self.lines.snapshot():
            try:
                record = json.loads(line)
            except ValueError:
                continue
            if "path" in record:
                out.append(record)
        return out

    def wait_for_request(self, path, timeout=TIMEOUT):
        _, line = self.lines.wait_for(lambda l: f'"path": "{path}"' in l, timeout, f"a request for {path}")
        return json.loads(line)

    def stop(self):
        stop_process(self.proc)
        self.lines.close(self.proc.stdout)


class Shell:
    """quillmere-desktop with tracing on, in a throw-away home folder."""

    def __init__(self, display, env=None, trace=True, close_stdout=False):
        self.home = tempfile.mkdtemp(prefix="quillmere-shell-test-")
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": self.home,
            "NO_AT_BRIDGE": "1",
            "QUILLMERE_LOG": "debug",
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):  # sanitizer builds
            if name in os.environ:
                full_env[name] = os.environ[name]
        self.opened_path = os.path.join(self.home, "opened.txt")
        self._install_recording_browser(full_env)
        if display:
            full_env["DISPLAY"] = display
        if trace:
            full_env["QUILLMERE_SHELL_TRACE"] = "1"
        full_env.update(env or {})
        self.proc = subprocess.Popen([shell_binary()], env=full_env, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, start_new_session=True)
        if close_stdout:  # nobody reads the shell's standard output any more
            self.proc.stdout.close()
            self.stdout = Lines(open(os.devnull, "rb"))
        else:
            self.stdout = Lines(self.proc.stdout)
        self.stderr = Lines(self.proc.stderr, sink=sys.stderr if os.environ.get("QUILLMERE_TEST_VERBOSE") else None)

    def _install_recording_browser(self, env):
        """Makes the user's default browser, mail and phone handler a script that records
        the address it was given, so "open outside" is observed and no real browser starts."""
        recorder = os.path.join(self.home, "record-open")
        with open(recorder, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.opened_path}"\n')
        os.chmod(recorder, 0o755)
        applications = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "quillmere-test-opener.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recorder\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
                    "x-scheme-handler/mailto;x-scheme-handler/tel;\n")
        os.makedirs(env["XDG_CONFIG_HOME"])
        with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for scheme in ("http", "https", "mailto", "tel"):
                f.write(f"x-scheme-handler/{scheme}=quillmere-test-opener.desktop\n")

    def opened(self):
        """Addresses handed to the user's default application so far."""
        try:
            with open(self.opened_path, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def traces(self):
        out = []
        for _, line in self.stderr.snapshot():
            m = TRACE.match(line)
            if m:
                out.append((int(m.group(1)) / 1000.0, m.group(2), m.group(3)))
        return out

    def wait_trace(self, event, predicate=lambda detail: True, timeout=TIMEOUT):
        def match(line):
            m = TRACE.match(line)
            return bool(m) and m.group(2) == event and predicate(m.group(3))
        _, line = self.stderr.wait_for(match, timeout, f"trace {event}")
        m = TRACE.match(line)
        return int(m.group(1)) / 1000.0, m.group(3)

    def stdout_lines(self):
        return [l for _, l in self.stdout.snapshot()]

    def wait_exit(self, timeout=TIMEOUT):
        return self.proc.wait(timeout)

    def stop(self):
        stop_process(self.proc, group=True)
        if not self.proc.stdout.closed:
            self.stdout.close(self.proc.stdout)
        self.stderr.close(self.proc.stderr)
        shutil.rmtree(self.home, ignore_errors=True)


def stop_process(proc, group=False):
    if proc.poll() is not None:
        return
    try:
        if group:
            os.killpg(proc.pid, signal.SIGTERM)
        else:
            proc.terminate()
        proc.wait(10)
    except (subprocess.TimeoutExpired, ProcessLookupError):
        try:
            if group:
                os.killpg(proc.pid, signal.SIGKILL)
            else:
                proc.kill()
        except ProcessLookupError:
            pass
        proc.wait(10)


def dom_field(detail, element_id):
    """The text of '#id=...' (or '#id(hidden)=...') in a 'dom' trace detail, and whether it is shown."""
    for part in detail.split(" | "):
        name, _, text = part.partition("=")
        if name == "#" + element_id:
            return text, True
        if name == "#" + element_id + "(hidden)":
            return text, False
    return None, None

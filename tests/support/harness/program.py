"""What the deep-link tests share: a desktop session of their own for the built program.

Every test runs inside tests/support/run-with-display (a virtual display and a session bus of
its own) and builds here a home with its own XDG folders, a settings file that names a loopback
stand-in server, and the program started as a user starts it. It reads the state of the program from the outside
only: the stand-in's request log, the X windows (xdotool, xwininfo) and the start screen's page
over the accessibility bus (AT-SPI), where it also presses the page's buttons.
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from .x11 import close_window  # noqa: E402

APP_ID = "io.tovenmark.desktop"
WINDOW_TITLE = "Tovenmark"

# Generous: the machine may be busy with many tests at once. Nothing here measures time; a
# time-out only turns a hang into a failure.
WAIT_SECONDS = 90
LAUNCH_SECONDS = 60


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, what, timeout=WAIT_SECONDS, interval=0.1):
    """Polls condition() until it returns something true and returns that."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# The stand-in server.


class ReservedPort:
    """A loopback port that nothing listens on yet: connections to it are refused.

    The socket is bound but never listens, so no other test is handed the same port, and the
    stand-in can still bind it (both allow address reuse) once the test brings the server up.
    """

    def __init__(self):
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]

    def release(self):
        if self.socket:
            self.socket.close()
            self.socket = None


class StandIn:
    def __init__(self, script, port=0):
        # Standard input is a pipe: the server ends when this test does, whatever happens.
        self.process = subprocess.Popen(
            [sys.executable, script, "--port", str(port)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.strip().isdigit():
            self.stop()
            raise Failure(f"the stand-in server did not start on port {port}")
        self.port = int(line)
        self.origin = f"http://127.0.0.1:{self.port}"

    def requests(self):
        with urllib.request.urlopen(self.origin + "/requests", timeout=30) as answer:
            return json.load(answer)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.close()
            except OSError:
                pass
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def wait_for_requests(server, expected, timeout=WAIT_SECONDS):
    """Waits until the stand-in has served as many requests as expected, then compares them.

    The log only grows, so a wrong request fails the test as soon as it shows up.
    """
    log = []

    def enough():
        nonlocal log
        log = server.requests()
        return len(log) >= len(expected)

    try:
        wait_for(enough, f"the requests {expected}", timeout)
    except Failure:
        raise Failure(f"timed out waiting for the requests {expected}; served so far: {log}")
    expect(log == expected, f"the stand-in served {log}, expected {expected}")
    return log


# ---------------------------------------------------------------------------------------------
# X windows.


def program_windows():
    """The top-level windows titled like the program's window, in any map state."""
    found = subprocess.run(["xdotool", "search", "--name", f"^{WINDOW_TITLE}$"],
                           capture_output=True, text=True, timeout=30)
    return [int(line) for line in found.stdout.split()]


def map_state(window):
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, timeout=30)
    for line in info.stdout.splitlines():
        name, _, value = line.strip().partition(":")
        if name == "Map State":
            return value.strip()
    return None


# ---------------------------------------------------------------------------------------------
# The page, over the accessibility bus.


def _walk(accessible, depth=0):
    yield accessible
    if depth > 40:
        return
    try:
        count = accessible.get_child_count()
    except GLib.Error:
        return
    for index in range(count):
        try:
            child = accessible.get_child_at_index(index)
        except GLib.Error:
            continue
        if child is not None:
            yield from _walk(child, depth + 1)


def _application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        try:
            application = desktop.get_child_at_index(index)
            if application is not None and application.get_process_id() == pid:
                return application
        except GLib.Error:
            continue
    return None


def find_button(pid, name):
    """The showing push button with that name in the program's window, or None."""
    application = _application(pid)
    if application is None:
        return None
    application.clear_cache()
    for accessible in _walk(application):
        try:
            if (accessible.get_role() == Atspi.Role.PUSH_BUTTON and accessible.get_name() == name
                    and accessible.get_state_set().contains(Atspi.StateType.SHOWING)):
                return accessible
        except GLib.Error:
            continue
    return None


def describe_page(pid):
    """The program's accessible tree as text, for a failure message."""
    application = _application(pid)
    if application is None:
        return "(the program is not on the accessibility bus)"
    application.clear_cache()
    lines = []
    for accessible in _walk(application):
        try:
            showing = accessible.get_state_set().contains(Atspi.StateType.SHOWING)
            lines.append(f"{accessible.get_role_name()} {accessible.get_name()!r}"
                         + (" (showing)" if showing else ""))
        except GLib.Error as error:
            lines.append(f"(unreadable: {error.message})")
    return "\n".join(lines)


# ---------------------------------------------------------------------------------------------
# The session: a home of its own and the program in it.


class Session:
    def __init__(self, program, test_server, watcher=None):
        self.program = os.path.realpath(program)
        self.test_server = test_server
        self.watcher_program = watcher
        self.watcher = None
        self.root = tempfile.mkdtemp(prefix="tovenmark-deep-links-")
        self.home = os.path.join(self.root, "home")
        folders = {
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "XDG_STATE_HOME": os.path.join(self.root, "state"),
            "XDG_RUNTIME_DIR": os.path.join(self.root, "runtime"),
        }
        for folder in folders.values():
            os.makedirs(folder, mode=0o700, exist_ok=True)
        self.config_home = folders["XDG_CONFIG_HOME"]
        self.data_home = folders["XDG_DATA_HOME"]
        self.env = dict(os.environ, **folders)
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env.pop("NO_AT_BRIDGE", None)
        os.environ.update(self.env)  # for the tools this script runs itself
        # The services that the bus starts for the program (accessibility, portals) live in
        # this home too.
        subprocess.run(["dbus-update-activation-environment", *folders], env=self.env, check=True,
                       timeout=30)
        self.servers = []
        self.reserved = []
        self.primary = None
        self.primary_log = os.path.join(self.root, "program.log")

    # The server.

    def serve(self, port=0):
        server = StandIn(self.test_server, port)
        self.servers.append(server)
        return server

    def reserve_port(self):
        reserved = ReservedPort()
        self.reserved.append(reserved)
        return reserved

    def write_settings(self, port):
        folder = os.path.join(self.config_home, APP_ID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as file:
            file.write('{\n  "server": "custom",\n  "customUrl": "http://127.0.0.1:%d"\n}' % port)

    def record_opened_addresses(self):
        """Makes a recorder the desktop's handler of web addresses, in place of a browser.

        Returns a function that reads the addresses the recorder was given so far, in order.
        """
        record = os.path.join(self.root, "opened-addresses")
        recorder = os.path.join(self.root, "record-address")
        with open(recorder, "w", encoding="utf-8") as file:
            file.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{record}'\n")
        os.chmod(recorder, 0o755)
        applications = os.path.join(self.data_home, "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "address-recorder.desktop"), "w", encoding="utf-8") as file:
            file.write("[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\n"
                       f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        with open(os.path.join(self.config_home, "mimeapps.list"), "a", encoding="utf-8") as file:
            file.write("[Default Applications]\nx-scheme-handler/http=address-recorder.desktop\n"
                       "x-scheme-handler/https=address-recorder.desktop\n")

        def opened():
            try:
                with open(record, encoding="utf-8") as file:
                    return file.read().splitlines()
            except FileNotFoundError:
                return []

        return opened

    # The program.

    def start(self, *arguments):
        expect(self.primary is None, "the program runs already")
        # A panel with a tray, when the case has one: closing the window hides it to the tray
        # (without one, the window is minimized).
        if self.watcher_program:
            self.watcher = subprocess.Popen([self.watcher_program], stdout=subprocess.PIPE, env=self.env)
            expect(self.watcher.stdout.readline().strip() == b"ready", "the tray's watcher stand-in did not start")
        log = open(self.primary_log, "wb")
        self.primary = subprocess.Popen([self.program, *arguments], env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        log.close()
        return self.primary

    def launch(self, *arguments, timeout=LAUNCH_SECONDS):
        """A second start of the program; it must end with 0 by itself."""
        try:
            result = subprocess.run([self.program, *arguments], env=self.env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the second start with {list(arguments)} did not end")
        expect(result.returncode == 0,
               f"the second start with {list(arguments)} ended with {result.returncode}: "
               f"{result.stderr.decode(errors='replace')}")
        self.expect_running()
        return result

    def web_processes(self):
        """Which page processes of the web view run, for a failure message."""
        pages = []
        for entry in os.listdir("/proc"):
            try:
                if entry.isdigit() and os.path.basename(os.readlink(f"/proc/{entry}/exe")) == "WebKitWebProcess":
                    with open(f"/proc/{entry}/stat", encoding="utf-8") as file:
                        if int(file.read().rsplit(")", 1)[1].split()[1]) == self.primary.pid:
                            pages.append(int(entry))
            except (OSError, ValueError, IndexError):
                continue
        if pages:
            return f"the web view's page processes: {pages}"
        return "the web view has no page process: it has ended (the system log tells whether it crashed)"

    def expect_running(self):
        expect(self.primary is not None and self.primary.poll() is None,
               f"the program has ended (exit status {self.primary and self.primary.returncode})")

    def program_processes(self):
        """The processes of this program that run in this test's home."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                if os.readlink(f"/proc/{entry}/exe") != self.program:
                    continue
                with open(f"/proc/{entry}/environ", "rb") as file:
                    environment = file.read().split(b"\0")
            except OSError:
                continue
            if b"HOME=" + os.fsencode(self.home) in environment:
                found.append(int(entry))
        return found

    def expect_one_instance(self):
        """One process, one window, and that window on the screen."""
        self.expect_running()
        processes = self.program_processes()
        expect(processes == [self.primary.pid], f"the program's processes are {processes}, "
               f"expected only {self.primary.pid}")
        windows = program_windows()
        expect(len(windows) == 1, f"there are {len(windows)} program windows, expected one")
        return windows[0]

    def main_window(self):
        windows = wait_for(program_windows, "the program's window")
        expect(len(windows) == 1, f"there are {len(windows)} program windows, expected one")
        return windows[0]

    def wait_map_state(self, window, state):
        current = None

        def reached():
            nonlocal current
            current = map_state(window)
            return current == state

        try:
            wait_for(reached, f"the window's map state {state}")
        except Failure:
            raise Failure(f"the window's map state is {current}, expected {state}")

    def hide_main_window(self):
        """Closes the window as its close button does; the program only hides it."""
        window = self.main_window()
        self.wait_map_state(window, "IsViewable")
        close_window(window)
        self.wait_map_state(window, "IsUnMapped")
        self.expect_running()
        return window

    # The start screen.

    def wait_for_button(self, name):
        self.expect_running()
        # Unhurried: each look reads the whole page over the bus.
        try:
            return wait_for(lambda: find_button(self.primary.pid, name), f'the button "{name}"',
                            interval=0.5)
        except Failure:
            raise Failure(f'timed out waiting for the button "{name}"; the window holds:\n'
                          + describe_page(self.primary.pid) + "\n" + self.web_processes())

    def press(self, name):
        button = self.wait_for_button(name)
        expect(Atspi.Action.do_action(button, 0), f'the button "{name}" could not be pressed')

    # The end.

    def close(self):
        if self.primary is not None and self.primary.poll() is None:
            self.primary.send_signal(signal.SIGTERM)
            try:
                self.primary.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.primary.kill()
                self.primary.wait()
        for server in self.servers:
            server.stop()
        if self.watcher is not None and self.watcher.poll() is None:
            self.watcher.terminate()
            self.watcher.wait(timeout=15)
        for reserved in self.reserved:
            reserved.release()
        # The desktop's document store, when the bus started it for the program, keeps a file
        # system mounted in the runtime folder until the bus ends; let go of it so that the
        # folder can go.
        documents = os.path.join(self.env["XDG_RUNTIME_DIR"], "doc")
        if os.path.ismount(documents) and shutil.which("fusermount3"):
            subprocess.run(["fusermount3", "-u", "-z", documents], capture_output=True, timeout=30)

    def program_output(self):
        try:
            with open(self.primary_log, "rb") as file:
                return file.read().decode(errors="replace")[-4000:]
        except OSError:
            return ""


def run_cases(cases):
    """The entry of a test script: --program, --test-server, --case NAME, and --watcher PATH for a
    panel with a tray."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--test-server", required=True)
    parser.add_argument("--watcher")
    parser.add_argument("--case", required=True, choices=sorted(cases))
    args = parser.parse_args()

    session = Session(args.program, args.test_server, args.watcher)
    failed = False
    try:
        cases[args.case](session)
    except Exception:  # noqa: BLE001 - every failure is reported the same way
        failed = True
        traceback.print_exc()
    finally:
        session.close()
    if failed:
        print("--- the program's output ---\n" + session.program_output(), file=sys.stderr)
        print("--- kept for a look: " + session.root, file=sys.stderr)
        return 1
    shutil.rmtree(session.root, ignore_errors=True)
    print(f"{args.case}: passed")
    return 0

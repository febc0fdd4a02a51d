"""What the deep-link tests share: a desktop session of their own for the built program.

Every test runs inside tests/support/run-with-display (a virtual display and a session bus of
its own) and builds here a home with its own XDG folders, a settings file that names a loopback
stand-in server, and the program started as a user starts it. It reads the state of the program from the outside
only: the stand-in's request log, the X windows (xdotool, xwininfo) and the start screen's page
over the accessibility bus (AT-SPI), where it also presses the page's buttons.
"""

import argparse
import os
import shutil
import subprocess
import sys
import traceback

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

from .checks import APP_ID, WAIT_SECONDS, Failure, expect, wait_for  # noqa: E402,F401 (for the scripts)
from .home import TestHome  # noqa: E402
from .processes import ReservedPort, TestServer, start_until, start_window_manager, stop  # noqa: E402
from .x11 import (active_window, close_window, map_state, minimize_window, program_windows,  # noqa: E402
                  windows_named, wm_state)

# Generous: the machine may be busy with many tests at once.
LAUNCH_SECONDS = 60


# ---------------------------------------------------------------------------------------------
# The stand-in server: tests/support/test_server.py.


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
    expect(check_beside_page(log) == check_beside_page(expected), f"the stand-in served {log}, expected {expected}")
    return log


def check_beside_page(requests):
    """The log with the start screen's check and the page asked for beside it in one order.

    The program asks for the web app's page while the start screen checks the server, so either
    of the two may reach the stand-in first.
    """
    head = list(requests[:2])
    if "/health" in head:
        head.sort()
    return head + list(requests[2:])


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
        self.test_home = TestHome("tovenmark-deep-links-")
        self.root = self.home = self.test_home.root
        self.config_home = self.test_home.config
        self.data_home = self.test_home.data
        self.env = self.test_home.environment()
        self.env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
        self.env.pop("NO_AT_BRIDGE", None)
        os.environ.update(self.env)  # for the tools this script runs itself
        # The services that the bus starts for the program (accessibility, portals) live in
        # this home too.
        subprocess.run(["dbus-update-activation-environment", *self.test_home.variables], env=self.env,
                       check=True, timeout=30)
        self.servers = []
        self.reserved = []
        self.primary = None
        self.primary_log = os.path.join(self.root, "program.log")
        self.window_manager = None
        self.others = []

    # The server.

    def serve(self, port=0):
        server = TestServer(self.test_server, port)
        self.servers.append(server)
        return server

    def reserve_port(self):
        reserved = ReservedPort()
        self.reserved.append(reserved)
        return reserved

    def serve_as_chosen(self):
        """The stand-in server, up and named in the settings as the custom server."""
        server = self.serve()
        self.write_settings(server.port)
        return server

    def choose_unreachable(self):
        """A reserved port that refuses connections, named in the settings as the custom server."""
        port = self.reserve_port()
        self.write_settings(port.port)
        return port

    def serve_on(self, reserved):
        """The stand-in server brought up on the reserved port, which is let go."""
        server = self.serve(reserved.port)
        reserved.release()
        return server

    def write_settings(self, port):
        self.test_home.write_custom_server(f"http://127.0.0.1:{port}")

    def record_opened_addresses(self):
        """Makes a recorder the desktop's handler of web addresses, in place of a browser.

        Returns a function that reads the addresses the recorder was given so far, in order.
        """
        return self.test_home.record_opened_addresses()

    def start_window_manager(self):
        """A window manager: without one a window can't be minimized, nor be given the focus."""
        self.window_manager = start_window_manager(env=self.env)

    # The program.

    def start(self, *arguments):
        expect(self.primary is None, "the program runs already")
        # A panel with a tray, when the case has one: closing the window hides it to the tray
        # (without one, the window is minimized).
        if self.watcher_program:
            self.watcher = start_until([self.watcher_program], "ready", "the tray's watcher stand-in", env=self.env)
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
        """One process, and one window of the program; waits for that (a second start may still be
        on its way out, a window on its way to the display) and returns the window."""
        seen = {"processes": [], "windows": []}

        def one():
            self.expect_running()
            seen["processes"] = self.program_processes()
            seen["windows"] = program_windows()
            return seen["processes"] == [self.primary.pid] and len(seen["windows"]) == 1

        try:
            wait_for(one, "one process of the program with one window")
        except Failure:
            raise Failure(f"the program's processes are {seen['processes']}, expected only {self.primary.pid}; "
                          f"there are {len(seen['windows'])} program windows, expected one")
        return seen["windows"][0]

    def main_window(self):
        windows = []

        def one():
            nonlocal windows
            windows = program_windows()
            return len(windows) == 1

        try:
            wait_for(one, "the program's window")
        except Failure:
            raise Failure(f"there are {len(windows)} program windows, expected one")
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

    def minimize_main_window(self):
        """Minimizes the window as its minimize button does (a window manager runs)."""
        window = self.main_window()
        self.wait_map_state(window, "IsViewable")
        minimize_window(window)
        wait_for(lambda: wm_state(window) == "Iconic", "the window to be minimized")
        self.expect_running()
        return window

    def start_other_program(self):
        """Another program's window, which takes the focus as a window the user opens does."""
        title = "Another program"
        script = ("import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
                  f"w = Gtk.Window(title={title!r}); w.connect('destroy', Gtk.main_quit); w.show_all(); "
                  "print('shown', flush=True); Gtk.main()")
        self.others.append(start_until([sys.executable, "-c", script], "shown", "another program", env=self.env))
        window = wait_for(lambda: next(iter(windows_named(title)), None), "the other program's window")
        wait_for(lambda: active_window() == window, "the other program's window to have the focus")
        return window

    def wait_presented(self, window):
        """Waits until the window is back as the user sees it: not minimized, on the screen, and
        with the focus."""
        state = None

        def presented():
            nonlocal state
            state = (wm_state(window), map_state(window), active_window() == window)
            return state == ("Normal", "IsViewable", True)

        try:
            wait_for(presented, "the window to be presented")
        except Failure:
            raise Failure(f"the window is not presented: window manager state {state[0]}, map state {state[1]}, "
                          f"{'with' if state[2] else 'without'} the focus")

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
        stop(self.primary, timeout=15)
        for server in self.servers:
            server.stop()
        stop(self.watcher, timeout=15)
        for other in self.others:
            stop(other, timeout=15)
        stop(self.window_manager, timeout=15)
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
    session.test_home.remove()
    print(f"{args.case}: passed")
    return 0

"""A run of the program driven from the desktop's side of the session bus: the panel's
StatusNotifierWatcher stand-in, the program's tray item and its menu (dbusmenu), the window on
the display.

Each case gets a home and XDG folders of its own and, where it needs one, the loopback test
server as the custom server. run_case() is the entry of a script.
"""

import argparse
import os
import signal
import subprocess
import sys
import traceback

from gi.repository import GLib

from .bus import Bus
from .checks import WAIT_SECONDS, Failure, expect, log, wait_for
from .home import TestHome
from .processes import TestServer, start_until, start_window_manager, stop
from .x11 import close_window, expect_only_window, map_state, program_windows, wm_state

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"


class Session:
    """One run of the program with its home, its stand-ins and its test server."""

    def __init__(self, args):
        self.args = args
        self.bus = Bus()
        self.test_home = TestHome("tray-e2e-")
        self.home = self.test_home.root
        self.children = []
        self.program = None
        self.server = None

    def close(self):
        log("cleaning up")
        for child in reversed(self.children):
            stop(child)
        if self.server is not None:
            self.server.stop()
        stop(self.program)
        self.test_home.remove()

    def program_errors(self):
        try:
            with open(os.path.join(self.home, "program.stderr"), encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    # The panel's side.
    def start_watcher(self, *arguments):
        watcher = start_until([self.args.watcher, *arguments], "ready", "the watcher stand-in")
        self.children.append(watcher)
        return watcher

    def stop_watcher(self, watcher):
        watcher.terminate()
        watcher.wait(WAIT_SECONDS)
        wait_for(lambda: WATCHER_NAME not in self.bus.names(), "the watcher to leave the bus")

    def set_tray_host(self, registered):
        """A panel's tray (the watcher's host) comes or goes."""
        self.bus.call(WATCHER_NAME, WATCHER_PATH, "io.tovenmark.testing.StatusNotifierWatcher",
                      "SetHostRegistered", GLib.Variant("(b)", (registered,)))

    def start_window_manager(self):
        """A window manager, so that windows can be minimized."""
        self.children.append(start_window_manager())

    def registered_items(self):
        return self.bus.get(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisteredStatusNotifierItems")

    # The Tovenmark server's side.
    def start_server(self):
        self.server = TestServer(self.args.test_server)
        return self.server.origin

    @property
    def server_port(self):
        return self.server.port

    def server_requests(self):
        return self.server.requests()

    def write_custom_server(self, origin):
        self.test_home.write_custom_server(origin)

    # The program, as a user starts it.
    def start_program(self):
        errors = open(os.path.join(self.home, "program.stderr"), "wb")
        self.program = subprocess.Popen([self.args.program], env=self.test_home.environment(), cwd=self.home,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        return self.program

    def item_name(self):
        """The bus name of the program's tray item, once it is on the bus."""
        prefix = f"org.kde.StatusNotifierItem-{self.program.pid}-"
        return next((name for name in self.bus.names() if name.startswith(prefix)), None)

    def expect_running(self):
        expect(self.program.poll() is None,
               f"the program ended with {self.program.returncode}: {self.program_errors()}")

    def wait_for_item(self):
        """The (bus name, object path) of the program's item, once the watcher lists it."""
        def registered():
            self.expect_running()
            for entry in self.registered_items():
                name, _, path = entry.partition("/")
                if name == self.item_name():
                    return name, "/" + path
            return None
        return wait_for(registered, "the tray item to register with the watcher", interval=0.05)

    def wait_for_window(self):
        def found():
            self.expect_running()
            windows = [w for w in program_windows(self.program.pid) if map_state(w) == "IsViewable"]
            return windows[0] if len(windows) == 1 else None
        return wait_for(found, "the main window to show", interval=0.05)

    def hide_by_closing(self, window):
        close_window(window)
        wait_for(lambda: map_state(window) == "IsUnMapped", "the closed window to be hidden", interval=0.05)
        expect(self.program.poll() is None, "closing the window ended the program")

    def close_and_expect(self, window, outcome):
        """Closes the window with the close button's request; with a window manager, it ends
        "hidden" (withdrawn, back through the tray) or "minimized" (in the task list)."""
        close_window(window)
        if outcome == "minimized":
            done = lambda: wm_state(window) == "Iconic"  # noqa: E731
        else:
            done = lambda: map_state(window) == "IsUnMapped" and wm_state(window) is None  # noqa: E731
        try:
            wait_for(done, f"the closed window to be {outcome}", timeout=WAIT_SECONDS / 3, interval=0.05)
        except Failure:
            raise Failure(f"the closed window is not {outcome}: {map_state(window)}, {wm_state(window)}")
        expect(self.program.poll() is None, "closing the window ended the program")
        expect_only_window(self.program.pid, window, "closing the window made or lost a window")

    def bring_back(self, name, window):
        """The host's left click brings the window back, from the tray or the task list."""
        self.bus.call(name, "/StatusNotifierItem", ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_for(lambda: map_state(window) == "IsViewable" and wm_state(window) == "Normal",
                 "the window to show again", interval=0.05)

    def menu_entries(self, name):
        menu_path = self.item(name, "Menu")
        revision, (root, properties, children) = self.bus.call(
            name, menu_path, MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        expect(root == 0, f"the layout's root is {root}")
        return menu_path, children

    def menu_event(self, name, label, event="clicked", kind="standard"):
        """Sends the host's event for the entry with this label (or the separator)."""
        menu_path, children = self.menu_entries(name)
        ids = [entry_id for entry_id, props, _ in children
               if props.get("label") == label and props.get("type", "standard") == kind]
        expect(len(ids) == 1, f"the menu has no single entry {label!r}: {children}")
        self.bus.call(name, menu_path, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (ids[0], event, GLib.Variant("s", ""), 0)))

    def click_menu_entry(self, name, label):
        self.menu_event(name, label)

    def quit_through_tray(self, name):
        """Clicks the menu's "Quit Tovenmark"; the program must end by itself with exit code 0."""
        self.click_menu_entry(name, "Quit Tovenmark")
        try:
            code = self.program.wait(WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Quit Tovenmark")
        expect(code == 0, f"the program ended with exit code {code}: {self.program_errors()}")

    def ping(self, name):
        """A round trip to the program: what it was sent before has been handled."""
        self.bus.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Peer", "Ping")

    def sync(self, name):
        """A round trip through the program's main loop (the bus library answers Ping on a thread
        of its own): the signals it was sent before have been handled."""
        self.item(name, "Id")

    def item(self, name, prop):
        return self.bus.get(name, "/StatusNotifierItem", ITEM_INTERFACE, prop)


def run_case(description, cases, case_argument=True):
    """The entry of a script: --program, --watcher and --test-server, and (with case_argument)
    the name of one of the cases; without it cases holds the one case to run. Returns the exit
    status: 0 when the case passed."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--test-server", required=True)
    if case_argument:
        parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    for path in ("program", "watcher", "test_server"):
        setattr(args, path, os.path.abspath(getattr(args, path)))
    name = args.case if case_argument else next(iter(cases))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    session = Session(args)
    try:
        log(f"case {name}")
        cases[name](session)
    except Failure as failure:
        print(f"FAILED {name}: {failure}", file=sys.stderr)
        errors = session.program_errors()
        if errors:
            print(f"--- the program's standard error ---\n{errors}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        session.close()
    print(f"passed {name}")
    return 0

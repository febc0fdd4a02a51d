#!/usr/bin/python3
"""The tray icon of the built program, driven from the desktop's side of the session bus.

  tray_e2e.py --program PATH --watcher PATH --test-server PATH CASE

Runs one case against the program as a user starts it: a home and XDG folders of its own, the
StatusNotifierWatcher stand-in playing the panel, and (where a case needs one) the loopback test
server as the custom server. It expects a display and a private session bus of its own
(xvfb-run ... dbus-run-session -- tray_e2e.py ...). Exits 0 when the case passes; otherwise
prints what went wrong and exits 1.
"""

import argparse
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
import warnings

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.x11 import close_window  # noqa: E402

# Generous: a busy machine is slow, never wrong. The cases wait for conditions, not for times.
LIMIT = 90.0

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
APP_ID = "io.tovenmark.desktop"
WINDOW_TITLE = "Tovenmark"
CHOOSER = "app://localhost/index.html?choose=1"


STARTED = time.monotonic()


def log(message):
    """A step of the case on standard error, for reading a failure's output."""
    print(f"[{time.monotonic() - STARTED:7.2f}] {message}", file=sys.stderr, flush=True)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_until(condition, what, limit=LIMIT):
    log(f"waiting for {what}")
    deadline = time.monotonic() + limit
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(0.05)


def read_line(stream, limit=LIMIT):
    """The next line of a child's standard output, or None when none came in time."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        ready, _, _ = select.select([stream], [], [], left)
        if not ready:
            return None
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            return None
        line += chunk
    return line.decode("utf-8").rstrip("\n")


# --- the X display -----------------------------------------------------------------------------

def windows_of(pid):
    """The program's top-level windows with its title, mapped or not."""
    result = subprocess.run(["xdotool", "search", "--pid", str(pid)], capture_output=True, text=True)
    return [window for window in map(int, result.stdout.split()) if window_title(window) == WINDOW_TITLE]


def map_state(window):
    result = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        line = line.strip()
        if line.startswith("Map State:"):
            return line.split(":", 1)[1].strip()
    return None


def wm_state(window):
    """The ICCCM state the window manager gives the window: "Normal", "Iconic" (minimized) or
    None (withdrawn, as a hidden window is)."""
    result = subprocess.run(["xprop", "-id", str(window), "WM_STATE"], capture_output=True, text=True)
    for line in result.stdout.splitlines():
        line = line.strip()
        if line.startswith("window state:"):
            state = line.split(":", 1)[1].strip()
            return None if state == "Withdrawn" else state
    return None


def window_title(window):
    result = subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True, text=True)
    return result.stdout.rstrip("\n") if result.returncode == 0 else None


# --- the session bus ---------------------------------------------------------------------------

class Bus:
    def __init__(self):
        self.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(self, name, path, interface, method, parameters=None, reply_type=None):
        reply = self.connection.call_sync(name, path, interface, method, parameters,
                                          GLib.VariantType(reply_type) if reply_type else None,
                                          Gio.DBusCallFlags.NO_AUTO_START, 30000, None)
        return reply.unpack() if reply is not None else None

    def get(self, name, path, interface, prop):
        (value,) = self.call(name, path, "org.freedesktop.DBus.Properties", "Get",
                             GLib.Variant("(ss)", (interface, prop)), "(v)")
        return value

    def names(self):
        (names,) = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListNames", None, "(as)")
        return names


# --- the pieces of a case ----------------------------------------------------------------------

class Session:
    """One run of the program with its home, its stand-ins and its test server."""

    def __init__(self, args):
        self.args = args
        self.bus = Bus()
        self.home = tempfile.mkdtemp(prefix="tray-e2e-")
        self.children = []
        self.program = None
        self.server_port = None
        for folder in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, folder))
        os.chmod(os.path.join(self.home, "runtime"), 0o700)

    def close(self):
        log("cleaning up")
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        if self.program is not None and self.program.poll() is None:
            self.program.terminate()
            try:
                self.program.wait(10)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def program_errors(self):
        try:
            with open(os.path.join(self.home, "program.stderr"), encoding="utf-8", errors="replace") as f:
                return f.read()[-4000:]
        except OSError:
            return ""

    # The panel's side.
    def start_watcher(self, *arguments):
        watcher = subprocess.Popen([self.args.watcher, *arguments], stdout=subprocess.PIPE)
        self.children.append(watcher)
        check(read_line(watcher.stdout) == "ready", "the watcher stand-in did not start")
        return watcher

    def stop_watcher(self, watcher):
        watcher.terminate()
        watcher.wait(LIMIT)
        wait_until(lambda: WATCHER_NAME not in self.bus.names(), "the watcher to leave the bus")

    def set_tray_host(self, registered):
        """A panel's tray (the watcher's host) comes or goes."""
        self.bus.call(WATCHER_NAME, WATCHER_PATH, "io.tovenmark.testing.StatusNotifierWatcher",
                      "SetHostRegistered", GLib.Variant("(b)", (registered,)))

    def start_window_manager(self):
        """A window manager, so that windows can be minimized."""
        manager = subprocess.Popen(["openbox", "--sm-disable", "--startup", "echo window-manager-ready"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.children.append(manager)
        while True:
            line = read_line(manager.stdout)
            check(line is not None, "the window manager did not start")
            if line == "window-manager-ready":
                return

    def registered_items(self):
        return self.bus.get(WATCHER_NAME, WATCHER_PATH, WATCHER_NAME, "RegisteredStatusNotifierItems")

    # The Tovenmark server's side.
    def start_server(self):
        server = subprocess.Popen([sys.executable, self.args.test_server, "--port", "0"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.children.append(server)
        line = read_line(server.stdout)
        check(line and line.isdigit(), "the test server did not start")
        self.server_port = int(line)
        return f"http://127.0.0.1:{self.server_port}"

    def server_requests(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.server_port}/requests", timeout=30) as answer:
            return json.load(answer)

    def write_custom_server(self, origin):
        folder = os.path.join(self.home, "config", APP_ID)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.json"), "w", encoding="utf-8") as f:
            f.write('{\n  "server": "custom",\n  "customUrl": "' + origin + '"\n}')

    # The program, as a user starts it.
    def start_program(self):
        env = dict(os.environ)
        env.update({
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
        })
        errors = open(os.path.join(self.home, "program.stderr"), "wb")
        self.program = subprocess.Popen([self.args.program], env=env, cwd=self.home,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors)
        errors.close()
        return self.program

    def item_name(self):
        """The bus name of the program's tray item, once it is on the bus."""
        prefix = f"org.kde.StatusNotifierItem-{self.program.pid}-"
        return next((name for name in self.bus.names() if name.startswith(prefix)), None)

    def wait_for_item(self):
        """The (bus name, object path) of the program's item, once the watcher lists it."""
        def registered():
            check(self.program.poll() is None,
                  f"the program ended with {self.program.returncode}: {self.program_errors()}")
            for entry in self.registered_items():
                name, _, path = entry.partition("/")
                if name == self.item_name():
                    return name, "/" + path
            return None
        return wait_until(registered, "the tray item to register with the watcher")

    def wait_for_window(self):
        def found():
            check(self.program.poll() is None,
                  f"the program ended with {self.program.returncode}: {self.program_errors()}")
            windows = [w for w in windows_of(self.program.pid) if map_state(w) == "IsViewable"]
            return windows[0] if len(windows) == 1 else None
        return wait_until(found, "the main window to show")

    def hide_by_closing(self, window):
        close_window(window)
        wait_until(lambda: map_state(window) == "IsUnMapped", "the closed window to be hidden")
        check(self.program.poll() is None, "closing the window ended the program")

    def close_and_expect(self, window, outcome):
        """Closes the window with the close button's request; with a window manager, it ends
        "hidden" (withdrawn, back through the tray) or "minimized" (in the task list)."""
        close_window(window)
        if outcome == "minimized":
            done = lambda: wm_state(window) == "Iconic"  # noqa: E731
        else:
            done = lambda: map_state(window) == "IsUnMapped" and wm_state(window) is None  # noqa: E731
        try:
            wait_until(done, f"the closed window to be {outcome}", limit=LIMIT / 3)
        except Failure:
            raise Failure(f"the closed window is not {outcome}: {map_state(window)}, {wm_state(window)}")
        check(self.program.poll() is None, "closing the window ended the program")
        check(windows_of(self.program.pid) == [window], "closing the window made or lost a window")

    def bring_back(self, name, window):
        """The host's left click brings the window back, from the tray or the task list."""
        self.bus.call(name, "/StatusNotifierItem", ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
        wait_until(lambda: map_state(window) == "IsViewable" and wm_state(window) == "Normal",
                   "the window to show again")

    def menu_entries(self, name):
        menu_path = self.item(name, "Menu")
        revision, (root, properties, children) = self.bus.call(
            name, menu_path, MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        check(root == 0, f"the layout's root is {root}")
        return menu_path, children

    def menu_event(self, name, label, event="clicked", kind="standard"):
        """Sends the host's event for the entry with this label (or the separator)."""
        menu_path, children = self.menu_entries(name)
        ids = [entry_id for entry_id, props, _ in children
               if props.get("label") == label and props.get("type", "standard") == kind]
        check(len(ids) == 1, f"the menu has no single entry {label!r}: {children}")
        self.bus.call(name, menu_path, MENU_INTERFACE, "Event",
                      GLib.Variant("(isvu)", (ids[0], event, GLib.Variant("s", ""), 0)))

    def click_menu_entry(self, name, label):
        self.menu_event(name, label)

    def ping(self, name):
        """A round trip to the program: what it was sent before has been handled."""
        self.bus.call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Peer", "Ping")

    def sync(self, name):
        """A round trip through the program's main loop (the bus library answers Ping on a thread
        of its own): the signals it was sent before have been handled."""
        self.item(name, "Id")

    def item(self, name, prop):
        return self.bus.get(name, "/StatusNotifierItem", ITEM_INTERFACE, prop)


# --- the cases ---------------------------------------------------------------------------------

def case_item_and_menu(session):
    """The item registers with the panel, says who it is and carries the program's menu."""
    session.start_watcher()
    session.start_program()
    name, path = session.wait_for_item()
    check(path == "/StatusNotifierItem", f"the item is registered at {path}")

    check(session.item(name, "Id") == "main-tray", "the item's Id")
    tooltip = session.item(name, "ToolTip")
    check(tooltip[2] == "Tovenmark", f"the tooltip is {tooltip[2]!r}")
    check(session.item(name, "ItemIsMenu") is False, "a left click must not open the menu")
    # The program's icon is not installed in this home's icon theme: pictures only, the icon
    # file's own 16 x 16 one first, then larger ones for larger and HiDPI panels.
    pixmaps = wait_until(lambda: len(session.item(name, "IconPixmap")) > 1 and session.item(name, "IconPixmap"),
                         "the larger pictures")
    check(session.item(name, "IconName") == "", f"the icon name is {session.item(name, 'IconName')!r}")
    check([(w, h) for w, h, _ in pixmaps] == [(16, 16), (22, 22), (24, 24), (32, 32), (48, 48)],
          f"the icon pictures are {[(w, h) for w, h, _ in pixmaps]}")
    for width, height, data in pixmaps:
        check(len(data) == width * height * 4, f"the {width} px icon has {len(data)} bytes")
        check(any(data[i] != 0 for i in range(0, len(data), 4)), f"the {width} px icon is fully transparent")
    check(bytes(pixmaps[0][2]) == icon_file_first_picture_argb(), "the first picture is not the icon file's 16 x 16")

    # The menu: its entries in order, as a host reads them.
    _, children = session.menu_entries(name)
    entries = [(props.get("type", "standard"), props.get("label"), props.get("enabled", True),
                props.get("visible", True), props.get("children-display", ""), child_children)
               for _, props, child_children in children]
    check([e[0] for e in entries] == ["standard", "standard", "separator", "standard"],
          f"the kinds of the entries: {entries}")
    check([e[1] for e in entries] == ["Open Tovenmark", "Change Server\u2026", None, "Quit Tovenmark"],
          f"the labels of the entries: {[e[1] for e in entries]}")
    check(all(e[2] and e[3] for e in entries), "every entry is enabled and visible")
    check(all(e[4] == "" and not e[5] for e in entries), "no entry has a submenu")
    check(all("shortcut" not in props and "icon-name" not in props and "toggle-type" not in props
              for _, props, _ in children), "no entry has a shortcut, an icon or a check mark")
    check(session.program.poll() is None, "the program ended")


def icon_file_first_picture_argb():
    """The icon file's first picture (a 32-bit bitmap, rows bottom-up, BGRA) as the ARGB32 rows,
    top-down, that IconPixmap carries."""
    import struct
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "icons", "icon.ico"),
              "rb") as f:
        data = f.read()
    size, offset = struct.unpack_from("<II", data, 6 + 8)
    header = struct.unpack_from("<I", data, offset)[0]
    width, height = struct.unpack_from("<ii", data, offset + 4)
    height //= 2
    pixels = data[offset + header:offset + header + width * height * 4]
    rows = [pixels[y * width * 4:(y + 1) * width * 4] for y in range(height)][::-1]
    out = bytearray()
    for row in rows:
        for x in range(width):
            b, g, r, a = row[x * 4:x * 4 + 4]
            out += bytes((a, r, g, b))
    return bytes(out)


def case_installed_icon_name(session):
    """With the program's icon in the user's hicolor theme, the item names it as well."""
    folder = os.path.join(session.home, "data", "icons", "hicolor", "32x32", "apps")
    os.makedirs(folder)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "icons", "32x32.png"),
                os.path.join(folder, APP_ID + ".png"))
    session.start_watcher()
    session.start_program()
    name, _ = session.wait_for_item()
    wait_until(lambda: session.item(name, "IconName") == APP_ID, "the installed icon's name")
    check(len(session.item(name, "IconPixmap")) == 5, "the pictures went with the icon name")


def case_close_follows_the_tray_host(session):
    """Without a tray host, closing minimizes the window (it stays in the task list); with one,
    closing hides it to the tray; the program follows hosts as they come and go."""
    session.start_window_manager()
    session.start_watcher("--no-host")
    session.start_program()
    name, _ = session.wait_for_item()
    window = session.wait_for_window()
    session.sync(name)
    session.close_and_expect(window, "minimized")
    session.bring_back(name, window)

    session.set_tray_host(True)
    session.sync(name)
    session.close_and_expect(window, "hidden")
    session.bring_back(name, window)

    session.set_tray_host(False)
    session.sync(name)
    session.close_and_expect(window, "minimized")


def case_close_without_watcher(session):
    """No watcher on the bus is no tray: closing minimizes; a panel that starts later brings the
    tray, and one that ends takes it away again."""
    session.start_window_manager()
    session.start_program()
    item_name = wait_until(lambda: session.program.poll() is None and session.item_name(),
                           "the tray item's name on the bus")
    window = session.wait_for_window()
    session.close_and_expect(window, "minimized")
    session.bring_back(item_name, window)

    watcher = session.start_watcher()
    session.wait_for_item()
    session.sync(item_name)
    session.close_and_expect(window, "hidden")
    session.bring_back(item_name, window)

    session.stop_watcher(watcher)
    session.sync(item_name)
    session.close_and_expect(window, "minimized")


def case_activate_shows_hidden_window(session):
    """Closing the window hides it; the host's left click (Activate) brings the same one back."""
    session.start_watcher()
    session.start_program()
    name, path = session.wait_for_item()
    window = session.wait_for_window()
    session.hide_by_closing(window)

    session.bus.call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
    wait_until(lambda: map_state(window) == "IsViewable", "the window to show again after Activate")
    check(session.program.poll() is None, "the program ended")
    check(windows_of(session.program.pid) == [window], "Activate made another window")

    # A second left click on the shown window leaves it shown: the icon never toggles it off.
    session.bus.call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
    session.ping(name)
    check(map_state(window) == "IsViewable", "a second Activate hid the window")


def case_open_entry_shows_hidden_window(session):
    """"Open Tovenmark" in the menu brings the hidden window back, as a left click does."""
    session.start_watcher()
    session.start_program()
    name, _ = session.wait_for_item()
    window = session.wait_for_window()
    session.hide_by_closing(window)
    session.click_menu_entry(name, "Open Tovenmark")
    wait_until(lambda: map_state(window) == "IsViewable", "the window to show again")
    check(windows_of(session.program.pid) == [window], "the menu made another window")


def quit_case(hide_first):
    def case(session):
        session.start_watcher()
        session.start_program()
        name, _ = session.wait_for_item()
        window = session.wait_for_window()
        if hide_first:
            session.hide_by_closing(window)
        else:
            # Only a click quits: the pointer passing over the entry, or a click on the
            # separator, does nothing.
            session.menu_event(name, "Quit Tovenmark", event="hovered")
            session.menu_event(name, None, kind="separator")
            session.ping(name)
            check(session.program.poll() is None, "the program ended without a click on Quit")
            check(map_state(window) == "IsViewable", "the window went away without a click on Quit")
        session.click_menu_entry(name, "Quit Tovenmark")
        try:
            code = session.program.wait(LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end after Quit Tovenmark")
        check(code == 0, f"the program ended with exit code {code}: {session.program_errors()}")
    case.__doc__ = "\"Quit Tovenmark\" ends the program with exit code 0" + \
        (", also while the window is hidden." if hide_first else ".")
    return case


def case_change_server_shows_chooser(session):
    """"Change Server…" while the window is hidden on the web app brings it back with the chooser."""
    origin = session.start_server()
    session.write_custom_server(origin)
    session.start_watcher()
    session.start_program()
    name, _ = session.wait_for_item()
    window = session.wait_for_window()
    # The start screen checks the server and hands the window over to it.
    wait_until(lambda: accessible_page(session.program.pid)["uri"] == origin + "/",
               "the window to be handed over to the server")
    check(not accessible_page(session.program.pid)["connect"], "the chooser shows on the server's page")
    session.hide_by_closing(window)
    probes = health_probes(session)
    check(probes >= 1, "the start screen never checked the server")

    session.click_menu_entry(name, "Change Server\u2026")
    wait_until(lambda: map_state(window) == "IsViewable", "the window to show after Change Server")
    wait_until(lambda: accessible_page(session.program.pid) == {"uri": CHOOSER, "connect": True},
               "the start screen's chooser in the window")
    check(windows_of(session.program.pid) == [window], "Change Server made another window")
    check(window_title(window) == WINDOW_TITLE, f"the window's title is {window_title(window)!r}")
    # The chooser asks nothing of the server until the user connects.
    check(health_probes(session) == probes, "the chooser checked the server")


def health_probes(session):
    return sum(1 for request in session.server_requests() if request.split("?")[0] == "/health")


def accessible_page(pid):
    """What the accessibility tree of the program shows of its page: the web document's address
    and whether the chooser's Connect button is on the screen."""
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi

    seen = {"uri": None, "connect": False}

    def visit(node, depth=0):
        if node is None or depth > 40:
            return
        role = node.get_role()
        if role == Atspi.Role.DOCUMENT_WEB and seen["uri"] is None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                seen["uri"] = Atspi.Document.get_document_attribute_value(node, "URI")
        if role == Atspi.Role.PUSH_BUTTON and node.get_name() == "Connect":
            states = node.get_state_set()
            if states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE):
                seen["connect"] = True
        for i in range(node.get_child_count()):
            visit(node.get_child_at_index(i), depth + 1)

    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                visit(app)
        except GLib.Error:
            # The tree changes while it is read (a page loading): read it again next time.
            return {"uri": None, "connect": False}
    return seen


def case_watcher_appears_later(session):
    """A panel that starts after the program still gets its item."""
    session.start_program()
    item_name = wait_until(lambda: session.program.poll() is None and session.item_name(),
                           "the tray item's name on the bus")
    session.wait_for_window()
    check(WATCHER_NAME not in session.bus.names(), "a watcher is already on the bus")
    session.start_watcher()
    name, path = session.wait_for_item()
    check(name == item_name and path == "/StatusNotifierItem", f"registered {name}{path}")
    check(session.item(name, "Id") == "main-tray", "the item's Id")


CASES = {
    "item_and_menu": case_item_and_menu,
    "activate_shows_hidden_window": case_activate_shows_hidden_window,
    "open_entry_shows_hidden_window": case_open_entry_shows_hidden_window,
    "quit_while_shown": quit_case(hide_first=False),
    "quit_while_hidden": quit_case(hide_first=True),
    "change_server_shows_chooser": case_change_server_shows_chooser,
    "watcher_appears_later": case_watcher_appears_later,
    "installed_icon_name": case_installed_icon_name,
    "close_follows_the_tray_host": case_close_follows_the_tray_host,
    "close_without_watcher": case_close_without_watcher,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--watcher", required=True)
    parser.add_argument("--test-server", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    for path in ("program", "watcher", "test_server"):
        setattr(args, path, os.path.abspath(getattr(args, path)))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))

    session = Session(args)
    try:
        log(f"case {args.case}")
        CASES[args.case](session)
    except Failure as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        errors = session.program_errors()
        if errors:
            print(f"--- the program's standard error ---\n{errors}", file=sys.stderr)
        return 1
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        session.close()
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

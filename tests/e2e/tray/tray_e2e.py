#!/usr/bin/python3
"""The tray icon of the built program, driven from the desktop's side of the session bus.

  tray_e2e.py --program PATH --watcher PATH --test-server PATH CASE

Runs one case against the program as a user starts it: a home and XDG folders of its own, the
StatusNotifierWatcher stand-in playing the panel, and (where a case needs one) the loopback test
server as the custom server. It expects a display and a private session bus of its own
(tests/support/run-with-display). Exits 0 when the case passes; otherwise
prints what went wrong and exits 1.
"""

import os
import shutil
import sys
import warnings

import gi

gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.checks import APP_ID, WINDOW_TITLE, expect, wait_for  # noqa: E402
from harness.tray import ITEM_INTERFACE, WATCHER_NAME, run_case  # noqa: E402
from harness.x11 import expect_only_window, map_state, window_title  # noqa: E402

CHOOSER = "app://localhost/index.html?choose=1"


# --- the cases ---------------------------------------------------------------------------------

def start_on_panel(session):
    """The panel's watcher, then the program: its item's bus name and path once it has
    registered, and its window once it shows."""
    session.start_watcher()
    session.start_program()
    name, path = session.wait_for_item()
    return name, path, session.wait_for_window()


def case_item_and_menu(session):
    """The item registers with the panel, says who it is and carries the program's menu."""
    session.start_watcher()
    session.start_program()
    name, path = session.wait_for_item()
    expect(path == "/StatusNotifierItem", f"the item is registered at {path}")

    expect(session.item(name, "Id") == "main-tray", "the item's Id")
    tooltip = session.item(name, "ToolTip")
    expect(tooltip[2] == "Tovenmark", f"the tooltip is {tooltip[2]!r}")
    expect(session.item(name, "ItemIsMenu") is False, "a left click must not open the menu")
    # The program's icon is not installed in this home's icon theme: pictures only, the icon
    # file's own 16 x 16 one first, then larger ones for larger and HiDPI panels.
    pixmaps = wait_for(lambda: len(session.item(name, "IconPixmap")) > 1 and session.item(name, "IconPixmap"),
                       "the larger pictures")
    expect(session.item(name, "IconName") == "", f"the icon name is {session.item(name, 'IconName')!r}")
    expect([(w, h) for w, h, _ in pixmaps] == [(16, 16), (22, 22), (24, 24), (32, 32), (48, 48)],
           f"the icon pictures are {[(w, h) for w, h, _ in pixmaps]}")
    for width, height, data in pixmaps:
        expect(len(data) == width * height * 4, f"the {width} px icon has {len(data)} bytes")
        expect(any(data[i] != 0 for i in range(0, len(data), 4)), f"the {width} px icon is fully transparent")
    expect(bytes(pixmaps[0][2]) == icon_file_first_picture_argb(), "the first picture is not the icon file's 16 x 16")

    # The menu: its entries in order, as a host reads them.
    _, children = session.menu_entries(name)
    entries = [(props.get("type", "standard"), props.get("label"), props.get("enabled", True),
                props.get("visible", True), props.get("children-display", ""), child_children)
               for _, props, child_children in children]
    expect([e[0] for e in entries] == ["standard", "standard", "separator", "standard"],
           f"the kinds of the entries: {entries}")
    expect([e[1] for e in entries] == ["Open Tovenmark", "Change Server\u2026", None, "Quit Tovenmark"],
           f"the labels of the entries: {[e[1] for e in entries]}")
    expect(all(e[2] and e[3] for e in entries), "every entry is enabled and visible")
    expect(all(e[4] == "" and not e[5] for e in entries), "no entry has a submenu")
    expect(all("shortcut" not in props and "icon-name" not in props and "toggle-type" not in props
              for _, props, _ in children), "no entry has a shortcut, an icon or a check mark")
    expect(session.program.poll() is None, "the program ended")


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
    wait_for(lambda: session.item(name, "IconName") == APP_ID, "the installed icon's name")
    expect(len(session.item(name, "IconPixmap")) == 5, "the pictures went with the icon name")


def case_close_follows_the_tray_host(session):
    """Without a tray host, closing minimizes the window (it stays in the task list); with one,
    closing hides it to the tray; the program follows hosts as they come and go."""
    session.start_window_manager()
    session.start_watcher("--no-host")
    session.start_program()
    name, _ = session.wait_for_item()
    window = session.wait_for_window()
    expect_closing_follows(session, name, window, [
        (lambda: None, "minimized"),
        (lambda: session.set_tray_host(True), "hidden"),
        (lambda: session.set_tray_host(False), "minimized"),
    ])


def case_close_without_watcher(session):
    """No watcher on the bus is no tray: closing minimizes; a panel that starts later brings the
    tray, and one that ends takes it away again."""
    session.start_window_manager()
    session.start_program()
    item_name = wait_for(lambda: session.program.poll() is None and session.item_name(),
                         "the tray item's name on the bus")
    window = session.wait_for_window()
    watcher = []

    def panel_starts():
        watcher.append(session.start_watcher())
        session.wait_for_item()

    expect_closing_follows(session, item_name, window, [
        (lambda: None, "minimized"),
        (panel_starts, "hidden"),
        (lambda: session.stop_watcher(watcher[0]), "minimized"),
    ])


def expect_closing_follows(session, name, window, steps):
    """Each step changes the desktop's side (a host, a panel), and closing the window then ends
    as the step says; between the steps the host's left click brings the window back."""
    for number, (change, outcome) in enumerate(steps):
        if number:
            session.bring_back(name, window)
        change()
        session.sync(name)
        session.close_and_expect(window, outcome)


def case_activate_shows_hidden_window(session):
    """Closing the window hides it; the host's left click (Activate) brings the same one back."""
    name, path, window = start_on_panel(session)
    session.hide_by_closing(window)

    session.bus.call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
    wait_for(lambda: map_state(window) == "IsViewable", "the window to show again after Activate")
    expect(session.program.poll() is None, "the program ended")
    expect_only_window(session.program.pid, window, "Activate made another window")

    # A second left click on the shown window leaves it shown: the icon never toggles it off.
    session.bus.call(name, path, ITEM_INTERFACE, "Activate", GLib.Variant("(ii)", (0, 0)))
    session.ping(name)
    expect(map_state(window) == "IsViewable", "a second Activate hid the window")


def case_open_entry_shows_hidden_window(session):
    """"Open Tovenmark" in the menu brings the hidden window back, as a left click does."""
    name, _, window = start_on_panel(session)
    session.hide_by_closing(window)
    session.click_menu_entry(name, "Open Tovenmark")
    wait_for(lambda: map_state(window) == "IsViewable", "the window to show again")
    expect_only_window(session.program.pid, window, "the menu made another window")


def quit_case(hide_first):
    def case(session):
        name, _, window = start_on_panel(session)
        if hide_first:
            session.hide_by_closing(window)
        else:
            # Only a click quits: the pointer passing over the entry, or a click on the
            # separator, does nothing.
            session.menu_event(name, "Quit Tovenmark", event="hovered")
            session.menu_event(name, None, kind="separator")
            session.ping(name)
            expect(session.program.poll() is None, "the program ended without a click on Quit")
            expect(map_state(window) == "IsViewable", "the window went away without a click on Quit")
        session.quit_through_tray(name)
    case.__doc__ = "\"Quit Tovenmark\" ends the program with exit code 0" + \
        (", also while the window is hidden." if hide_first else ".")
    return case


def case_change_server_shows_chooser(session):
    """"Change Server…" while the window is hidden on the web app brings it back with the chooser."""
    origin = session.start_server()
    session.write_custom_server(origin)
    name, _, window = start_on_panel(session)
    # The start screen checks the server and hands the window over to it.
    wait_for(lambda: accessible_page(session.program.pid)["uri"] == origin + "/",
             "the window to be handed over to the server")
    expect(not accessible_page(session.program.pid)["connect"], "the chooser shows on the server's page")
    session.hide_by_closing(window)
    probes = health_probes(session)
    expect(probes >= 1, "the start screen never checked the server")

    session.click_menu_entry(name, "Change Server\u2026")
    wait_for(lambda: map_state(window) == "IsViewable", "the window to show after Change Server")
    wait_for(lambda: accessible_page(session.program.pid) == {"uri": CHOOSER, "connect": True},
             "the start screen's chooser in the window")
    expect_only_window(session.program.pid, window, "Change Server made another window")
    expect(window_title(window) == WINDOW_TITLE, f"the window's title is {window_title(window)!r}")
    # The chooser asks nothing of the server until the user connects.
    expect(health_probes(session) == probes, "the chooser checked the server")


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
    item_name = wait_for(lambda: session.program.poll() is None and session.item_name(),
                         "the tray item's name on the bus")
    session.wait_for_window()
    expect(WATCHER_NAME not in session.bus.names(), "a watcher is already on the bus")
    session.start_watcher()
    name, path = session.wait_for_item()
    expect(name == item_name and path == "/StatusNotifierItem", f"registered {name}{path}")
    expect(session.item(name, "Id") == "main-tray", "the item's Id")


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
    return run_case(__doc__.splitlines()[0], CASES)


if __name__ == "__main__":
    sys.exit(main())

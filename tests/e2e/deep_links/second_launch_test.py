#!/usr/bin/python3
"""Second starts while the program runs and shows a page of the server: a link of the program's
scheme moves the running window there and brings it forward; any other command line only brings
it forward. The second process opens no window and ends. The desktop knows the program as the
handler of the scheme, so a link opened through the desktop takes the same way."""

import os
import shlex
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.program import APP_ID, expect, run_cases, wait_for, wait_for_requests  # noqa: E402

SCHEME_TYPE = "x-scheme-handler/tovenmark"
DESKTOP_FILE = APP_ID + ".desktop"
HANDLER_FILE = APP_ID + ".url-handler.desktop"


def start_on_server_page(session, link=None):
    server = session.serve_as_chosen()
    if link:
        session.start("tovenmark://page/" + link)
        served = wait_for_requests(server, ["/health", "/page/" + link])
    else:
        session.start()
        served = wait_for_requests(server, ["/health", "/"])
    window = session.expect_one_instance()
    session.wait_map_state(window, "IsViewable")
    return server, window, served


def second_launch_navigates(session):
    # A recorder stands in for the browser: the desktop hands it web addresses.
    opened = session.record_opened_addresses()
    check = "https://example.com/recorder-check"
    subprocess.run(["gio", "open", check], check=True, capture_output=True, timeout=60)
    wait_for(lambda: opened() == [check], "the address recorder")
    server, window, served = start_on_server_page(session)

    # A link while the window shows the server: the window goes there at once.
    session.launch("tovenmark://invoices/42?tab=2")
    served = wait_for_requests(server, served + ["/invoices/42?tab=2"])
    expect(session.expect_one_instance() == window, "the program's window is not the one it had")
    session.wait_map_state(window, "IsViewable")

    # Closed to the tray while on a server page: a link navigates it and brings it back.
    session.hide_main_window()
    session.launch("tovenmark://Projects/a%20b/?view=board#top")
    served = wait_for_requests(server, served + ["/Projects/a%20b?view=board"])
    session.wait_map_state(window, "IsViewable")
    expect(session.expect_one_instance() == window, "the program's window is not the one it had")

    # A path that would leave the server (a slash and a backslash read as another host) never
    # moves the window, nor goes to the browser: the window stays and comes forward.
    session.hide_main_window()
    session.launch("tovenmark:\\example.com/x")
    session.wait_map_state(window, "IsViewable")
    session.launch("tovenmark://page/after")
    wait_for_requests(server, served + ["/page/after"])
    expect(opened() == [check], f"addresses went to the browser: {opened()[1:]}")
    session.expect_one_instance()


def second_launch_restores_minimized(session):
    # The window minimized and another program's window in front: a second start brings the
    # window back as the user left it, in front and with the focus, on the same page.
    session.start_window_manager()
    server, window, served = start_on_server_page(session)
    session.minimize_main_window()
    session.start_other_program()
    session.launch()
    session.wait_presented(window)
    expect(session.expect_one_instance() == window, "the program's window is not the one it had")
    expect(server.requests() == served, f"a start without a link moved the window: {server.requests()}")

    # Minimized again, a link: the window goes there and comes back all the same.
    session.minimize_main_window()
    session.launch("tovenmark://invoices/7")
    wait_for_requests(server, served + ["/invoices/7"])
    session.wait_presented(window)
    session.expect_one_instance()


def second_launch_other_arguments(session):
    server, window, served = start_on_server_page(session, "home")

    # None of these is one link of the program's scheme: each only brings the window forward.
    command_lines = [
        [],
        ["https://example.com/page/x"],
        ["mailto:someone@example.com"],
        ["tovenmark://page/one", "tovenmark://page/two"],
        ["tovenmark://page/one", "--help"],
        ["--help"],
        ["--version"],
        ["--gapplication-service"],
        ["page/relative"],
    ]
    for arguments in command_lines:
        session.hide_main_window()
        result = session.launch(*arguments)
        # Nothing of the command line is taken as an option of its own: no help, no version.
        expect(result.stdout == b"", f"the second start with {arguments} wrote {result.stdout!r}")
        session.wait_map_state(window, "IsViewable")
        expect(server.requests() == served,
               f"after the second start with {arguments} the stand-in served {server.requests()}")
        session.expect_one_instance()

    # The handling of second starts is done in order: a link now is the next request, so none
    # of the command lines above navigated.
    session.launch("tovenmark://page/after")
    wait_for_requests(server, served + ["/page/after"])
    session.expect_one_instance()


def desktop_entry_fields(path):
    fields = {}
    with open(path, encoding="utf-8") as file:
        group = None
        for line in file.read().splitlines():
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line:
                key, _, value = line.partition("=")
                fields[key] = value
    return fields


def desktop_entry(session):
    # What the user has: an entry of their own under the package's id, and another program as the
    # scheme's handler. Every start makes the program's own handler entry the default and leaves
    # the user's entries as they are.
    applications = os.path.join(session.data_home, "applications")
    os.makedirs(applications)
    users_entry = "[Desktop Entry]\nType=Application\nName=Old\nExec=/bin/false %u\nMimeType=text/plain;\n"
    with open(os.path.join(applications, DESKTOP_FILE), "w", encoding="utf-8") as file:
        file.write(users_entry)
    others_entry = f"[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %u\nMimeType={SCHEME_TYPE};\n"
    with open(os.path.join(applications, "other.desktop"), "w", encoding="utf-8") as file:
        file.write(others_entry)
    entry_path = os.path.join(applications, HANDLER_FILE)
    with open(os.path.join(session.config_home, "mimeapps.list"), "w", encoding="utf-8") as file:
        file.write(f"[Default Applications]\n{SCHEME_TYPE}=other.desktop\n")

    server, window, served = start_on_server_page(session)

    for name, text in ((DESKTOP_FILE, users_entry), ("other.desktop", others_entry)):
        with open(os.path.join(applications, name), encoding="utf-8") as file:
            expect(file.read() == text, f"the user's {name} changed")
    fields = desktop_entry_fields(entry_path)
    expect(fields.get("NoDisplay") == "true", f"the handler's entry shows in menus: {fields}")
    expect(fields.get("Type") == "Application", f"the desktop entry is {fields}")
    expect(SCHEME_TYPE in fields.get("MimeType", "").split(";"),
           f"the desktop entry's MimeType is {fields.get('MimeType')!r}")
    command = shlex.split(fields.get("Exec", ""))
    expect(len(command) == 2 and os.path.exists(command[0]) and os.path.samefile(command[0], session.program)
           and command[1] == "%u", f"the desktop entry's Exec is {fields.get('Exec')!r}")

    query = subprocess.run(["gio", "mime", SCHEME_TYPE], capture_output=True, text=True, timeout=30)
    default = [line for line in query.stdout.splitlines() if line.startswith("Default application")]
    expect(len(default) == 1 and default[0].endswith(": " + HANDLER_FILE),
           f"gio mime {SCHEME_TYPE} answers {query.stdout!r}")

    # A link opened through the desktop reaches the running program.
    opened = subprocess.run(["gio", "open", "tovenmark://invoices/9"], capture_output=True, text=True,
                            timeout=60)
    expect(opened.returncode == 0, f"gio open failed: {opened.stderr}")
    wait_for_requests(server, served + ["/invoices/9"])
    session.wait_map_state(window, "IsViewable")
    # The desktop's start of the program ends once it has handed the link over.
    wait_for(lambda: session.program_processes() == [session.primary.pid],
             "the desktop's start of the program to end")
    session.expect_one_instance()


if __name__ == "__main__":
    sys.exit(run_cases({
        "second_launch_navigates": second_launch_navigates,
        "second_launch_restores_minimized": second_launch_restores_minimized,
        "second_launch_other_arguments": second_launch_other_arguments,
        "desktop_entry": desktop_entry,
    }))

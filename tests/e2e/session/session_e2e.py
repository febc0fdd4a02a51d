#!/usr/bin/python3
"""A user's session across a restart of the built program.

  session_e2e.py --program PATH --watcher PATH --test-server PATH

The loopback test server, as the custom server, sets a persistent cookie and a session cookie on
its pages. The program shows the server, is quit through the tray's "Quit Tovenmark" and started
again on the same home: the first page it asks for after the restart carries the persistent
cookie and not the session one. Expects a display and a private session bus of its own. Exits 0
when it passes; otherwise prints what went wrong and exits 1.
"""

import os
import sqlite3
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.checks import APP_ID, expect, log, wait_for  # noqa: E402
from harness.tray import run_case  # noqa: E402

PERSISTENT = "signed_in=yes; Max-Age=2592000; Path=/"
SESSION_ONLY = "this_run=only; Path=/"


def server_get(session, path):
    return session.server.get(path)


def first_page(session):
    """The Cookie header of the first request for the server's page, once there is one."""
    for request in server_get(session, "/request-cookies"):
        if request["path"] == "/":
            return request
    return None


def stored_cookie_names(session):
    path = os.path.join(session.home, "data", APP_ID, "cookies.sqlite")
    if not os.path.exists(path):
        return set()
    try:
        with sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5) as db:
            return {name for (name,) in db.execute("SELECT name FROM moz_cookies")}
    except sqlite3.Error:
        return set()  # being written: read again


def run_until_quit(session):
    """Starts the program, waits for the server's page, quits through the tray."""
    session.start_program()
    name, _ = session.wait_for_item()
    session.wait_for_window()
    request = wait_for(lambda: first_page(session), "the server's first page")
    # The engine has the cookie when its store holds it.
    wait_for(lambda: "signed_in" in stored_cookie_names(session), "the persistent cookie in the cookie store")
    session.quit_through_tray(name)
    return request


def case(session):
    origin = session.start_server()
    set_cookies = urllib.parse.urlencode([("set", PERSISTENT), ("set", SESSION_ONLY)])
    server_get(session, f"/control/cookies?{set_cookies}")
    session.write_custom_server(origin)
    session.start_watcher()

    log("first run")
    first = run_until_quit(session)
    expect(first["cookie"] is None, f"the first run sent cookies before any was set: {first['cookie']}")
    expect("this_run" not in stored_cookie_names(session), "the session cookie was written to the store")

    log("second run, same home")
    server_get(session, "/control/reset")
    second = run_until_quit(session)
    cookies = [part.strip() for part in (second["cookie"] or "").split(";") if part.strip()]
    expect("signed_in=yes" in cookies, f"the first page after the restart came without the cookie: {cookies}")
    expect(not any(cookie.startswith("this_run=") for cookie in cookies),
           f"the session cookie outlived the run: {cookies}")


def main():
    return run_case(__doc__.splitlines()[0], {"cookies_across_a_restart": case}, case_argument=False)


if __name__ == "__main__":
    sys.exit(main())

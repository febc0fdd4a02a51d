#!/usr/bin/python3
"""Links that arrive while the start screen shows: the link of the first start, and later links
while the server can't be reached or while the server chooser is open. Each waits until the
start screen hands the window over to the server, and then that page opens."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.program import expect, run_cases, wait_for_requests  # noqa: E402


def start_link_online(session):
    # The first start with a link: the server is checked, then the linked page opens.
    server = session.serve_as_chosen()
    session.start("tovenmark://invoices/42")
    wait_for_requests(server, ["/health", "/invoices/42"])
    window = session.expect_one_instance()
    session.wait_map_state(window, "IsViewable")


def start_link_offline_retry(session):
    # The server is down at the first start: the offline screen shows and the path waits.
    port = session.choose_unreachable()
    session.start("tovenmark://invoices/42")
    session.wait_for_button("Try again")
    session.expect_one_instance()

    # The server comes up on that port; "Try again" connects and the linked page opens.
    server = session.serve_on(port)
    expect(server.requests() == [], "the stand-in was asked for something before it was up")
    session.press("Try again")
    wait_for_requests(server, ["/health", "/invoices/42"])
    session.expect_one_instance()


def later_link_wins_offline(session):
    # The first start's link and two more from second starts while the offline screen shows:
    # each replaces the one before, and the last one opens.
    port = session.choose_unreachable()
    session.start("tovenmark://first/1")
    session.wait_for_button("Try again")
    session.launch("tovenmark://second/2")
    session.launch("tovenmark://third/3?tab=1")
    # Still the offline screen: a link does not make the start screen try again.
    session.wait_for_button("Try again")

    server = session.serve_on(port)
    session.press("Try again")
    wait_for_requests(server, ["/health", "/third/3?tab=1"])
    session.expect_one_instance()


def chooser_waits_for_connect(session):
    # The offline screen, then the server chooser; the server is up by now.
    port = session.choose_unreachable()
    session.start()
    session.wait_for_button("Try again")
    server = session.serve_on(port)
    session.press("Change server")
    session.wait_for_button("Connect")

    # The window was closed to the tray; a link brings it back to the chooser and waits.
    window = session.hide_main_window()
    session.launch("tovenmark://invoices/7")
    session.wait_map_state(window, "IsViewable")
    session.wait_for_button("Connect")
    expect(server.requests() == [], f"the stand-in served {server.requests()} before Connect")

    # Connect with the chooser's choice (the custom address it shows): health check, then the
    # linked page.
    session.press("Connect")
    wait_for_requests(server, ["/health", "/invoices/7"])
    session.expect_one_instance()


if __name__ == "__main__":
    sys.exit(run_cases({
        "start_link_online": start_link_online,
        "start_link_offline_retry": start_link_offline_retry,
        "later_link_wins_offline": later_link_wins_offline,
        "chooser_waits_for_connect": chooser_waits_for_connect,
    }))

#!/usr/bin/python3
"""Many second starts in a row, with and without links: every one of them ends by itself, and
afterwards one program runs with one window, on the page of the last link."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness.program import Failure, expect, run_cases, wait_for, wait_for_requests  # noqa: E402

LAUNCHES = 300


def many_second_launches(session):
    server = session.serve_as_chosen()
    session.start("tovenmark://page/start")
    wait_for_requests(server, ["/health", "/page/start"])
    window = session.expect_one_instance()

    # Every third start has no link, the others alternate between a path and a path with a
    # query; the last one is a link.
    linked = set()
    last = None
    for number in range(LAUNCHES):
        kind = (LAUNCHES - 1 - number) % 3
        if kind == 2:
            session.launch()
            continue
        path = f"/page/load-{number}" + (f"?n={number}" if kind == 0 else "")
        session.launch("tovenmark:/" + path)
        linked.add(path)
        last = path

    def last_request():
        log = server.requests()
        return log and log[-1] == last

    try:
        wait_for(last_request, f"the last link's page {last}")
    except Failure:
        raise Failure(f"the last request is {server.requests()[-1:]}, expected {last}")
    unexpected = [path for path in server.requests()[2:] if path not in linked]
    expect(unexpected == [], f"the stand-in served pages that no link named: {unexpected}")
    expect(session.expect_one_instance() == window, "the program's window is not the one it had")
    session.wait_map_state(window, "IsViewable")


if __name__ == "__main__":
    sys.exit(run_cases({"many_second_launches": many_second_launches}))

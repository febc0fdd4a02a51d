#!/usr/bin/python3
"""Every way a file of the program can be broken: the program still starts, at once and without
reading without end, and leaves the file as it was.

For each kind of broken file, in turn for settings.json and for .window-state.json, the program
is started, its window must show (and, for the window-state file, the start screen must check
the stand-in server that the settings name), its memory must stay that of a program that has
only just started, and the broken file must still be what it was.
"""

import json
import os
import stat
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from harness import processes  # noqa: E402
from harness.program import APP_ID, expect, run_cases, wait_for, wait_for_requests  # noqa: E402

# Far above what the program needs when its window has just shown; far below what reading a
# device without end reaches. Not a measurement: only a runaway read exceeds it.
MEMORY_LIMIT_KB = 1536 * 1024


def many_keys():
    return "{" + ",".join(f'"k{i}":0' for i in range(50_000)) + ',"server":"staging"}'


def kinds():
    """(name, make(path), kept(path)) for each kind of broken file."""

    def folder(path):
        os.mkdir(path)

    def pipe(path):
        os.mkfifo(path, 0o600)

    def link_to(target):
        return (lambda path: os.symlink(target, path),
                lambda path: os.path.islink(path) and os.readlink(path) == target)

    def regular(text, mode=None):
        def make(path):
            with open(path, "w", encoding="utf-8") as file:
                file.write(text)
            if mode is not None:
                os.chmod(path, mode)

        def kept(path):
            with open(path, encoding="utf-8") as file:
                return file.read() == text

        return make, kept

    oversized = '{"server": "staging", "x": "' + "x" * (2 << 20) + '"}'
    cases = [
        ("folder", folder, lambda path: os.path.isdir(path) and not os.path.islink(path)),
        ("pipe nobody writes to", pipe, lambda path: stat.S_ISFIFO(os.lstat(path).st_mode)),
        ("link to an endless device", *link_to("/dev/zero")),
        ("read error", *link_to("/proc/self/mem")),
        ("oversized", *regular(oversized)),
        ("many keys", *regular(many_keys())),
    ]
    if os.geteuid() != 0:  # root reads any file
        cases.append(("unreadable", *regular('{"server": "staging"}', 0)))
    return cases


def resident_kb(pid):
    with open(f"/proc/{pid}/status", encoding="utf-8") as file:
        for line in file:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def is_whole_record(path):
    """The window-state service's own record, written over a broken regular file."""
    try:
        with open(path, encoding="utf-8") as file:
            return isinstance(json.load(file).get("main"), dict)
    except (OSError, ValueError, AttributeError):
        return False


def stop(session):
    processes.stop(session.primary, timeout=30)
    session.primary = None


def start_with_each_kind(session, file_name, server=None):
    folder = os.path.join(session.config_home, APP_ID)
    path = os.path.join(folder, file_name)
    for name, make, kept in kinds():
        case = f"{file_name}, {name}"
        if os.path.lexists(path):
            subprocess.run(["rm", "-rf", path], check=True, timeout=30)
        make(path)
        seen = len(server.requests()) if server else 0
        process = session.start()
        try:
            window = session.main_window()
            session.wait_map_state(window, "IsViewable")
            if server:
                wait_for(lambda: len(server.requests()) > seen, f"{case}: the start screen's check of the server")
            session.expect_running()
            resident = resident_kb(process.pid)
            expect(resident < MEMORY_LIMIT_KB, f"{case}: the program holds {resident} kB")
        finally:
            stop(session)
        # The window-state service records the window when it has settled; over a broken regular
        # file that is its own whole record. Anything else stays as it was.
        expect(kept(path) or (file_name == ".window-state.json" and stat.S_ISREG(os.lstat(path).st_mode)
                              and is_whole_record(path)),
               f"{case}: the file was changed")
        print(f"{case}: the program started", flush=True)
        if os.path.lexists(path) and not os.path.islink(path):
            os.chmod(path, 0o700)


def settings(session):
    os.makedirs(os.path.join(session.config_home, APP_ID), exist_ok=True)
    start_with_each_kind(session, "settings.json")


def window_state(session):
    server = session.serve_as_chosen()
    start_with_each_kind(session, ".window-state.json", server)


if __name__ == "__main__":
    sys.exit(run_cases({"settings": settings, "window_state": window_state}))

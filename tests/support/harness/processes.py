"""Child processes of a test: the loopback test server, the stand-ins, the lines they print."""

import json
import os
import select
import socket
import subprocess
import sys
import time
import urllib.request

from .checks import WAIT_SECONDS, Failure


def read_line(stream, timeout=WAIT_SECONDS):
    """The next line of a child's standard output, or None when none came in time."""
    deadline = time.monotonic() + timeout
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


def stop(process, timeout=10, terminate=None):
    """Ends a child that still runs: terminate (SIGTERM unless given), then kill after timeout."""
    if process is None or process.poll() is not None:
        return
    (terminate or process.terminate)()
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_until(argv, ready, what, **options):
    """Starts argv with its standard output read here and waits for the line ready."""
    process = subprocess.Popen(argv, stdout=subprocess.PIPE, **options)
    while True:
        line = read_line(process.stdout)
        if line is None:
            stop(process)
            raise Failure(f"{what} did not start")
        if line == ready:
            return process


def start_window_manager(**options):
    """A window manager on the display (openbox), started and ready: windows can then be
    minimized, and the focus is its to give."""
    return start_until(["openbox", "--sm-disable", "--startup", "echo window-manager-ready"], "window-manager-ready",
                       "the window manager", stderr=subprocess.DEVNULL, **options)


class TestServer:
    """The loopback test server (tests/support/test_server.py) on a port of its own, or on the
    given one."""

    def __init__(self, script, port=0):
        # Standard input is a pipe: the server ends when this test does, whatever happens.
        self.process = subprocess.Popen(
            [sys.executable, script, "--port", str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = read_line(self.process.stdout)
        if not line or not line.isdigit():
            self.stop()
            raise Failure(f"the test server did not start on port {port}")
        self.port = int(line)
        self.origin = f"http://127.0.0.1:{self.port}"

    def get(self, path):
        """The server's JSON answer for path, None for an empty one."""
        with urllib.request.urlopen(self.origin + path, timeout=30) as answer:
            body = answer.read()
            return json.loads(body) if body else None

    def requests(self):
        return self.get("/requests")

    def stop(self):
        def close_input():
            try:
                self.process.stdin.close()
            except OSError:
                pass
        stop(self.process, terminate=close_input)


class ReservedPort:
    """A loopback port that nothing listens on yet: connections to it are refused.

    The socket is bound but never listens, so no other test is handed the same port, and the
    test server can still bind it (both allow address reuse) once the test brings it up.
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

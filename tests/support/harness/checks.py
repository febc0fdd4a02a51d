"""Failures, waiting for a condition, and the log of a case's steps."""

import sys
import time

APP_ID = "io.tovenmark.desktop"
WINDOW_TITLE = "Tovenmark"

# Generous: the machine may be busy with many tests at once. Nothing here measures time; a
# time-out only turns a hang into a failure.
WAIT_SECONDS = 90

_STARTED = time.monotonic()


class Failure(Exception):
    pass


def log(message):
    """A step of the case on standard error, for reading a failure's output."""
    print(f"[{time.monotonic() - _STARTED:7.2f}] {message}", file=sys.stderr, flush=True)


def expect(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(condition, what, timeout=WAIT_SECONDS, interval=0.1):
    """Polls condition() until it returns something true and returns that."""
    log(f"waiting for {what}")
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(interval)

"""The X display as the end-to-end tests reach it without a toolkit: the program's windows, their
state, and asking a window to close."""
import ctypes
import ctypes.util
import subprocess

from .checks import WINDOW_TITLE, Failure, wait_for


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33


def close_window(window):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW).
    Raises RuntimeError when the display can't be opened or the message can't be sent."""
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_XEvent)]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    if not display:
        raise RuntimeError("can't open the display")
    try:
        event = _XEvent()
        event.xclient.type = _CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise RuntimeError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


def _run(*argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30)


def window_title(window):
    result = _run("xdotool", "getwindowname", str(window))
    return result.stdout.rstrip("\n") if result.returncode == 0 else None


def program_windows(pid=None):
    """The top-level windows titled like the program's window, in any map state; only those of
    the process pid when it is given."""
    if pid is None:
        return windows_named(WINDOW_TITLE)
    found = _run("xdotool", "search", "--pid", str(pid))
    return [int(line) for line in found.stdout.split() if window_title(int(line)) == WINDOW_TITLE]


def expect_only_window(pid, window, what):
    """Waits until the program's one window is `window`, and fails saying `what` when it stays
    otherwise: the window list is read while windows come and go, so one look can catch a moment
    of it."""
    windows = []

    def only():
        nonlocal windows
        windows = program_windows(pid)
        return windows == [window]

    try:
        wait_for(only, "the program's one window", interval=0.05)
    except Failure:
        raise Failure(f"{what}: {windows}, expected [{window}]")


def map_state(window):
    """The window's map state as xwininfo says it: "IsViewable", "IsUnMapped" or "IsUnviewable"."""
    for line in _run("xwininfo", "-id", str(window)).stdout.splitlines():
        name, _, value = line.strip().partition(":")
        if name == "Map State":
            return value.strip()
    return None


def wm_state(window):
    """The ICCCM state the window manager gives the window: "Normal", "Iconic" (minimized) or
    None (withdrawn, as a hidden window is)."""
    for line in _run("xprop", "-id", str(window), "WM_STATE").stdout.splitlines():
        line = line.strip()
        if line.startswith("window state:"):
            state = line.split(":", 1)[1].strip()
            return None if state == "Withdrawn" else state
    return None


def minimize_window(window):
    """Asks the window manager to minimize the window, as its minimize button does."""
    result = _run("xdotool", "windowminimize", str(window))
    if result.returncode != 0:
        raise RuntimeError(f"xdotool windowminimize failed: {result.stderr}")


def active_window():
    """The window that has the focus, as the window manager says (_NET_ACTIVE_WINDOW); None when
    none has it."""
    result = _run("xdotool", "getactivewindow")
    return int(result.stdout) if result.returncode == 0 and result.stdout.strip().isdigit() else None


def windows_named(title):
    found = _run("xdotool", "search", "--name", f"^{title}$")
    return [int(line) for line in found.stdout.split()]

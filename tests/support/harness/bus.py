"""Calls on the session bus, from the desktop's side."""

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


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

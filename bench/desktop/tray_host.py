#!/usr/bin/env python3
"""A desktop panel's tray for the idle benchmark: org.kde.StatusNotifierWatcher on the session
bus with a host registered, so that the program's window closes to the tray as on a user's
desktop (without a tray it is minimized and stays in the task list).

  tray_host.py

Owns org.kde.StatusNotifierWatcher and serves /StatusNotifierWatcher: RegisterStatusNotifierItem
(a bus name, or an object path of the caller), RegisterStatusNotifierHost, the properties
RegisteredStatusNotifierItems, IsStatusNotifierHostRegistered (always true: this process is the
host too) and ProtocolVersion, and the Registered/Unregistered signals. As a panel does, it reads
a registered item's properties once and again whenever the item signals a change, and drops the
item when its bus name goes away. Prints "ready" once it owns the name, then "registered ID" and
"unregistered ID" (ID is "<bus name><object path>") as items come and go.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

WATCHER = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"

INTERFACES = Gio.DBusNodeInfo.new_for_xml(f"""
<node>
  <interface name="{WATCHER}">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg name="service" type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>""")


def say(line):
    print(line, flush=True)


class Tray:
    def __init__(self, connection):
        self.connection = connection
        self.items = {}  # id -> (bus name, object path, name watch, signal subscription)
        connection.register_object(WATCHER_PATH, INTERFACES.interfaces[0], self.method_call,
                                   self.get_property, None)

    def emit(self, signal, item_id):
        self.connection.emit_signal(None, WATCHER_PATH, WATCHER, signal, GLib.Variant("(s)", (item_id,)))

    def method_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            return
        (service,) = parameters.unpack()
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            service, path = sender, service
        invocation.return_value(None)
        item_id = service + path
        if item_id in self.items:
            return
        watch = Gio.bus_watch_name_on_connection(connection, service, Gio.BusNameWatcherFlags.NONE, None,
                                                 lambda _c, name: GLib.idle_add(self.vanished, name))
        # The panel follows the item's changes (NewIcon, NewToolTip, NewStatus, ...) by reading it again.
        subscription = connection.signal_subscribe(service, ITEM_INTERFACE, None, path, None,
                                                   Gio.DBusSignalFlags.NONE,
                                                   lambda *_: self.read_item(service, path))
        self.items[item_id] = (service, path, watch, subscription)
        self.emit("StatusNotifierItemRegistered", item_id)
        self.read_item(service, path)
        say(f"registered {item_id}")

    def read_item(self, service, path):
        self.connection.call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                             GLib.Variant("(s)", (ITEM_INTERFACE,)), None, Gio.DBusCallFlags.NO_AUTO_START,
                             10000, None, lambda connection, result: self.finish_read(connection, result))

    @staticmethod
    def finish_read(connection, result):
        try:
            connection.call_finish(result)
        except GLib.Error:
            pass  # an item that left meanwhile

    def vanished(self, service):
        for item_id, (name, _, watch, subscription) in list(self.items.items()):
            if name != service:
                continue
            Gio.bus_unwatch_name(watch)
            self.connection.signal_unsubscribe(subscription)
            del self.items[item_id]
            self.emit("StatusNotifierItemUnregistered", item_id)
            say(f"unregistered {item_id}")
        return GLib.SOURCE_REMOVE

    def get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", list(self.items))
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None


def main():
    loop = GLib.MainLoop()
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    tray = Tray(connection)
    failed = []

    def lost(*_):
        sys.stderr.write(f"tray_host.py: {WATCHER} is taken on this bus\n")
        failed.append(True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, WATCHER, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *_: say("ready"), lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    loop.run()
    del tray
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""A stand-in tray: owns org.kde.StatusNotifierWatcher on the session bus, says a host is there,
and writes "registered <bus name> <object path>" to the log for each item that registers.
Usage: fake_tray_watcher.py <log file>

As a client, `fake_tray_watcher.py call <bus name> <object path> <interface> <method> [json args]`
calls a method of a registered item (or its menu) the way a tray host does and prints the reply."""

import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

xml = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg name="service" type="s" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg name="service" type="s" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg name="service" type="s"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

# The argument types of the methods a host calls.
signatures = {
    "SecondaryActivate": "(ii)",
    "Activate": "(ii)",
    "XAyatanaSecondaryActivate": "(u)",
    "GetLayout": "(iias)",
    "Event": "(isvu)",
    "AboutToShow": "(i)",
    "Get": "(ss)",
}


def call(bus_name, path, interface, method, args):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    values = json.loads(args) if args else []
    if method == "Event":
        # The event's data is a variant; hosts send an empty string.
        values[2] = GLib.Variant("s", values[2])
    parameters = GLib.Variant(signatures[method], tuple(values)) if method in signatures else None
    reply = bus.call_sync(bus_name, path, interface, method, parameters, None,
                          Gio.DBusCallFlags.NONE, 20000, None)
    print(reply.unpack() if reply is not None else "()")


def serve(log_path):
    items = []

    def note(line):
        with open(log_path, "a") as log:
            log.write(line + "\n")

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            if service.startswith("/"):
                name, item_path = sender, service
            else:
                name, item_path = service, "/StatusNotifierItem"
            items.append(name + item_path)
            note("registered %s %s" % (name, item_path))
            invocation.return_value(None)
            connection.emit_signal(None, "/StatusNotifierWatcher",
                                   "org.kde.StatusNotifierWatcher",
                                   "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (name + item_path,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_property(connection, sender, path, interface, name):
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0),
        }.get(name)

    info = Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0]

    def on_bus(connection, name):
        connection.register_object("/StatusNotifierWatcher", info, on_call, on_property, None)

    Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                     Gio.BusNameOwnerFlags.NONE, on_bus, lambda c, n: note("ready"),
                     lambda c, n: sys.exit(1))
    GLib.MainLoop().run()


if __name__ == "__main__":
    if sys.argv[1] == "call":
        call(*sys.argv[2:6], sys.argv[6] if len(sys.argv) > 6 else "")
    else:
        serve(sys.argv[1])

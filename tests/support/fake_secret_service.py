#!/usr/bin/python3
"""A Secret Service on the session bus whose one item is locked: unlocking it shows a prompt that
is either dismissed at once or never answered, like a keyring asking for its password with no one
there; "silent" never answers even when the caller withdraws it, as a prompter that has gone away.
Writes "prompted" lines to the log each time a prompt is shown, "dismissed by caller" when the
caller withdraws it. Usage: fake_secret_service.py <dismiss|hold|silent> <log file>"""

import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

mode, log_path = sys.argv[1], sys.argv[2]
root = "/org/freedesktop/secrets"
item_path = root + "/collection/login/1"
prompt_path = root + "/prompt/1"

xml = """
<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg name="algorithm" type="s" direction="in"/>
      <arg name="input" type="v" direction="in"/>
      <arg name="output" type="v" direction="out"/>
      <arg name="result" type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg name="attributes" type="a{ss}" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="locked" type="ao" direction="out"/>
    </method>
    <method name="Unlock">
      <arg name="objects" type="ao" direction="in"/>
      <arg name="unlocked" type="ao" direction="out"/>
      <arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Collections" type="ao" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Item">
    <method name="Delete">
      <arg name="prompt" type="o" direction="out"/>
    </method>
    <property name="Locked" type="b" access="read"/>
    <property name="Attributes" type="a{ss}" access="read"/>
    <property name="Label" type="s" access="read"/>
    <property name="Created" type="t" access="read"/>
    <property name="Modified" type="t" access="read"/>
  </interface>
  <interface name="org.freedesktop.Secret.Prompt">
    <method name="Prompt">
      <arg name="window_id" type="s" direction="in"/>
    </method>
    <method name="Dismiss"/>
    <signal name="Completed">
      <arg name="dismissed" type="b"/>
      <arg name="result" type="v"/>
    </signal>
  </interface>
</node>
"""
node = Gio.DBusNodeInfo.new_for_xml(xml)
service_info, item_info, prompt_info = node.interfaces


def note(line):
    with open(log_path, "a") as log:
        log.write(line + "\n")


def complete_dismissed(connection):
    connection.emit_signal(None, prompt_path, "org.freedesktop.Secret.Prompt", "Completed",
                           GLib.Variant("(bv)", (True, GLib.Variant("ao", []))))


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "OpenSession":
        if params.unpack()[0] != "plain":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", "plain only")
            return
        invocation.return_value(GLib.Variant("(vo)", (GLib.Variant("s", ""), root + "/session/1")))
    elif method == "SearchItems":
        invocation.return_value(GLib.Variant("(aoao)", ([], [item_path])))
    elif method == "Unlock":
        invocation.return_value(GLib.Variant("(aoo)", ([], prompt_path)))
    elif method == "Prompt":
        note("prompted")
        invocation.return_value(None)
        if mode == "dismiss":
            GLib.idle_add(lambda: complete_dismissed(connection) and False)
    elif method == "Dismiss":
        note("dismissed by caller")
        invocation.return_value(None)
        if mode != "silent":
            complete_dismissed(connection)
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.NotSupported", method)


def on_property(connection, sender, path, interface, name):
    values = {
        "Collections": GLib.Variant("ao", []),
        "Locked": GLib.Variant("b", True),
        "Attributes": GLib.Variant("a{ss}", {"service": "com.quentrel.velmora",
                                             "account": "provider:openai"}),
        "Label": GLib.Variant("s", "Velmora: provider:openai"),
        "Created": GLib.Variant("t", 0),
        "Modified": GLib.Variant("t", 0),
    }
    return values.get(name)


def on_bus(connection, name):
    connection.register_object(root, service_info, on_call, on_property, None)
    connection.register_object(item_path, item_info, on_call, on_property, None)
    connection.register_object(prompt_path, prompt_info, on_call, on_property, None)


def on_name(connection, name):
    note("ready")


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.secrets", Gio.BusNameOwnerFlags.NONE,
                 on_bus, on_name, on_lost)
GLib.MainLoop().run()

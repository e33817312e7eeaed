"""A stand-in desktop notification service for the window tests.

Owns org.freedesktop.Notifications on the session bus and prints one JSON
line per call it receives ({"call": "Notify", ...}), after a first line
{"ready": true} once the name is owned. A line "click <id>" on its standard input
invokes that notification's default action, as a click would. Ends when its
standard input closes.
Needs Debian's python3-gi (GLib's D-Bus binding).
"""
import json
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.freedesktop.Notifications"
OBJECT_PATH = "/org/freedesktop/Notifications"
INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>
"""

next_id = [0]


def emit(record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "Notify":
        app_name, replaces_id, icon, summary, body, actions, hints, timeout = args
        next_id[0] += 1
        notification_id = replaces_id or next_id[0]
        emit({"call": "Notify", "id": notification_id, "app_name": app_name, "replaces_id": replaces_id,
              "app_icon": icon, "summary": summary, "body": body, "actions": list(actions),
              "hints": sorted(hints.keys()), "desktop_entry": hints.get("desktop-entry"), "expire_timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (notification_id,)))
    elif method == "CloseNotification":
        emit({"call": "CloseNotification", "id": args[0]})
        connection.emit_signal(None, OBJECT_PATH, BUS_NAME, "NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body", "actions", "icon-static"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("listener", "quillmere-tests", "1", "1.2")))


def main():
    loop = GLib.MainLoop()
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)

    def on_bus(connection, name):
        connection.register_object(OBJECT_PATH, info.interfaces[0], on_call, None, None)

    Gio.bus_own_name(Gio.BusType.SESSION, BUS_NAME, Gio.BusNameOwnerFlags.NONE, on_bus,
                     lambda *_: emit({"ready": True}), lambda *_: (emit({"error": "name not owned"}), loop.quit()))
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:  # the test ended
            loop.quit()
            return False
        command, _, argument = line.strip().partition(" ")
        if command == "click":  # the user clicks the notification: its default action
            connection.emit_signal(None, OBJECT_PATH, BUS_NAME, "ActionInvoked",
                                   GLib.Variant("(us)", (int(argument), "default")))
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.HUP | GLib.IOCondition.IN, on_input)
    loop.run()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A GTK 3 window for the delivery tests: an entry, a text view and a password entry.

Reads one command per line on stdin and answers each with one JSON line on stdout:
  focus NAME                 give NAME the keyboard focus and present the window
  get NAME                   {"value": text of NAME}
  set NAME JSON              set the text of NAME (JSON string)
  select NAME START END      select characters START..END in NAME
  caret NAME POS             put the caret of NAME at character POS
  clipboard-get              {"targets": {...}} the clipboard's formats with their data
  primary-take               own the primary selection (so no other program's selection is there)
  primary-get                {"text": the primary selection's text, null when there is none}
  pid                        {"pid": own process id}
"""
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

window = Gtk.Window(title="Klarinto GTK target")
window.set_default_size(500, 300)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
widgets = {
    "entry": Gtk.Entry(),
    "text": Gtk.TextView(),
    "password": Gtk.Entry(visibility=False),
}
for widget in widgets.values():
    box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)


def text_of(name):
    widget = widgets[name]
    if isinstance(widget, Gtk.TextView):
        buf = widget.get_buffer()
        return buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True)
    return widget.get_text()


def answer(payload):
    sys.stdout.write(json.dumps(payload) + "\n")
    sys.stdout.flush()


def handle(line):
    parts = line.split(" ", 2)
    command = parts[0]
    if command == "focus":
        widget = widgets[parts[1]]
        window.present_with_time(Gdk.CURRENT_TIME)
        widget.grab_focus()
        answer({"ok": True})
    elif command == "get":
        answer({"value": text_of(parts[1])})
    elif command == "set":
        widget = widgets[parts[1]]
        value = json.loads(parts[2])
        if isinstance(widget, Gtk.TextView):
            widget.get_buffer().set_text(value)
        else:
            widget.set_text(value)
        answer({"ok": True})
    elif command in ("select", "caret"):
        name, rest = parts[1], parts[2].split()
        start = int(rest[0])
        end = int(rest[1]) if command == "select" else start
        widget = widgets[name]
        if isinstance(widget, Gtk.TextView):
            buf = widget.get_buffer()
            buf.select_range(buf.get_iter_at_offset(start), buf.get_iter_at_offset(end))
        else:
            widget.select_region(start, end)
        answer({"ok": True})
    elif command == "clipboard-get":
        found = {}
        ok, targets = clipboard.wait_for_targets()
        for atom in (targets if ok else []):
            name = atom.name()
            if name in ("TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"):
                continue
            data = clipboard.wait_for_contents(atom)
            if data is not None and data.get_data() is not None:
                found[name] = data.get_data().decode("utf-8", "replace")
        answer({"targets": found})
    elif command == "primary-take":
        Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).set_text("van een ander programma", -1)
        answer({"ok": True})
    elif command == "primary-get":
        answer({"text": Gtk.Clipboard.get(Gdk.SELECTION_PRIMARY).wait_for_text()})
    elif command == "pid":
        answer({"pid": os.getpid()})
    else:
        answer({"error": command})


def on_stdin(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    handle(line.rstrip("\n"))
    return True


GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_stdin)
answer({"ready": True, "pid": os.getpid()})
Gtk.main()

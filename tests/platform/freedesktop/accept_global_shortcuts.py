#!/usr/bin/env python3
# Answers GNOME's dialog for a program's global shortcuts (GNOME 48 on, from its settings) as a
# user would: presses "Add"; with --refuse presses "Cancel" instead. Gives up after 30 seconds.
import sys
import time

from atspi_tree import Atspi, walk

TITLE = "Add Keyboard Shortcuts"


def dialog():
    for node in walk(Atspi.get_desktop(0), 0):
        try:
            if node.get_role_name() in ("frame", "dialog", "window") and node.get_name() == TITLE:
                return node
        except Exception:
            continue
    return None


def button(window, label):
    for node in walk(window):
        try:
            if node.get_role_name() in ("push button", "button") and \
                    (node.get_name() or "").replace("_", "") == label:
                return node
        except Exception:
            continue
    return None


answer = "Cancel" if "--refuse" in sys.argv[1:] else "Add"
deadline = time.time() + 30
while time.time() < deadline:
    window = dialog()
    target = button(window, answer) if window is not None else None
    if target is None:
        time.sleep(0.2)
        continue
    target.do_action(0)
    time.sleep(0.5)
    if dialog() is None:
        sys.exit(0)
print("no global-shortcuts dialog to answer", file=sys.stderr)
sys.exit(1)

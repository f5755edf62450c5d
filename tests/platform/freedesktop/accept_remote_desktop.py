#!/usr/bin/env python3
# Accepts GNOME's remote-desktop consent dialog as a user would: ticks "Allow remote interaction"
# and presses "Share". Gives up after 30 seconds.
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            yield from walk(node.get_child_at_index(i), depth + 1)
        except Exception:
            continue


def named(node, name):
    # GTK 3 names a button by its mnemonic and its label: "_Share Share".
    return name in (node.get_name() or "").replace("_", "").split(" ")


def find(name, roles):
    desktop = Atspi.get_desktop(0)
    for node in walk(desktop):
        try:
            if node.get_role_name() in roles and (node.get_name() == name or named(node, name)):
                return node
        except Exception:
            continue
    return None


def press(node):
    if node.get_n_actions() > 0:
        node.do_action(0)
        return True
    return False


def checked(node):
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


deadline = time.time() + 30
while time.time() < deadline:
    box = find("Allow remote interaction", ("check box", "toggle button", "switch", "check menu item"))
    if box is None:
        time.sleep(0.2)
        continue
    if not checked(box):
        press(box)
        time.sleep(0.3)
        continue
    share = find("Share", ("push button", "button"))
    if share is not None:
        press(share)
    time.sleep(0.5)
    if find("Allow remote interaction", ("check box",)) is None:
        sys.exit(0)
print("no remote-desktop dialog to accept", file=sys.stderr)
sys.exit(1)

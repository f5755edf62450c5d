#!/usr/bin/env python3
# Accepts GNOME's remote-desktop consent dialog as a user would: ticks "Allow remote interaction"
# (and "Remember this selection" where GNOME 48 offers it, for consent once) and presses "Share";
# with --refuse presses "Cancel" instead. Gives up after 30 seconds (--wait SECONDS). A slow reader
# (--delay SECONDS) says "dialog shown" once the dialog is there and answers that much later.
# GNOME 48 capitalises its labels.
import sys
import time

from atspi_tree import Atspi, walk


def named(node, name):
    # GTK 3 names a button by its mnemonic and its label: "_Share Share".
    label = (node.get_name() or "").replace("_", "").lower()
    return label == name.lower() or name.lower() in label.split(" ")


def applications():
    # Only the portal's own dialog where the portal is on the bus: walking another program's whole
    # tree (a main window of hundreds of objects, each a bus call) can outlast the wait, and would
    # make the answer late for whoever watches what follows it.
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        try:
            found.append(desktop.get_child_at_index(i))
        except Exception:
            continue
    portals = [application for application in found if "portal" in (application.get_name() or "")]
    return portals or found


def find(name, roles):
    # GTK 4 names a row and the check box inside it alike; the one that can be pressed counts.
    first = None
    for application in applications():
        for node in walk(application):
            try:
                if node.get_role_name() in roles and named(node, name):
                    if node.get_n_actions() > 0:
                        return node
                    first = first or node
            except Exception:
                continue
    return first


def press(node):
    if node.get_n_actions() > 0:
        node.do_action(0)
        return True
    return False


def checked(node):
    # Read afresh: libatspi answers from what it cached when it first met the box, and this script
    # runs no main loop that would hear the box change.
    node.clear_cache()
    return node.get_state_set().contains(Atspi.StateType.CHECKED)


def option(name, default):
    arguments = sys.argv[1:]
    return float(arguments[arguments.index(name) + 1]) if name in arguments else default


deadline = time.time() + option("--wait", 30)
delay = option("--delay", 0)
if delay:
    while time.time() < deadline and find("Allow remote interaction",
                                          ("check box", "toggle button", "switch", "check menu item")) is None:
        time.sleep(0.2)
    print("dialog shown", flush=True)
    time.sleep(delay)
    deadline = time.time() + 30
if "--refuse" in sys.argv[1:]:
    while time.time() < deadline:
        cancel = find("Cancel", ("push button", "button"))
        if cancel is None or find("Allow remote interaction", ("check box", "toggle button", "switch")) is None:
            time.sleep(0.2)
            continue
        press(cancel)
        time.sleep(0.5)
        if find("Allow remote interaction", ("check box", "toggle button", "switch")) is None:
            sys.exit(0)
    print("no remote-desktop dialog to refuse", file=sys.stderr)
    sys.exit(1)
while time.time() < deadline:
    box = find("Allow remote interaction", ("check box", "toggle button", "switch", "check menu item"))
    if box is None:
        time.sleep(0.2)
        continue
    if not checked(box):
        press(box)
        time.sleep(0.3)
        continue
    remember = find("Remember this selection", ("check box", "toggle button", "switch", "check menu item"))
    if remember is not None and not checked(remember) and press(remember):
        time.sleep(0.3)
        continue
    share = find("Share", ("push button", "button"))
    if share is not None:
        press(share)
    time.sleep(0.5)
    if find("Allow remote interaction", ("check box", "toggle button", "switch", "check menu item")) is None:
        sys.exit(0)
print("no remote-desktop dialog to accept", file=sys.stderr)
sys.exit(1)

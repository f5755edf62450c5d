# What the consent scripts beside this file share: a walk through an accessibility tree that
# outlives nodes vanishing under it (a dialog closing while it is read).
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402,F401


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            yield from walk(node.get_child_at_index(i), depth + 1)
        except Exception:
            continue

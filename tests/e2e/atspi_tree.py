"""What the AT-SPI drivers of the end-to-end tests share: walks of an application's accessibility
tree that a tree changing underneath them does not break, and waits that end as soon as what they
wait for holds.

An application rebuilds parts of its tree while it is walked (a list replaces its rows, a file
panel's table refuses a child while it fills, a dialog closes): a child may be None, or go away
between two calls. pyatspi's own walks stop there with an exception. These walks skip such a child
and note that the walk was incomplete: what they found is there, but that nothing was found proves
nothing, so a wait for something to go away only ends on a walk that saw every child.
"""
import os
import sys
import time

import pyatspi

# Only a guard against hanging: every wait ends as soon as its condition holds, and on a loaded
# machine one walk of a whole tree can take seconds.
TIMEOUT = 120

# Between two looks: short, as a look on a loaded machine is slow anyway. ATSPI_TREE_LOOK_EVERY
# (seconds) spaces the looks, the first too, as far apart as a loaded machine's walks may be.
PAUSE = 0.2
LOOK_EVERY = float(os.environ.get("ATSPI_TREE_LOOK_EVERY", "0"))


def children(accessible):
    """The children of `accessible` that could be reached, and whether they were all reached."""
    try:
        count = accessible.childCount
    except Exception:
        return [], False
    found = []
    complete = True
    for i in range(count):
        try:
            child = accessible.getChildAtIndex(i)
        except Exception:
            child = None
        if child is None:
            complete = False
        else:
            found.append(child)
    return found, complete


def walk(root, match, depth=64):
    """The descendants of `root` that `match` (a predicate that may raise: no match), in tree
    order, and whether every child on the way was reached."""
    found = []
    complete = True

    def visit(accessible, level):
        nonlocal complete
        reached, whole = children(accessible)
        complete = complete and whole
        for child in reached:
            try:
                matched = match(child)
            except Exception:
                matched = False
            if matched:
                found.append(child)
            if level < depth:
                visit(child, level + 1)

    visit(root, 0)
    return found, complete


def descendants(root, match):
    """What `walk` found: something found is there, even on a walk that missed a child."""
    return walk(root, match)[0]


def absent(root, match):
    """Whether a walk that reached every child found nothing that matches."""
    found, complete = walk(root, match)
    return complete and not found


def showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False  # gone


class Shown:
    """The names of what the application of `pid` showed since this was made, as AT-SPI reported
    it: an alert that its window takes along a second later can come and go between two looks at
    the tree, which a loaded machine makes seconds apart. Made before the step that shows it, so
    that the application knows of the listener by then."""

    def __init__(self, pid):
        self.pid = pid
        self.names = set()
        pyatspi.Registry.registerEventListener(self._heard, "window", "object:state-changed:showing")

    def _heard(self, event):
        try:
            if self.pid is not None and event.source.get_process_id() != self.pid:
                return
            if event.type.startswith("window:") and isinstance(event.any_data, str):
                self.names.add(event.any_data)  # the title comes with the event
            elif event.detail1:
                self.names.add(event.source.name)
        except Exception:
            pass  # gone before it could be asked: a window's title came with its own event

    def saw(self, name):
        """Whether something named `name` showed since this was made."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)
        return name in self.names


def until(what, find, timeout=TIMEOUT):
    """The first true value of find(), asked again until then; exits naming `what` after
    `timeout` seconds. A find() that raises (something went away while it looked) is asked again."""
    deadline = time.monotonic() + timeout
    while True:
        time.sleep(LOOK_EVERY)
        try:
            found = find()
        except Exception:
            found = None
        if found:
            return found
        if time.monotonic() >= deadline:
            sys.exit("timed out: " + what)
        time.sleep(max(0.0, PAUSE - LOOK_EVERY))

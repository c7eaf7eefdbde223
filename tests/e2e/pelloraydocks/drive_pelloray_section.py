#!/usr/bin/python3
"""Drives the Pelloray section of Tarnwick's preset editor through AT-SPI.

  drive_pelloray_section.py click NAME   clicks (xdotool) near the left edge of the first control
                                          named NAME, in the middle of its height
  drive_pelloray_section.py find NAME    waits until a control named NAME is showing
Exits 0 on success; a missing control is an error naming it. A control is clicked once it is
enabled and where the layout has put it (the same place twice running). Waits end as soon as what
they wait for holds; TIMEOUT is only a guard against hanging, which a loaded machine, where a walk
of the tree can take seconds, never reaches. Only the application whose process is TARNWICK_PID is
driven: other tests' Tarnwick may share the accessibility bus.
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import atspi_tree as tree  # noqa: E402

import pyatspi  # noqa: E402

TIMEOUT = tree.TIMEOUT


def ours(app):
    try:
        return app is not None and app.name.lower() == "tarnwick" and app.get_process_id() == int(os.environ["TARNWICK_PID"])
    except Exception:
        return False


def tarnwick():
    return tree.until("an application named Tarnwick on the accessibility bus",
                      lambda: next((app for app in pyatspi.Registry.getDesktop(0) if ours(app)), None))


def showing(app, name):
    return tree.descendants(app, lambda a: a.name == name and tree.showing(a))


def extents(accessible):
    # Where a control that can take a click now is; None while it is disabled or gone.
    try:
        if not accessible.getState().contains(pyatspi.STATE_ENABLED):
            return None
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        return (box.x, box.y, box.width, box.height) if box.width > 0 and box.height > 0 else None
    except Exception:
        return None


def main():
    command, name = sys.argv[1], sys.argv[2]
    app = tarnwick()
    deadline = time.time() + TIMEOUT
    seen = None
    while time.time() < deadline:
        found = showing(app, name)
        if found and command != "click":
            return
        if found:
            # A row placed by a layout pass still to come, or rebuilt meanwhile, moves: the
            # click goes where the control stayed between two looks.
            box = extents(found[0])
            if box is not None and box == seen:
                x, y, width, height = box
                subprocess.run(["xdotool", "mousemove", str(x + min(width // 4, 40)), str(y + height // 2),
                                "click", "1"], check=True)
                return
            seen = box
        time.sleep(0.2)
    sys.exit("nothing showing named %r that takes a click" % name)


if __name__ == "__main__":
    main()

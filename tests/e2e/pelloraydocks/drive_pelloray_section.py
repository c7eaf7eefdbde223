#!/usr/bin/python3
"""Drives the Pelloray section of Tarnwick's preset editor through AT-SPI.

  drive_pelloray_section.py click NAME   clicks (xdotool) near the left edge of the first control
                                          named NAME, in the middle of its height
  drive_pelloray_section.py find NAME    waits until a control named NAME is showing
Exits 0 on success; a missing control is an error naming it. Only the application whose process
is TARNWICK_PID is driven: other tests' Tarnwick may share the accessibility bus.
"""
import os
import subprocess
import sys
import time

import pyatspi


def ours(app):
    try:
        return app is not None and app.name.lower() == "tarnwick" and app.get_process_id() == int(os.environ["TARNWICK_PID"])
    except Exception:
        return False


def tarnwick(timeout=60):
    deadline = time.time() + timeout
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            if ours(app):
                return app
        time.sleep(0.2)
    sys.exit("no application named Tarnwick on the accessibility bus")


def showing(app, name):
    return [a for a in pyatspi.findAllDescendants(app, lambda a: a.name == name)
            if a.getState().contains(pyatspi.STATE_SHOWING)]


def main():
    command, name = sys.argv[1], sys.argv[2]
    app = tarnwick()
    deadline = time.time() + 45
    while time.time() < deadline:
        found = showing(app, name)
        if found:
            if command == "click":
                box = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", str(box.x + min(box.width // 4, 40)),
                                str(box.y + box.height // 2), "click", "1"], check=True)
            return
        time.sleep(0.2)
    sys.exit("nothing showing named %r" % name)


if __name__ == "__main__":
    main()

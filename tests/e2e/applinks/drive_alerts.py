#!/usr/bin/python3
"""Reads and answers Tarnwick's "Deep Link Error" alerts through AT-SPI, as a screen reader would.

  drive_alerts.py texts     waits for an alert, then prints one JSON list per alert on screen: the
                            texts its labels read out, in tree order
  drive_alerts.py ok        presses "OK" in the first alert on screen
Only the application of the process TARNWICK_PID is read. Exits 1 with a reason on failure.
"""
import json
import os
import sys
import time

import pyatspi

TIMEOUT = 30
TITLE = "Deep Link Error"


def tarnwick():
    wanted = int(os.environ["TARNWICK_PID"])
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == wanted:
                    return app
            except Exception:
                pass  # an application that left while being looked at
        time.sleep(0.2)
    sys.exit("no application of pid %d on the accessibility bus" % wanted)


def showing(a):
    try:
        return a.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def alerts(app):
    try:
        return [w for w in app if w is not None and w.name == TITLE and showing(w)]
    except Exception:
        return []  # the tree changed while being walked


def labels(window):
    return [a.name for a in pyatspi.findAllDescendants(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL)]


def until(find, what):
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        found = find()
        if found:
            return found
        time.sleep(0.2)
    sys.exit("timed out: " + what)


def main():
    app = tarnwick()
    verb = sys.argv[1]
    windows = until(lambda: alerts(app), "an alert named " + TITLE)
    if verb == "texts":
        print(json.dumps([labels(w) for w in windows]))
    elif verb == "ok":
        buttons = pyatspi.findAllDescendants(
            windows[0], lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK")
        if not buttons:
            sys.exit("no OK button")
        action = buttons[0].queryAction()
        action.doAction(0)
    else:
        sys.exit("unknown step " + verb)


main()

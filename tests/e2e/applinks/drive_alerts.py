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

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import atspi_tree as tree  # noqa: E402

import pyatspi  # noqa: E402

TITLE = "Deep Link Error"


def tarnwick():
    wanted = int(os.environ["TARNWICK_PID"])

    def ours():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == wanted:
                    return app
            except Exception:
                pass  # an application that left while being looked at
        return None
    return tree.until("an application of pid %d on the accessibility bus" % wanted, ours)


def alerts(app):
    return [w for w in tree.children(app)[0] if w.name == TITLE and tree.showing(w)]


def labels(window):
    # Every label of the alert, or None while a walk missed one: the texts are read whole.
    found, complete = tree.walk(window, lambda a: a.getRole() == pyatspi.ROLE_LABEL)
    return [a.name for a in found] if complete else None


def main():
    app = tarnwick()
    verb = sys.argv[1]
    windows = tree.until("an alert named " + TITLE, lambda: alerts(app))
    if verb == "texts":
        def read():
            texts = [labels(w) for w in windows]
            return None if None in texts else texts
        print(json.dumps(tree.until("the texts of every alert", read)))
    elif verb == "ok":
        buttons = tree.until("an OK button", lambda: tree.descendants(
            windows[0], lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == "OK"))
        buttons[0].queryAction().doAction(0)
    else:
        sys.exit("unknown step " + verb)


main()

#!/usr/bin/python3
"""The settings driver (tests/e2e/integrationspage/drive_settings.py) with steps for controls that a
screen reader changes without a click, and for the keyboard.

  drive_settings_keys.py STEP...
    every step of drive_settings.py, and:
    toggle:NAME             toggles the check box NAME through its accessible "toggle" action, as a
                            screen reader does, also where the page is scrolled away from it
    checked:NAME            waits until the check box NAME reads checked
    unchecked:NAME          waits until the check box NAME reads unchecked
    clickpicker:LABEL       clicks (xdotool) the drop-down labelled LABEL (found by its "labelled by"
                            relation, as a screen reader finds its label), which opens its list
    keys:KEY[+KEY...]       types the keys (xdotool names, separated by spaces) to the focused control
"""
import os
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "integrationspage"))
import drive_settings as base  # noqa: E402
from drive_settings import tree  # noqa: E402

import pyatspi  # noqa: E402

# The base driver's own steps; base.step (its retries) calls this module's run_step instead.
base_run_step = base.run_step


def check_boxes(app, name):
    return tree.descendants(app, lambda a: a.name == name and a.getRole() == pyatspi.ROLE_CHECK_BOX)


def is_checked(a):
    return a.getState().contains(pyatspi.STATE_CHECKED)


def labelled(app, label):
    def matches(a):
        if a.getRole() != pyatspi.ROLE_COMBO_BOX:
            return False
        for relation in a.getRelationSet():
            if relation.getRelationType() != pyatspi.RELATION_LABELLED_BY:
                continue
            for i in range(relation.getNTargets()):
                if relation.getTarget(i).name == label:
                    return True
        return False
    return tree.descendants(app, lambda a: matches(a) and base.showing(a))


def run_step(app, text):
    verb, _, arg = text.partition(":")
    if verb == "toggle":
        box = base.until(lambda: (check_boxes(app, arg) or [None])[0], text)
        action = box.queryAction()
        names = [action.getName(i).lower() for i in range(action.nActions)]
        if "toggle" not in names:
            sys.exit("%s has no toggle action (%s)" % (arg, ", ".join(names)))
        action.doAction(names.index("toggle"))
    elif verb in ("checked", "unchecked"):
        want = verb == "checked"
        base.until(lambda: any(is_checked(a) == want for a in check_boxes(app, arg)), text)
    elif verb == "clickpicker":
        base.click_middle(base.until(lambda: (labelled(app, arg) or [None])[0], text))
    elif verb == "keys":
        subprocess.run(["xdotool", "key", "--delay", "300"] + arg.split(), check=True)
    else:
        return base_run_step(app, text)


def main():
    base.run_step = run_step
    app = base.tarnwick()
    for text in sys.argv[1:]:
        base.step(app, text)
        time.sleep(0.1)


if __name__ == "__main__":
    main()

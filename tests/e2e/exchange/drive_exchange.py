#!/usr/bin/python3
"""Drives Tarnwick through AT-SPI and the keyboard, one step after another.

  drive_exchange.py STEP...

Steps (each ends as soon as what it waits for holds; its limit, atspi_tree.TIMEOUT, is only a guard
against hanging):
  select:NAME       clicks (xdotool) the preset row NAME in the main window's list
  press:NAME        presses the enabled push button NAME
  reach:NAME        presses the enabled push button NAME also where its window has it scrolled
                    out of view (a sheet's sections scroll between its header and its buttons)
  wait:NAME         waits until something named NAME is showing
  seen:NAME         waits until something named NAME is there, showing or hidden again (a toast
                    keeps its text after its few seconds)
  gone:NAME         waits until nothing named NAME is showing
  disabled:NAME     checks that the push button NAME is showing and disabled
  key:WINDOW:KEY    gives the keyboard to the window titled WINDOW and types KEY (xdotool names:
                    Return, Escape)
  type:WINDOW:TEXT  gives the keyboard to the window titled WINDOW and types TEXT (a file panel
                    takes a whole path in its focused name field)
  answer:BUTTON|NAME  waits until the enabled push button BUTTON shows, or something named NAME
                    shows or showed since the driver began (an alert that goes with its window a
                    second later may come and go between two looks), and presses BUTTON when it
                    came: a question only some runs ask (whether to replace a file that is there)
Exits 0 when every step passed; a failing step exits 1 naming it. With TARNWICK_PID set, only the
application of that process is driven.
"""
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import atspi_tree as tree  # noqa: E402

import pyatspi  # noqa: E402

TIMEOUT = tree.TIMEOUT


def is_ours(app):
    if app is None or app.name.lower() != "tarnwick":
        return False
    wanted = os.environ.get("TARNWICK_PID")
    return not wanted or app.get_process_id() == int(wanted)


def tarnwick():
    def ours():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if is_ours(app):
                    return app
            except Exception:
                pass  # an application that left while being looked at
        return None
    return until("an application named Tarnwick on the accessibility bus", ours)


showing = tree.showing


def named(app, name, role=None, shown=True):
    return tree.descendants(app, lambda a: a.name == name and (role is None or a.getRole() == role)
                            and (not shown or showing(a)))


def descendants(root, match):
    return tree.descendants(root, match)


def until(what, test):
    return tree.until(what, test)


def sensitive(accessible):
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


def press(accessible):
    action = accessible.queryAction()
    for i in range(action.nActions):
        if action.getName(i).lower() in ("press", "click"):
            action.doAction(i)
            return
    action.doAction(0)


def click(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + min(box.width // 4, 40)), str(box.y + box.height // 2),
                    "click", "1"], check=True)


def focus(window):
    found = until("a window titled %r" % window, lambda: subprocess.run(
        ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % window], capture_output=True, text=True).stdout.split())
    subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], check=True)


def key(window, name):
    focus(window)
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def type_text(window, text):
    focus(window)
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "20", text], check=True)


def step(app, text):
    command, _, argument = text.partition(":")
    if command == "select":
        rows = until("a preset row named %r" % argument,
                     lambda: [a for a in named(app, argument)
                              if descendants(a, lambda b: b.name == "Apply " + argument)])
        click(rows[0])
    elif command == "press":
        buttons = until("an enabled button named %r" % argument,
                        lambda: [b for b in named(app, argument, pyatspi.ROLE_PUSH_BUTTON) if sensitive(b)])
        press(buttons[0])
    elif command == "reach":
        buttons = until("an enabled button named %r" % argument,
                        lambda: [b for b in named(app, argument, pyatspi.ROLE_PUSH_BUTTON, shown=False) if sensitive(b)])
        press(buttons[0])
    elif command == "wait":
        until("something named %r" % argument, lambda: named(app, argument))
    elif command == "seen":
        until("something named %r" % argument, lambda: named(app, argument, shown=False))
    elif command == "gone":
        until("nothing named %r" % argument, lambda: tree.absent(app, lambda a: a.name == argument and showing(a)))
    elif command == "disabled":
        buttons = until("a button named %r" % argument, lambda: named(app, argument, pyatspi.ROLE_PUSH_BUTTON))
        if any(sensitive(b) for b in buttons):
            sys.exit("the button %r is enabled" % argument)
    elif command == "key":
        window, _, name = argument.rpartition(":")
        key(window, name)
    elif command == "answer":
        button, _, name = argument.partition("|")
        found = until("a button named %r or something named %r" % (button, name), lambda: [
            b for b in named(app, button, pyatspi.ROLE_PUSH_BUTTON) if sensitive(b)] or named(app, name)
            or shown.saw(name))
        if found is not True and found[0].name == button:
            press(found[0])
    elif command == "type":
        window, _, text = argument.partition(":")
        type_text(window, text)
    else:
        sys.exit("unknown step " + text)
    print("ok " + text, flush=True)


# What showed since the driver began (see answer:).
shown = None


def main():
    global shown
    app = tarnwick()
    shown = tree.Shown(int(os.environ["TARNWICK_PID"]) if os.environ.get("TARNWICK_PID") else None)
    for text in sys.argv[1:]:
        step(app, text)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Drives Tarnwick's settings pages through AT-SPI, as a screen reader would, one step after another.

  drive_settings.py STEP...
    press:NAME              presses the control NAME (a push button first, else anything with an action)
    click:NAME              clicks (xdotool) near the left of the first element named NAME
    clickcontrol:NAME       clicks (xdotool) the middle of the button, switch or check box NAME
    wait:NAME               waits until something named NAME is on screen
    scrollto:NAME           scrolls the page (its scroll bar, as a screen reader may) until something
                            named NAME is in view: what a scroll area has out of view is not on screen
    scrollto:ANCHOR|NAME    scrolls until the button NAME closest to ANCHOR (as pressnear finds it) is in view
    gone:NAME               waits until nothing named NAME is on screen
    pressnear:ANCHOR|NAME   presses the button NAME closest to the element named ANCHOR (the first
                            ancestor of ANCHOR that holds such a button decides)
    pressnear:ANCHOR|NAME|NOW  as pressnear, then waits until that very button is named NOW: a mark
                            that shows for a moment is seen however slowly the page is walked
    waitnear:ANCHOR|NAME    waits until there is such a button
    pressin:WINDOW|NAME     presses the button NAME inside the window or dialog named WINDOW
    choose:NAME             clicks (xdotool) the item NAME of the popup menu just opened (by clickcontrol)
    toggle:NAME             does the "toggle" action of the control NAME (as a screen reader may)
    pressmenu:NAME          presses (its action) the item NAME of the popup menu just opened
    label:WINDOW|TEXT       waits until a label reading TEXT shows inside the window or dialog WINDOW
Each step returns as soon as what it waits for holds; it gives up only after TIMEOUT seconds
(atspi_tree.TIMEOUT), a guard against hanging that a loaded machine never reaches (a walk of the
whole tree can take seconds there). Exits 0 when every step succeeded; else names the step that failed.
Only the application of the process TARNWICK_PID is driven: other tests' Tarnwick may share the bus.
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


def is_ours(app):
    if app is None or app.name.lower() != "tarnwick":
        return False
    wanted = os.environ.get("TARNWICK_PID")
    return not wanted or app.get_process_id() == int(wanted)


def tarnwick():
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if is_ours(app):
                    return app
            except Exception:
                pass  # an application that left while being looked at
        time.sleep(0.2)
    sys.exit("no application named Tarnwick on the accessibility bus")


showing = tree.showing


def named(root, name):
    return tree.descendants(root, lambda a: a.name == name and showing(a))


def buttons(root, name):
    return [a for a in named(root, name) if a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                                            pyatspi.ROLE_CHECK_BOX)]


MENU_ITEMS = (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM)


def focused_menu_item(app, key):
    # An open popup menu is a window of its own that the application does not list among its
    # children: it is reached, as a screen reader reaches it, through the item that takes the
    # focus when the keyboard moves into it.
    from gi.repository import GLib
    seen = []

    def on_focus(event):
        try:
            if (event.detail1 and event.source.getRole() in MENU_ITEMS
                    and event.source.get_process_id() == app.get_process_id()):
                seen.append(event.source)
        except Exception:
            pass

    deadline = time.time() + TIMEOUT

    def tick():
        if seen or time.time() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    def press_key():
        # Again while nothing took the focus: the menu may have opened after the key, or the key
        # before the application knew of the listener (the next item is as good: items are found
        # by name among the focused one's siblings).
        if not seen:
            subprocess.run(["xdotool", "key", key], check=True)
        return not seen and time.time() < deadline

    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    try:
        def first_key():
            if press_key():
                GLib.timeout_add(2000, press_key)
            return False
        GLib.timeout_add(500, first_key)  # once the application knows of the listener
        GLib.timeout_add(100, tick)
        pyatspi.Registry.start()
    finally:
        pyatspi.Registry.deregisterEventListener(on_focus, "object:state-changed:focused")
    return seen[0] if seen else None


def click_middle(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2), "click", "1"],
                   check=True)


def has_action(a):
    try:
        return a.queryAction().nActions > 0
    except Exception:
        return False


def press(accessible):
    # A press is a click (a switch decides itself what a click does); toggling sets the state
    # behind the control's back, so it is only the second choice.
    action = accessible.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    for wanted in ("press", "click", "toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    action.doAction(0)


def do_named_action(accessible, wanted):
    action = accessible.queryAction()
    names = [action.getName(i).lower() for i in range(action.nActions)]
    if wanted not in names:
        sys.exit("%s offers no %s action (only %s)" % (accessible.name, wanted, ", ".join(names)))
    action.doAction(names.index(wanted))


def open_menu_item(app, name, text):
    item = focused_menu_item(app, "Down")
    if item is None:
        sys.exit("timed out: %s (no menu item took the focus)" % text)
    menu = item.parent
    found = [a for a in tree.children(menu)[0] if a.name == name and showing(a)]
    if not found:
        sys.exit("no item %s in the open menu" % name)
    return found[0]


def near(app, anchor, name):
    # The tightest ancestor decides: another element of the same name (a hidden label, an entry
    # of a list on another page) must not win through a container that holds every such button.
    parents = [a.parent for a in named(app, anchor)]
    for _ in range(6):
        for parent in parents:
            if parent is None:
                continue
            found = buttons(parent, name)
            if found:
                return found[0]
        parents = [p.parent if p is not None else None for p in parents]
    return None


def until(find, what):
    return tree.until(what, find)


def scroll_to(app, arg, what):
    anchor, _, name = arg.partition("|")
    deadline = time.time() + TIMEOUT
    while time.time() < deadline:
        try:
            if near(app, anchor, name) if name else named(app, anchor):
                return
            bars = tree.descendants(app, lambda a: a.getRole() == pyatspi.ROLE_SCROLL_BAR and showing(a))
            values = [(bar, bar.queryValue()) for bar in bars]
            moving = [(bar, v) for bar, v in values if v.currentValue < v.maximumValue]
            if moving:
                # A page at a time (a scroll area counts in pixels; the bar is about as long as
                # its view), with some overlap so that nothing is stepped over: a walk of the
                # tree may take seconds on a loaded machine, a page needs few of them.
                bar, value = moving[0]
                box = bar.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                page = max(100, int(max(box.width, box.height) * 0.75))
                value.currentValue = min(value.maximumValue, value.currentValue + page)
            else:  # every bar at its end: what is sought may lie above, start again from the top
                for _, value in values:
                    value.currentValue = value.minimumValue
        except Exception:
            pass  # the page rebuilt part of its tree while it was being walked
        time.sleep(0.2)
    sys.exit("timed out: " + what)


def step(app, text):
    # A control found just before the page rebuilds it is gone when it is used: try the step again.
    for attempt in range(3):
        try:
            return run_step(app, text)
        except SystemExit:
            raise
        except Exception as error:  # GLib errors of vanished objects
            if attempt == 2:
                sys.exit("failed: %s (%s)" % (text, error))
            time.sleep(0.3)


def run_step(app, text):
    verb, _, arg = text.partition(":")
    if verb == "press":
        def find():
            found = buttons(app, arg) or [a for a in named(app, arg) if has_action(a)]
            return found[0] if found else None
        press(until(find, text))
    elif verb == "click":
        target = until(lambda: (named(app, arg) or [None])[0], text)
        box = target.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + min(box.width // 4, 40)), str(box.y + box.height // 2),
                        "click", "1"], check=True)
    elif verb == "wait":
        until(lambda: named(app, arg), text)
    elif verb == "gone":
        until(lambda: tree.absent(app, lambda a: a.name == arg and showing(a)), text)
    elif verb == "scrollto":
        scroll_to(app, arg, text)
    elif verb in ("pressnear", "waitnear"):
        anchor, _, name = arg.partition("|")
        name, _, now = name.partition("|")
        found = until(lambda: near(app, anchor, name), text)
        if verb == "pressnear":
            press(found)
        if now:
            # The pressed button itself is asked: one call, not a walk of the page.
            until(lambda: found.name == now, text)
    elif verb == "pressin":
        window, _, name = arg.partition("|")

        def find():
            for w in named(app, window):
                found = buttons(w, name)
                if found:
                    return found[0]
            return None
        press(until(find, text))
    elif verb == "clickcontrol":
        click_middle(until(lambda: (buttons(app, arg) or [None])[0], text))
    elif verb == "choose":
        click_middle(open_menu_item(app, arg, text))
    elif verb == "pressmenu":
        do_named_action(open_menu_item(app, arg, text), "press")
    elif verb == "toggle":
        do_named_action(until(lambda: (buttons(app, arg) or [None])[0], text), "toggle")
    elif verb == "label":
        window, _, label = arg.partition("|")

        def find():
            for w in named(app, window):
                found = [a for a in named(w, label) if a.getRole() in (pyatspi.ROLE_LABEL, pyatspi.ROLE_STATIC)]
                if found:
                    return found[0]
            return None
        until(find, text)
    else:
        sys.exit("unknown step " + text)


def main():
    app = tarnwick()
    for text in sys.argv[1:]:
        step(app, text)
        time.sleep(0.1)


if __name__ == "__main__":
    main()

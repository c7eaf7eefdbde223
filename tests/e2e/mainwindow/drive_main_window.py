#!/usr/bin/python3
"""Drives Tarnwick's main window through AT-SPI, as a screen reader would.

  drive_main_window.py create NAME   presses "Add Preset", types NAME into "Preset Name" and
                                      presses "Create Preset"
  drive_main_window.py apply NAME    presses the Apply button of the row NAME, waits until every
                                      Apply button is disabled, then until all are enabled again,
                                      printing the counts it saw
  drive_main_window.py press NAME    presses the button NAME
  drive_main_window.py click NAME    clicks (xdotool) the middle of the first control named NAME
  drive_main_window.py click-row NAME
                                      clicks (xdotool) the name at the start of the preset row NAME
  drive_main_window.py focused -      prints the name and role of what has the keyboard focus
  drive_main_window.py wait NAME     waits until a control named NAME is on screen
  drive_main_window.py gone NAME     waits until no control named NAME is on screen
  drive_main_window.py sections NAME selects the preset row NAME, presses the editor's "Dock Items"
                                      section, prints the texts of the folder row shown there
                                      ("text ..."), presses its remove button, then presses the
                                      "Apps" section and prints the application rows shown
  drive_main_window.py delete NAME   presses the Delete button of the preset row NAME and then
                                      "Delete" in the question that follows
  drive_main_window.py layout NAME   selects the preset row NAME, then opens Settings, and prints
                                      as JSON which preset rows are showing, and where things are on
                                      screen: the editor's Pelloray banner, its text and buttons,
                                      the settings sidebar and its rows, and the import wizard
                                      that Backup & Restore opens
Exits 0 on success; a missing control is an error naming it. Every wait ends as soon as what it
waits for holds; its limit (atspi_tree.TIMEOUT) is only a guard against hanging. With TARNWICK_PID
set, only the application of that process is driven: other tests' Tarnwick may share the
accessibility bus.
"""
import json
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


def tarnwick(timeout=TIMEOUT):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if is_ours(app):
                    return app
            except Exception:
                pass  # an application that left while being looked at
        time.sleep(0.2)
    sys.exit("no application named Tarnwick on the accessibility bus")


def find_all(root, name, role):
    return tree.descendants(root, lambda a: a.name == name and a.getRole() == role)


def find(root, name, role):
    return wait_for("%s named %r" % (pyatspi.Role(role) if hasattr(pyatspi, "Role") else role, name),
                    lambda: find_all(root, name, role))


def press(accessible):
    action = accessible.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Click"):
            action.doAction(i)
            return
    action.doAction(0)


def sensitive(accessible):
    return accessible.getState().contains(pyatspi.STATE_SENSITIVE)


showing = tree.showing


def wait_for(what, find_them):
    """The first of find_them() once there is one; exits naming `what` otherwise."""
    def first():
        found = find_them()
        return found[0] if found else None
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        try:
            found = first()
        except Exception:
            found = None  # a control that left while being looked at
        if found is not None:
            return found
        time.sleep(tree.PAUSE)
    dump_tree(tarnwick())
    sys.exit("no " + what)


def dump_tree(root, depth=0):
    """What a screen reader sees, on stderr: one line per accessible, indented by depth."""
    try:
        sys.stderr.write("%s%s %r\n" % ("  " * depth, root.getRoleName(), root.name))
        for child in root:
            if child is not None:
                dump_tree(child, depth + 1)
    except Exception:
        pass  # gone while being walked


def preset_row(app, name):
    return wait_for("preset row named %r" % name, lambda: tree.descendants(
        app, lambda a: a.name == name and a.getRole() == pyatspi.ROLE_LIST_ITEM
        and find_all(a, "Delete " + name, pyatspi.ROLE_PUSH_BUTTON)))


def section_button(app, title):
    # A checkable button: a toggle button to AT-SPI.
    return wait_for("section button %r" % title, lambda: tree.descendants(
        app, lambda a: a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)
        and a.name.startswith(title + " (")))


def shown_rows(app):
    """The editor's list rows on screen: list items that hold a "Remove ..." button."""
    return [a for a in tree.descendants(app, lambda a: a.getRole() == pyatspi.ROLE_LIST_ITEM and showing(a))
            if tree.descendants(a, lambda b: b.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                          and b.name.startswith("Remove "))]


def main():
    command, name = sys.argv[1], sys.argv[2]
    app = tarnwick()
    if command == "create":
        press(find(app, "Add Preset", pyatspi.ROLE_PUSH_BUTTON))
        field = find(app, "Preset Name", pyatspi.ROLE_TEXT)
        field.queryEditableText().setTextContents(name)
        create = find(app, "Create Preset", pyatspi.ROLE_PUSH_BUTTON)
        deadline = time.time() + TIMEOUT
        while not sensitive(create) and time.time() < deadline:
            time.sleep(0.1)
        press(create)
        return
    if command == "apply":
        row = None
        deadline = time.time() + TIMEOUT
        while row is None and time.time() < deadline:
            rows = [a for a in tree.descendants(app, lambda a: a.name == name)
                    if find_all(a, "Apply " + name, pyatspi.ROLE_PUSH_BUTTON)]
            row = rows[0] if rows else None
            time.sleep(0.2)
        if row is None:
            sys.exit("no row named %r with an Apply button" % name)
        press(find_all(row, "Apply " + name, pyatspi.ROLE_PUSH_BUTTON)[0])
        # The cooldown starts once the engine has written the Dock; the list refreshes its marks
        # once a second.
        # The buttons found are asked again while they stand (a few calls, so the 4 s cooldown
        # is not missed between two walks of a loaded machine's tree); the tree is walked again
        # only when one has gone.
        buttons = []

        def count_disabled():
            nonlocal buttons
            try:
                states = [b.getState() for b in buttons]
                if states and all(st.contains(pyatspi.STATE_SHOWING) and not st.contains(pyatspi.STATE_DEFUNCT)
                                  for st in states):
                    return sum(not st.contains(pyatspi.STATE_SENSITIVE) for st in states), len(states)
            except Exception:
                pass
            # Only buttons on screen: a row's widgets that were just replaced can linger in the
            # accessibility cache, gone (defunct) and so never sensitive.
            buttons = [b for b in tree.descendants(
                app, lambda a: a.name.startswith("Apply ") and a.getRole() == pyatspi.ROLE_PUSH_BUTTON) if showing(b)]
            return sum(not sensitive(b) for b in buttons), len(buttons)

        deadline = time.time() + TIMEOUT
        disabled, total = count_disabled()
        while (disabled < total or total == 0) and time.time() < deadline:
            time.sleep(0.2)
            disabled, total = count_disabled()
        print("disabled-after-apply %d of %d" % (disabled, total))
        deadline = time.time() + TIMEOUT
        while disabled > 0 and time.time() < deadline:
            time.sleep(0.2)
            disabled, total = count_disabled()
        print("disabled-later %d of %d" % (disabled, total))
        return
    if command == "sections":
        press(preset_row(app, name))
        items = section_button(app, "Dock Items")
        press(items)
        folder = wait_for("folder row on the Dock Items page", lambda: [
            r for r in shown_rows(app) if r.name.startswith("Downloads")])
        print("dock-items-checked %s" % items.getState().contains(pyatspi.STATE_CHECKED))
        for label in tree.descendants(folder, lambda a: a.getRole() == pyatspi.ROLE_LABEL):
            print("text " + label.name)
        # Pressed until the row goes: a press that meets a row the list has just replaced (still in
        # the accessibility cache) reaches no button on screen.
        deadline = time.time() + TIMEOUT
        while folder is not None and time.time() < deadline:
            try:
                press(tree.descendants(folder, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON
                                                 and a.name.startswith("Remove "))[0])
            except Exception:
                pass  # the row left while being pressed
            settle = time.time() + 5
            while time.time() < settle:
                time.sleep(0.2)
                try:
                    left = [r for r in shown_rows(app) if r.name.startswith("Downloads")]
                except Exception:
                    continue
                folder = left[0] if left else None
                if folder is None:
                    break
        if folder is not None:
            sys.exit("the folder row's remove button left the row on screen")
        press(section_button(app, "Apps"))
        wait_for("application rows on the Apps page", lambda: [
            r for r in shown_rows(app) if not r.name.startswith("Downloads")])
        for row in shown_rows(app):
            print("apps-row " + row.name)
        return
    if command == "delete":
        press(find_all(preset_row(app, name), "Delete " + name, pyatspi.ROLE_PUSH_BUTTON)[0])
        press(wait_for("Delete in the question", lambda: find_all(app, "Delete", pyatspi.ROLE_PUSH_BUTTON)))
        print("confirmed")
        return
    if command == "layout":
        def box(accessible):
            b = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            return [b.x, b.y, b.width, b.height]
        row = preset_row(app, name)
        found = {"showing": {a.name: showing(a) for a in tree.children(row.parent)[0]
                             if a.getRole() == pyatspi.ROLE_LIST_ITEM}}
        press(row)
        guide = find(app, "Watch Guide", pyatspi.ROLE_PUSH_BUTTON)
        banner = guide.parent
        found["banner"] = box(banner)
        for child in tree.children(banner)[0]:
            if child.name:
                found[child.name] = box(child)
        press(find(app, "Settings", pyatspi.ROLE_PUSH_BUTTON))
        sidebar = wait_for("the settings sidebar", lambda: tree.descendants(
            app, lambda a: a.name == "Settings categories" and showing(a)))
        found["sidebar"] = box(sidebar)
        found["rows"] = {a.name: box(a) for a in tree.descendants(
            sidebar, lambda a: a.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON))}
        press(find(sidebar, "Backup & Restore", pyatspi.ROLE_PUSH_BUTTON))
        press(find(app, "Import Backup", pyatspi.ROLE_PUSH_BUTTON))
        wizard = wait_for("the import wizard", lambda: tree.descendants(
            app, lambda a: a.name == "Import Presets" and a.getRole() != pyatspi.ROLE_LABEL and showing(a)))
        found["import"] = {"window": box(wizard)}
        for button in ("Next", "Back", "Cancel", "Choose File"):
            shown = [a for a in find_all(wizard, button, pyatspi.ROLE_PUSH_BUTTON) if showing(a)]
            if shown:
                found["import"][button] = box(shown[0])
        print(json.dumps(found))
        return
    if command == "press":
        press(find(app, name, pyatspi.ROLE_PUSH_BUTTON))
        return
    if command == "wait":
        wait_for("control named %r on screen" % name, lambda: tree.descendants(
            app, lambda a: a.name == name and showing(a)))
        return
    if command == "gone":
        tree.until("nothing named %r on screen" % name, lambda: tree.absent(app, lambda a: a.name == name and showing(a)))
        return
    if command == "focused":
        found = tree.descendants(app, lambda a: a.getState().contains(pyatspi.STATE_FOCUSED))
        for a in found:
            print("%s|%s" % (a.name, a.getRoleName()))
        return
    if command == "click-row":
        box = preset_row(app, name)[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(box.x + min(box.width // 4, 40)),
                        str(box.y + box.height // 2), "click", "1"], check=True)
        return
    if command == "click":
        deadline = time.time() + TIMEOUT
        while time.time() < deadline:
            found = tree.descendants(app, lambda a: a.name == name)
            if found:
                box = found[0].queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                subprocess.run(["xdotool", "mousemove", str(box.x + min(box.width // 4, 40)),
                                str(box.y + box.height // 2), "click", "1"], check=True)
                return
            time.sleep(0.2)
        sys.exit("nothing named %r" % name)
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The drivers' walks of an accessibility tree over trees that change while they are walked: a
child that is None, one that is gone when asked, a parent whose list shrank between its count and
its children. Run by AtspiTree.* (tests/e2e/mainwindow)."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_tree as tree  # noqa: E402


class Node:
    """An accessible as pyatspi shows one: a name, childCount and getChildAtIndex, iterable."""

    def __init__(self, name, children=(), gone=False, shrinks=False):
        self.name = name
        self.kids = list(children)
        self.gone = gone          # every call fails, as on an object the application deleted
        self.shrinks = shrinks    # the last child leaves once the count has been read

    @property
    def childCount(self):
        if self.gone:
            raise RuntimeError("the object does not exist")
        count = len(self.kids)
        if self.shrinks:
            self.kids = self.kids[:-1]
        return count

    def getChildAtIndex(self, i):
        if self.gone:
            raise RuntimeError("the object does not exist")
        return self.kids[i]

    def __iter__(self):
        return (self.getChildAtIndex(i) for i in range(self.childCount))


def named(name):
    return lambda a: a.name == name


def app(*middle):
    """A window with a button "OK" first and a label "Done" last, `middle` between them."""
    return Node("app", [Node("window", [Node("OK"), *middle, Node("panel", [Node("Done")])])])


class Walks(unittest.TestCase):
    CHANGES = {
        "a child that is None": lambda: [None],
        "a child deleted while walked": lambda: [Node("list", [Node("row", gone=True)])],
        "a list that shrank after its count": lambda: [Node("table", [Node("a"), Node("b")], shrinks=True)],
    }

    def test_what_is_there_is_found_past_a_child_that_went_away(self):
        for change, middle in self.CHANGES.items():
            with self.subTest(change):
                root = app(*middle())
                self.assertEqual([a.name for a in tree.descendants(root, lambda a: a.name in ("OK", "Done"))],
                                 ["OK", "Done"])

    def test_only_a_walk_that_reached_every_child_proves_something_absent(self):
        for change, middle in self.CHANGES.items():
            with self.subTest(change):
                self.assertFalse(tree.absent(app(*middle()), named("Missing")))
        self.assertTrue(tree.absent(app(Node("list", [Node("row")])), named("Missing")))
        self.assertFalse(tree.absent(app(), named("Done")))

    def test_a_match_that_raises_is_no_match_and_the_walk_goes_on(self):
        def fussy(a):
            if a.name == "OK":
                raise RuntimeError("gone while asked")
            return a.name == "Done"
        self.assertEqual([a.name for a in tree.descendants(app(), fussy)], ["Done"])


class Waits(unittest.TestCase):
    def test_a_look_that_raises_is_asked_again_until_it_holds(self):
        answers = iter([RuntimeError("gone"), None, [], "found"])

        def look():
            answer = next(answers)
            if isinstance(answer, Exception):
                raise answer
            return answer
        self.assertEqual(tree.until("something", look, timeout=60), "found")

    def test_a_condition_that_never_holds_ends_naming_it(self):
        with self.assertRaises(SystemExit) as ended:
            tree.until("a button named 'Yes'", lambda: None, timeout=0)
        self.assertEqual(str(ended.exception.code), "timed out: a button named 'Yes'")


if __name__ == "__main__":
    unittest.main()

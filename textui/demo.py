"""A form with every kind of widget, run by _tessel in a tmux terminal of
80x24: the demo types into it, prints the screen it captured and what the
form returned."""

import os
import shutil
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, REPO)

from testsupport.terminal import Terminal  # noqa: E402

FORM = """
import _tessel as t
t.init()
t.drawroottext(1, 0, "_tessel demo: every widget in one form")
t.pushhelpline("*default*")
g = t.grid(2, 7)
name = t.entry(20, "", 0, 0, 1, 0)
secret = t.entry(12, "", 0, 1, 0, 0)
check = t.checkbox("Send reports", 1)
red = t.radiobutton("Red", None, 1)
green = t.radiobutton("Green", red, 0)
fruit = t.listbox(3, 0, 0, 0, 0, 1)
for item in ("apple", "banana", "cherry", "damson"):
    fruit.listboxAddItem(item)
tree = t.checkboxtree(3, scrollbar=1)
tree.checkboxtreeAddItem("Tools", (0,), 0)
tree.checkboxtreeAddItem("hammer", (0, -1), 1)
tree.checkboxtreeAddItem("saw", (0, -1), 0)
progress = t.scale(20, 100)
progress.scaleSet(60)
info = t.textbox(24, 2, "A text box wraps its text across lines.", 0, 1)
ok, cancel = t.button("Ok"), t.compactbutton("Cancel")
labels = [t.label("Name:"), t.label("Password:"), t.label("Progress:")]
rows = [(labels[0], name), (labels[1], secret), (check, red), (green, fruit),
        (tree, info), (labels[2], progress)]
for row, (a, b) in enumerate(rows):
    g.setfield(0, row, a, (0, 0, 2, 0), t.ANCHOR_LEFT)
    g.setfield(1, row, b, (0, 0, 0, 0), t.ANCHOR_LEFT)
buttons = t.grid(2, 1)
buttons.setfield(0, 0, ok, (0, 0, 2, 0))
buttons.setfield(1, 0, cancel)
g.setfield(0, 6, buttons, (0, 1, 0, 0), 0, t.GRID_GROWX)
t.gridwrappedwindow(g, "Every widget")
f = t.form()
f.add(name, secret, check, red, green, fruit, tree, info, progress, ok, cancel, *labels)
f.setcurrent(name)
reason, key = f.run()
colour = "Red" if red.radioValue == red.key else "Green"
t.finish()
done(dict(reason=reason, pressed="Ok" if key == ok.key else key, name=name.entryValue,
          reports=bool(check.checkboxValue), colour=colour,
          fruit=fruit.listboxGetCurrent(), tools=tree.checkboxtreeGetSelection()))
"""


def main() -> int:
    if shutil.which("tmux") is None:
        print("\n== _tessel: skipped (no tmux)")
        return 0
    print("\n== _tessel: a form with every widget, in tmux")
    with Terminal() as term:
        term.start(FORM)
        term.wait_for("Every widget")
        term.type("Ada Lovelace")
        term.keys("Tab")
        term.type("secret")
        term.keys("Tab", "Tab", "Tab", "Space", "Tab", "Down", "Down")
        screen = term.wait_for("******")
        print(screen.rstrip("\n"))
        term.keys("Tab", "Tab", "Enter")
        print("  the form returned:", term.result())
    return 0


if __name__ == "__main__":
    sys.exit(main())

"""Forms, dialogs and callbacks in a real terminal: a script using the
module runs under tmux, the test types keys and reads the screen, and the
script reports what the form returned."""

import shutil

import pytest

from testsupport.terminal import Terminal

pytestmark = pytest.mark.skipif(shutil.which("tmux") is None, reason="needs tmux")


@pytest.fixture
def term(tmp_path):
    with Terminal(workdir=tmp_path) as terminal:
        yield terminal


EVERY_WIDGET = """
import _tessel as t
t.init()
t.pushhelpline("*default*")
g = t.grid(2, 8)
entry = t.entry(20, "hello", 0, 0, 0, 0)
secret = t.entry(10, "", 0, 1, 0, 0)
check = t.checkbox("Tick me", 0)
r1 = t.radiobutton("Red", None, 1)
r2 = t.radiobutton("Green", r1, 0)
lb = t.listbox(3, 0, 0, 0, 0, 1)
keys = [lb.listboxAddItem(x) for x in ("alpha", "beta", "gamma")]
tree = t.checkboxtree(3)
leaf = tree.checkboxtreeAddItem("Leaf one", (0,), 0)
scale = t.scale(20, 100)
scale.scaleSet(50)
text = t.textbox(20, 2, "Some text in a box", 0, 1)
label = t.label("A label")
ok = t.button("Ok")
cancel = t.compactbutton("Cancel")
rows = [(label, text), (entry, secret), (check, r1), (r2, lb), (tree, scale)]
for row, (a, b) in enumerate(rows):
    g.setfield(0, row, a, (0, 0, 1, 0))
    g.setfield(1, row, b)
g.setfield(0, 5, ok)
g.setfield(1, 5, cancel)
t.gridwrappedwindow(g, "Every widget")
f = t.form()
f.add(entry, secret, check, r1, r2, lb, tree, ok, cancel)
f.add(label, text, scale)
reason, value = f.run()
result = dict(reason=reason, by_ok=value == ok.key, entry=entry.entryValue,
              secret=secret.entryValue, check=check.checkboxValue,
              radio=r1.radioValue == r2.key, current=lb.listboxGetCurrent(),
              keys=keys, tree=tree.checkboxtreeGetSelection(), leaf=leaf)
t.finish()
done(result)
"""


def test_every_widget_takes_input(term):
    term.start(EVERY_WIDGET)
    term.wait_for("Every widget", "hello", "Tick me", "Red", "Green", "alpha", "Leaf one",
                  "Some text", "A label", "Ok", "Cancel", "<Tab>")
    term.type(" world")
    term.keys("Tab")
    term.type("pw")
    term.keys("Tab", "Space",                  # tick the check box
              "Tab", "Tab", "Space",           # choose Green
              "Tab", "Down", "Down",           # gamma
              "Tab", "Space",                  # select the leaf
              "Tab")
    screen = term.wait_for("**")               # the password shows as stars
    assert "pw" not in screen
    term.keys("Enter")                         # press Ok
    result = term.result()
    assert result == dict(reason="widget", by_ok=True, entry="hello world", secret="pw",
                          check=1, radio=True, current=result["keys"][2], keys=[1, 2, 3],
                          tree=[result["leaf"]], leaf=1)
    assert term.exited() == 0
    after = term.screen()
    assert "Every widget" not in after and "Tick me" not in after


FORM_EXIT = """
import os, _tessel as t
t.init()
f = t.form()
b = t.button("Wait")
f.add(b)
{setup}
r = f.run()
t.finish()
done(list(r) + [{extra}])
"""


@pytest.mark.parametrize("setup,keys,expected", [
    ("f.addhotkey(t.KEY_F12)", ["F12"], ["hotkey", 32880]),
    ("f.addhotkey(t.KEY_F3)", ["F3"], ["hotkey", 32871]),
    ("f.settimer(200)", [], ["timer", 0]),
    ("rfd, wfd = os.pipe(); os.write(wfd, b'x'); f.watchfd(rfd, t.FD_READ)", [], ["fdready", "rfd"]),
])
def test_form_exit_reasons(term, setup, keys, expected):
    extra = "rfd" if "rfd" in setup else "None"
    term.start(FORM_EXIT.format(setup=setup, extra=extra))
    if keys:
        term.wait_for("Wait")
        term.keys(*keys)
    result = term.result()
    if expected[1] == "rfd":
        assert result[:1] == ["fdready"] and result[1] == result[2]
    else:
        assert result == expected + [None]


@pytest.mark.parametrize("call,keys,expected", [
    ('t.choice("Pick", "Costs 100%s %d%%")', ["Enter"], 1),
    ('t.choice("Pick", "Costs 100%s %d%%")', ["Tab", "Enter"], 2),
    ('t.ternary("Three", "Costs 100%s %d%%", "One", "Two", "Three!")', ["Tab", "Tab", "Enter"], 3),
    ('t.message("Note", "Costs 100%s %d%%", "Fine")', ["Enter"], None),
])
def test_dialogs_show_text_literally(term, call, keys, expected):
    term.start(f"""
        import _tessel as t
        t.init()
        r = {call}
        t.finish()
        done(r)
    """)
    buttons = ("Ok", "Cancel") if "choice" in call else ()
    term.wait_for("Costs 100%s %d%%", *buttons)
    term.keys(*keys)
    assert term.result() == expected


def test_callbacks_reach_python_and_errors_do_not_stop_the_form(term):
    term.start("""
        import sys, _tessel as t
        calls = []
        t.init()
        f = t.form("the topic")
        c = t.checkbox("Toggle", 0)
        c.setCallback(lambda extra: calls.append(("check", extra)), "extra")
        boom = t.checkbox("Boom", 0)
        def fail():
            calls.append("boom")
            raise RuntimeError("callback failed on purpose")
        boom.setCallback(fail)
        t.helpcallback(lambda tag: calls.append(("help", tag)))
        t.suspendcallback(lambda extra: calls.append(("suspend", extra)), "first extra")
        t.suspendcallback(lambda extra: calls.append(("suspend again", extra)))
        done_button = t.button("Done")
        g = t.grid(1, 3)
        for row, w in enumerate((c, boom, done_button)):
            g.setfield(0, row, w)
        t.gridwrappedwindow(g, "Callbacks")
        f.add(c, boom, done_button)
        del c                   # the form keeps it, and libnewt writes into it
        r = f.run()
        t.finish()
        done(dict(calls=calls, reason=r[0], by_done=r[1] == done_button.key))
    """)
    term.wait_for("Callbacks")
    term.keys("Space", "Tab", "Space", "F1", "C-z", "Tab", "Enter")
    result = term.result()
    assert result == dict(calls=[["check", "extra"], "boom", ["help", "the topic"],
                                 ["suspend again", "first extra"]],
                          reason="widget", by_done=True)
    assert "RuntimeError: callback failed on purpose" in term.stderr()


def test_help_callback_errors_are_reported_and_cleared(term):
    term.start("""
        import _tessel as t
        t.init()
        f = t.form("topic")
        f.add(t.button("Press F1"))
        f.addhotkey(t.KEY_F12)
        def bad(tag):
            raise ValueError("help failed on purpose")
        t.helpcallback(bad)
        r = f.run()
        t.finish()
        done(list(r))
    """)
    term.wait_for("Press F1")
    term.keys("F1", "F12")
    assert term.result() == ["hotkey", 32880]
    assert "ValueError: help failed on purpose" in term.stderr()


def test_windows_help_lines_and_root_text(term):
    term.start("""
        import _tessel as t
        t.init()
        t.drawroottext(0, 0, "Root text here")
        t.pushhelpline("My own help line")
        t.openwindow(2, 2, 30, 5, "Opened")
        t.centeredwindow(20, 3, "Centred")
        f = t.form()
        f.add(t.label("inside"))
        f.addhotkey(t.KEY_F12)
        f.draw()
        t.refresh()
        f.run()
        t.popwindow()
        t.pophelpline()
        t.refresh()
        f2 = t.form()
        f2.addhotkey(t.KEY_F12)
        f2.add(t.button("Popped"))
        f2.run()
        t.finish()
        done(t.size())
    """)
    screen = term.wait_for("Centred", "Root text here", "My own help line", "Opened")
    lines = screen.splitlines()
    assert lines[0].startswith("Root text here")
    assert "My own help line" in lines[-1] and "Opened" in screen
    term.keys("F12")
    screen = term.wait_for("Popped")
    assert "Centred" not in screen and "Opened" in screen
    term.keys("F12")
    assert term.result() == [80, 24]


@pytest.mark.parametrize("args,at_corner", [(", 3, 2", True), (", 3", False), ("", False)])
def test_gridwrappedwindow_position(term, args, at_corner):
    term.start(f"""
        import _tessel as t
        t.init()
        g = t.grid(1, 1)
        b = t.button("Placed")
        g.setfield(0, 0, b)
        t.gridwrappedwindow(g, "Where"{args})
        f = t.form()
        f.add(b)
        f.run()
        t.finish()
        done(None)
    """)
    screen = term.wait_for("Where")
    lines = screen.splitlines()
    row = next(i for i, line in enumerate(lines) if "Where" in line)
    # x is used only together with y; otherwise the window is centred.
    # The border, which carries the title, is drawn round the window.
    if at_corner:
        assert row == 1 and lines[row].index("\u250c") == 2
    else:
        assert row > 5 and lines[row].index("\u250c") > 20
    term.keys("Enter")
    term.result()


# libnewt saves what a window covers into a buffer sized from the window,
# and overran it (or used it unallocated) for these windows; a check-box
# tree of negative width crashed when drawn.
BAD_SCREEN_CALLS = [
    "t.openwindow(1, 1, -4, -2, 'w')",
    "t.openwindow(1, 1, -10, -10, 'w')",
    "t.openwindow(-50, -50, 10, 10, 'w')",
    "t.openwindow(1, -50, 10, 10, 'w')",
    "t.openwindow(1, 1, 100000, 100000, 'w')",
    "t.centeredwindow(-100, -100, 'w')",
    "t.centeredwindow(2**31 - 1, 2**31 - 1, 'w')",
    "t.gridwrappedwindow(g, 'w', -50, -50)",
    "tree.checkboxtreeSetWidth(-1); f.draw()",
]


@pytest.mark.parametrize("call", BAD_SCREEN_CALLS)
def test_screen_calls_libnewt_cannot_take_are_refused(term, call):
    term.start(f"""
        import _tessel as t
        t.init()
        g = t.grid(1, 1)
        g.setfield(0, 0, t.label("in a grid"))
        tree = t.checkboxtree(3)
        tree.checkboxtreeAddItem("leaf", (0,), 0)
        f = t.form()
        f.add(tree)
        try:
            {call}
            result = None
        except ValueError as e:
            result = str(e)
        t.finish()
        done(result)
    """)
    assert ("width" if "tree" in call else "window") in (term.result() or "")
    assert term.exited() == 0


@pytest.mark.parametrize("hook", ["widget", "help"])
def test_finish_inside_a_running_form_is_refused(term, hook):
    # libnewt reads the next key from the terminal state finish() tore down.
    term.start(f"""
        import _tessel as t
        errors = []
        def end_screen(*args):
            try:
                t.finish()
            except RuntimeError as e:
                errors.append(str(e))
        t.init()
        f = t.form("topic")
        c = t.checkbox("Finish here", 0)
        if {hook!r} == "widget":
            c.setCallback(end_screen)
        else:
            t.helpcallback(end_screen)
        g = t.grid(1, 1)
        g.setfield(0, 0, c)
        t.gridwrappedwindow(g, "Hooks")
        f.add(c)
        f.addhotkey(t.KEY_F12)
        r = f.run()
        t.finish()
        done(dict(reason=r[0], errors=errors))
    """)
    term.wait_for("Finish here")
    term.keys("Space" if hook == "widget" else "F1", "F12")
    result = term.result()
    assert result["reason"] == "hotkey" and len(result["errors"]) == 1
    assert "form" in result["errors"][0]
    assert term.exited() == 0

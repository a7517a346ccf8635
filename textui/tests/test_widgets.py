"""Widgets, grids and forms built without a screen: constants, item keys,
argument and widget-kind checks, and the references forms keep."""

import gc
import sys

import pytest

import _tessel as t


CONSTANTS = [
    ("ANCHOR_LEFT", 1), ("ANCHOR_TOP", 4), ("ANCHOR_RIGHT", 2), ("ANCHOR_BOTTOM", 8),
    ("GRID_GROWX", 1), ("GRID_GROWY", 2),
    ("FD_READ", 1), ("FD_WRITE", 2), ("FD_EXCEPT", 4),
    ("FORM_EXIT_HOTKEY", "hotkey"), ("FORM_EXIT_WIDGET", "widget"), ("FORM_EXIT_TIMER", "timer"),
    ("FORM_EXIT_FDREADY", "fdready"), ("FORM_EXIT_ERROR", "error"),
    ("KEY_TAB", 9), ("KEY_ENTER", 13), ("KEY_SUSPEND", 26),
    ("KEY_UP", 32769), ("KEY_DOWN", 32770), ("KEY_LEFT", 32772), ("KEY_RIGHT", 32773),
    ("KEY_BACKSPACE", 32774), ("KEY_DELETE", 32775), ("KEY_HOME", 32776), ("KEY_END", 32777),
    ("KEY_UNTAB", 32778), ("KEY_PAGEUP", 32779), ("KEY_PAGEGDOWN", 32780), ("KEY_INSERT", 32781),
] + [(f"KEY_F{n}", 32868 + n) for n in range(1, 13)] + [
    ("KEY_ESC", 27), ("KEY_RESIZE", 32881),
    ("FLAG_DISABLED", 8), ("FLAGS_SET", 0), ("FLAGS_RESET", 1), ("FLAGS_TOGGLE", 2),
] + [(f"COLORSET_{name}", value) for value, name in enumerate(
    "ROOT BORDER WINDOW SHADOW TITLE BUTTON ACTBUTTON CHECKBOX ACTCHECKBOX ENTRY LABEL "
    "LISTBOX ACTLISTBOX TEXTBOX ACTTEXTBOX HELPLINE ROOTTEXT EMPTYSCALE FULLSCALE DISENTRY "
    "COMPACTBUTTON ACTSELLISTBOX SELLISTBOX".split(), start=2)]


def test_constants_in_order():
    names = [n for n in vars(t) if n.isupper()]
    assert names == [n for n, _ in CONSTANTS]
    assert [(n, getattr(t, n)) for n, _ in CONSTANTS] == CONSTANTS
    assert not hasattr(t, "KEY_PAGEDOWN")


def test_object_types_are_private_and_final():
    w, g, f = t.label("x"), t.grid(1, 1), t.form()
    assert [type(o).__name__ for o in (w, g, f)] == ["tesselwidget", "tesselgrid", "tesselform"]
    for o in (w, g, f):
        assert not hasattr(t, type(o).__name__)
        with pytest.raises(TypeError):
            type("Sub", (type(o),), {})
        with pytest.raises(TypeError):
            type(o)()


def test_listbox_keys():
    lb = t.listbox(5)
    assert [lb.listboxAddItem("a"), lb.listboxAddItem("b")] == [1, 2]
    assert lb.listboxInsertItem("before b", 2) == 3
    lb.listboxDeleteItem(1)
    assert lb.listboxAddItem("c") == 4          # deleted keys are not reused
    lb.listboxSetCurrent(4)
    assert lb.listboxGetCurrent() == 4
    assert lb.listboxGetSelection() == []
    with pytest.raises(KeyError):
        lb.listboxInsertItem("x", 99)
    with pytest.raises(KeyError):
        lb.listboxDeleteItem(1)
    assert lb.listboxAddItem("d") == 5          # a refused insert used no key
    lb.listboxClear()
    assert lb.listboxAddItem("e") == 6


def test_checkboxtree_items():
    tree = t.checkboxtree(5, scrollbar=1)
    branch = tree.checkboxtreeAddItem("branch", (0,), 0)
    child = tree.checkboxtreeAddItem("child", (0, 1), 1)
    other = tree.checkboxtreeAddItem("other", (1,), 0)
    assert (branch, child, other) == (1, 2, 3)
    values = [tree.checkboxtreeGetEntryValue(k) for k in (branch, child, other)]
    assert values[0][0] == 1                    # a branch
    assert values[1:] == [(0, 1), (0, 0)]       # a selected and an unselected leaf
    tree.checkboxtreeSetEntryValue(other)
    assert tree.checkboxtreeGetEntryValue(other) == (0, 1)
    assert sorted(tree.checkboxtreeGetSelection()) == [child, other]
    tree.checkboxtreeSetEntryValue(other, 0)
    assert tree.checkboxtreeGetSelection() == [child]
    tree.checkboxtreeSetCurrent(child)
    assert tree.checkboxtreeGetCurrent() == child
    with pytest.raises(KeyError):
        tree.checkboxtreeGetEntryValue(99)
    with pytest.raises(ValueError):
        tree.checkboxtreeAddItem("lost", (7, 3), 0)
    with pytest.raises(TypeError):
        tree.checkboxtreeAddItem("x", [0], 0)
    with pytest.raises(TypeError):
        tree.checkboxtreeAddItem("x", (0, "a"), 0)
    assert tree.checkboxtreeAddItem("next", (-1,), 0) == 4


def test_widget_values_without_a_run():
    e = t.entry(10, "start", 0, 0, 0, 0)
    assert e.entryValue == "start"
    e.entrySetValue("changed")
    assert e.entryValue == "changed"
    on, off = t.checkbox("on", 1), t.checkbox("off", 0)
    assert (on.checkboxValue, off.checkboxValue) == (1, 0)
    off.checkboxSetValue("*")
    assert off.checkboxValue == 1
    with pytest.raises(ValueError):
        off.checkboxSetValue("")
    r1 = t.radiobutton("one", None, 0)
    r2 = t.radiobutton("two", r1, 1)
    r3 = t.radiobutton("three", r2, 0)
    assert r1.radioValue == r2.radioValue == r3.radioValue == r2.key
    assert len({r1.key, r2.key, r3.key}) == 3 and all(k > 0 for k in (r1.key, r2.key, r3.key))


def test_text_helpers():
    text, width, height = t.reflow("one two three four five six seven", 10)
    assert text.splitlines() == ["one two three", "four five six", "seven"]
    assert (width, height) == (13, 3)
    assert t.wstrlen("abc") == 3
    assert t.wstrlen("abcdef", 2) == 2
    assert t.wstrlen("日本") == 4
    cols, rows = t.size()
    assert isinstance(cols, int) and isinstance(rows, int)


def test_sizes_at_the_limits_are_taken():
    for make in (lambda n: t.entry(n, "", 0, 0, 0, 0), t.listbox, t.checkboxtree,
                 lambda n: t.textbox(n, n, "x"), lambda n: t.scale(n, 10)):
        make(0)
        make(4096)
    assert t.reflow("a b", 0, 0, 0)[0].split() == t.reflow("a b", 4096, 32, 32)[0].split()
    t.grid(4096, 1)
    with pytest.raises(ValueError, match="reflow needs a flex_up from 0 to 32, not 33"):
        t.reflow("a", 5, 5, 33)
    with pytest.raises(ValueError, match="entry needs a width from 0 to 4096, not 4097"):
        t.entry(4097, "", 0, 0, 0, 0)


WIDGETS = {
    "button": lambda: t.button("b"),
    "compactbutton": lambda: t.compactbutton("c"),
    "label": lambda: t.label("l"),
    "checkbox": lambda: t.checkbox("x", 0),
    "radiobutton": lambda: t.radiobutton("r", None, 1),
    "entry": lambda: t.entry(5, "", 0, 0, 0, 0),
    "listbox": lambda: t.listbox(3),
    "textbox": lambda: t.textbox(10, 3, "text"),
    "scale": lambda: t.scale(10, 100),
    "checkboxtree": lambda: t.checkboxtree(3),
}

# method or attribute -> (arguments, the kinds it belongs to)
KIND_SPECIFIC = {
    "labelSetColors": ((t.COLORSET_LABEL,), {"label"}),
    "labelText": (("x",), {"label"}),
    "textboxText": (("x",), {"textbox"}),
    "textboxHeight": ((2,), {"textbox"}),
    "entrySetValue": (("x",), {"entry"}),
    "entrySetFlags": ((t.FLAG_DISABLED, t.FLAGS_SET), {"entry"}),
    "checkboxSetFlags": ((t.FLAG_DISABLED, t.FLAGS_SET), {"checkbox", "radiobutton"}),
    "checkboxSetValue": (("*",), {"checkbox"}),
    "listboxAddItem": (("x",), {"listbox"}),
    "listboxInsertItem": (("x", 1), {"listbox"}),
    "listboxGetCurrent": ((), {"listbox"}),
    "listboxGetSelection": ((), {"listbox"}),
    "listboxSetCurrent": ((1,), {"listbox"}),
    "listboxSetWidth": ((5,), {"listbox"}),
    "listboxDeleteItem": ((1,), {"listbox"}),
    "listboxClear": ((), {"listbox"}),
    "scaleSet": ((5,), {"scale"}),
    "checkboxtreeAddItem": (("x", (0,), 0), {"checkboxtree"}),
    "checkboxtreeGetCurrent": ((), {"checkboxtree"}),
    "checkboxtreeGetEntryValue": ((1,), {"checkboxtree"}),
    "checkboxtreeSetEntry": ((1, "x"), {"checkboxtree"}),
    "checkboxtreeSetWidth": ((5,), {"checkboxtree"}),
    "checkboxtreeSetCurrent": ((1,), {"checkboxtree"}),
    "checkboxtreeSetEntryValue": ((1,), {"checkboxtree"}),
    "checkboxtreeGetSelection": ((), {"checkboxtree"}),
    "entryValue": (None, {"entry"}),
    "checkboxValue": (None, {"checkbox"}),
    "radioValue": (None, {"radiobutton"}),
}


@pytest.mark.parametrize("name", KIND_SPECIFIC)
def test_kind_specific_calls_refuse_other_kinds(name):
    args, kinds = KIND_SPECIFIC[name]
    for kind, make in WIDGETS.items():
        widget = make()
        call = (lambda: getattr(widget, name)) if args is None else \
            (lambda: getattr(widget, name)(*args))
        if kind in kinds:
            try:
                call()
            except KeyError:
                pass                            # an item key the fresh widget lacks
        else:
            with pytest.raises(TypeError, match=name):
                call()


def test_non_widgets_are_refused():
    form, grid, label = t.form(), t.grid(2, 2), t.label("l")
    with pytest.raises(TypeError, match="1 argument"):
        form.add()
    with pytest.raises(TypeError):
        form.add(label, "not a widget")
    with pytest.raises(TypeError):
        form.add(grid)
    with pytest.raises(TypeError):
        form.setcurrent(grid)
    with pytest.raises(TypeError):
        grid.setfield(0, 0, form)
    with pytest.raises(TypeError):
        t.gridwrappedwindow(label, "title")
    with pytest.raises(TypeError):
        t.radiobutton("r", label, 0)
    with pytest.raises(TypeError):
        t.radiobutton("r", 5, 0)


def test_grid_cells_are_checked():
    grid = t.grid(2, 1)
    grid.setfield(1, 0, t.label("ok"), (1, 0, 1, 0), t.ANCHOR_LEFT, t.GRID_GROWX)
    grid.setfield(0, 0, t.grid(1, 1))
    for col, row in [(2, 0), (0, 1), (-1, 0)]:
        with pytest.raises(IndexError):
            grid.setfield(col, row, t.label("x"))
    with pytest.raises(ValueError):
        grid.setfield(0, 0, grid)
    with pytest.raises(ValueError):
        t.grid(0, 3)


def test_parse_formats():
    with pytest.raises(TypeError):
        t.entry("10", "x", 0, 0, 0, 0)
    with pytest.raises(TypeError):
        t.listbox(3, scroll=1)                  # positional only
    assert type(t.checkboxtree(height=3, unselectable=1)).__name__ == "tesselwidget"
    with pytest.raises(TypeError):
        t.checkboxtree(3, bogus=1)
    with pytest.raises(TypeError):
        t.grid(1, 1).setfield(0, 0, t.label("x"), (1, 2))


def test_forms_keep_their_widgets():
    form = t.form("help topic")
    labels = [t.label(f"l{i}") for i in range(3)]
    form.add(*labels)
    held = [sys.getrefcount(w) for w in labels]
    del labels
    gc.collect()
    kept = [o for o in gc.get_referents(form) if isinstance(o, list)][0]
    assert [type(w).__name__ for w in kept] == ["tesselwidget"] * 3
    assert all(n >= 3 for n in held)


def test_callback_references_are_released():
    class Callable:
        def __call__(self, *args):
            pass

    func, extra = Callable(), object()
    w = t.button("b")
    before = sys.getrefcount(func), sys.getrefcount(extra)
    w.setCallback(func, extra)
    w.setCallback(func, extra)                  # replacing releases the old pair
    assert (sys.getrefcount(func), sys.getrefcount(extra)) == (before[0] + 1, before[1] + 1)
    del w
    assert (sys.getrefcount(func), sys.getrefcount(extra)) == before


def test_cycles_through_callbacks_are_collected():
    import weakref

    class Handler:
        pass

    h = Handler()
    w = t.button("b")
    h.widget = w
    w.setCallback(h.__init__, h)
    form = t.form(h)
    form.add(w)
    h.form = form
    ref = weakref.ref(h)
    del h, w, form
    gc.collect()
    assert ref() is None


def test_module_callbacks_keep_one_reference():
    func, extra = (lambda *a: None), object()
    before = sys.getrefcount(func), sys.getrefcount(extra)
    for _ in range(3):
        t.helpcallback(func)
        t.suspendcallback(func, extra)
    assert sys.getrefcount(func) == before[0] + 2
    assert sys.getrefcount(extra) == before[1] + 1


# Inputs that libnewt cannot take: each crashed the interpreter (stack
# overflow while sizing a grid that contains itself through another grid,
# a division by zero in the scale, an fd_set written out of range, the
# terminal state used before libnewt set it up).  Each runs in its own
# child, and must raise instead.
CRASHING_INPUTS = {
    "grid in its sub-grid": (
        "a, b = t.grid(1, 1), t.grid(1, 1); a.setfield(0, 0, b); b.setfield(0, 0, a); a.place(1, 1)",
        "ValueError"),
    "grid three levels down": (
        "a, b, c = t.grid(1, 1), t.grid(1, 1), t.grid(2, 1); a.setfield(0, 0, b)\n"
        "b.setfield(0, 0, c); c.setfield(1, 0, a); a.place(1, 1)",
        "ValueError"),
    "sub-grid used after its cell was set again": (
        "a, b = t.grid(1, 1), t.grid(1, 1); a.setfield(0, 0, b)\n"
        "a.setfield(0, 0, t.label('x')); b.setfield(0, 0, a)",
        "ValueError"),
    "sub-grid of a freed sub-grid": (
        "a, b, c = t.grid(1, 1), t.grid(1, 1), t.grid(1, 1); b.setfield(0, 0, c)\n"
        "a.setfield(0, 0, b); a.setfield(0, 0, t.label('x')); c.place(1, 1)",
        "ValueError"),
    "sub-grid set twice into its cell": (
        "a, b = t.grid(1, 1), t.grid(1, 1); a.setfield(0, 0, b); a.setfield(0, 0, b); a.place(1, 1)",
        "ValueError"),
    "one sub-grid in two cells": (
        "a, b = t.grid(2, 1), t.grid(1, 1); a.setfield(0, 0, b); a.setfield(1, 0, b)\n"
        "a.setfield(0, 0, t.label('x')); a.place(1, 1)",
        "ValueError"),
    "scale with full value -1": ("t.scale(10, -1).scaleSet(0)", "ValueError"),
    "scale with full value -2**31": ("t.scale(0, -2**31).scaleSet(5)", "ValueError"),
    "watch fd -1": (
        "f = t.form(); f.add(t.button('x')); f.settimer(50); f.watchfd(-1, t.FD_READ); f.run()",
        "ValueError"),
    "watch fd 1024": (
        "f = t.form(); f.add(t.button('x')); f.settimer(50); f.watchfd(1024, t.FD_READ); f.run()",
        "ValueError"),
    "suspend before init": ("t.suspend()", "RuntimeError"),
    "entry of width -1": ("t.entry(-1, 'x', 0, 0, 0, 0)", "ValueError"),
    "entry of width -2": ("t.entry(-2, 'x', 0, 0, 0, 0)", "ValueError"),
    "entry of width 2**31 - 1": ("t.entry(2**31 - 1, 'x', 0, 0, 0, 0)", "ValueError"),
    "textbox of width 2**31 - 1": ("t.textbox(2**31 - 1, 3, '')", "ValueError"),
    "textbox of height -1": ("t.textbox(3, -1, 'x')", "ValueError"),
    "textbox height set to 2**31 - 1": ("t.textbox(3, 3, 'x').textboxHeight(2**31 - 1)",
                                        "ValueError"),
    "listbox of height -1": ("t.listbox(-1)", "ValueError"),
    "listbox width set to -1": ("t.listbox(3).listboxSetWidth(-1)", "ValueError"),
    "checkboxtree of height 2**31 - 1": ("t.checkboxtree(2**31 - 1)", "ValueError"),
    "checkboxtree width set to 2**31 - 1": ("t.checkboxtree(3).checkboxtreeSetWidth(2**31 - 1)",
                                            "ValueError"),
    "scale of width -1": ("t.scale(-1, 10).scaleSet(5)", "ValueError"),
    "grid of 2**31 - 1 columns": ("t.grid(2**31 - 1, 2)", "ValueError"),
    "reflow to width 2**31 - 1": ("t.reflow('a', 2**31 - 1, 1, 0)", "ValueError"),
    "reflow with flex_up 10000": ("t.reflow('x' * 6000, 7, 6, 10000)", "ValueError"),
    "reflow with flex_down -1": ("t.reflow('x', 7, -1, 0)", "ValueError"),
}


@pytest.mark.parametrize("code, error", CRASHING_INPUTS.values(), ids=list(CRASHING_INPUTS))
def test_inputs_libnewt_cannot_take_are_refused(code, error):
    from testsupport.child import run_python
    child = run_python(f"""
        import _tessel as t
        try:
            {code.replace(chr(10), chr(10) + ' ' * 12)}
            result = None
        except Exception as e:
            result = type(e).__name__
    """, check=False)
    assert (child.returncode, child.result) == (0, error), child.stderr


def test_grid_trees():
    top, left, right = t.grid(2, 1), t.grid(1, 1), t.grid(1, 2)
    top.setfield(0, 0, left)
    top.setfield(1, 0, right)
    right.setfield(0, 1, t.grid(1, 1))          # grids nest to any depth
    right.setfield(0, 0, t.label("first"))
    right.setfield(0, 0, t.label("second"))     # a widget's cell can be set again
    top.place(1, 1)
    top.setfield(1, 0, t.label("instead"))      # libnewt frees right and its sub-grid
    top.place(1, 1)
    for call in (lambda: right.place(1, 1), lambda: right.setfield(0, 0, t.label("x")),
                 lambda: t.gridwrappedwindow(right, "gone"), lambda: top.setfield(1, 0, right)):
        with pytest.raises(ValueError, match="freed"):
            call()
    with pytest.raises(ValueError, match="already set"):
        top.setfield(1, 0, left)                # one cell owns a sub-grid


def test_grids_release_replaced_items():
    grid, label = t.grid(1, 1), t.label("first")
    grid.setfield(0, 0, label)
    held = sys.getrefcount(label)
    grid.setfield(0, 0, t.label("second"))
    assert sys.getrefcount(label) == held - 1


@pytest.mark.parametrize("fd", [0, 1023])
def test_watchfd_takes_every_selectable_descriptor(fd):
    t.form().watchfd(fd, t.FD_READ)


def test_setcurrent_needs_a_widget_of_the_form():
    # libnewt looks the component up in the form and reads past the end of
    # its table when it is not there.
    form, inside, outside = t.form(), t.button("in"), t.button("out")
    form.add(t.label("first"), inside)
    form.setcurrent(inside)
    with pytest.raises(ValueError, match="not in this form"):
        form.setcurrent(outside)
    with pytest.raises(ValueError, match="not in this form"):
        t.form().setcurrent(inside)

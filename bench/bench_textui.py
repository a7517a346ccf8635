"""A form of 1,000 widgets (labels, buttons, entries and check boxes in
turn) built and torn down with _tessel, against the same form built with
libnewt straight from C.

The binding does not destroy libnewt's form or components when their
Python objects go (libnewt owns components through their forms, and the
objects may be named by libnewt still), so its teardown releases Python
objects only; the C program is timed both with newtFormDestroy and
without it. Nothing is drawn, so no terminal is needed.
"""

import benchlib

WIDGETS = 1_000
ROUNDS = 30


def build(t, widgets):
    form = t.form()
    made = []
    for i in range(widgets):
        text = f"widget {i}"
        kind = i % 4
        if kind == 0:
            made.append(t.label(text))
        elif kind == 1:
            made.append(t.button(text))
        elif kind == 2:
            made.append(t.entry(20, text, 0, 0, 0, 0))
        else:
            made.append(t.checkbox(text, 0))
    form.add(*made)
    return form


def run(ctx):
    t = ctx.import_built("_tessel")
    ctx.heading(f"textui: build and tear down a form of {WIDGETS:,} widgets")
    ours = benchlib.best_ns(lambda: build(t, WIDGETS), ROUNDS)
    out = benchlib.run_program([ctx.program("bench_form_build"), str(WIDGETS), str(ROUNDS)])
    c_destroy, c_build = (int(x) for x in out.split())
    rows = [
        ["_tessel (Python)", f"{ours / 1e6:.2f} ms", f"{ours / WIDGETS:.0f} ns", "1.00x"],
        ["C, build + newtFormDestroy", f"{c_destroy / 1e6:.2f} ms", f"{c_destroy / WIDGETS:.0f} ns",
         f"{ours / c_destroy:.2f}x"],
        ["C, build only", f"{c_build / 1e6:.2f} ms", f"{c_build / WIDGETS:.0f} ns",
         f"{ours / c_build:.2f}x"],
    ]
    ctx.table(rows, ["contender", "per form", "per widget", "ours / contender"])
    ctx.note(f"ours / C with destroy: {ours / c_destroy:.2f}x (goal: within 1.5x)")

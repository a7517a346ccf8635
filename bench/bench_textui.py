"""A form of 1,000 widgets (labels, buttons, entries and check boxes in
turn) built and torn down with _tessel, against the same form built with
libnewt straight from C.

- ours: t.form(), the widgets, form.add(*widgets), then every Python
  object dropped.  The binding does not destroy libnewt's form or
  components when their Python objects go (libnewt owns components
  through their forms, and the objects may be named by libnewt still),
  so its teardown releases Python objects only;
- C, build only: newtForm, the components, newtFormAddComponent, and the
  form left as it is: the same work as ours, the goal's measure;
- C, build + destroy: the same and newtFormDestroy, which frees the
  components too, for scale.
Each contender runs in a fresh process of its own.  Nothing is drawn, so
no terminal is needed.
"""

import json
import os
import sys

import benchlib

WIDGETS = 1_000
ROUNDS = 30
GOAL_RATIO = 1.5
# What a profile of the Python side (callgrind, per widget) shows.
FLOOR = ("per widget, libnewt's own call (which measures the text through the C "
         "library's multibyte functions) is about 3,200 instructions and the binding's "
         "wrapper adds about 700; the caller's Python around it (the f-string, the "
         "branch, the list) costs more than both, and C's snprintf loop has none of it")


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


def child(build_dir):
    """Time ROUNDS forms in this fresh interpreter; print the fastest as
    JSON."""
    t = benchlib.import_built(build_dir, "_tessel")
    json.dump({"ns": benchlib.best_ns(lambda: build(t, WIDGETS), ROUNDS)}, sys.stdout)


def run(ctx):
    ctx.heading(f"textui: build and tear down a form of {WIDGETS:,} widgets")
    ours = json.loads(benchlib.run_program([benchlib.PYTHON, "-B", os.path.abspath(__file__),
                                            "--child", ctx.build_dir]))["ns"]
    out = benchlib.run_program([ctx.program("bench_form_build"), str(WIDGETS), str(ROUNDS)])
    c_destroy, c_build = (int(x) for x in out.split())
    rows = [
        ["_tessel (Python)", f"{ours / 1e6:.2f} ms", f"{ours / WIDGETS:.0f} ns", "1.00x"],
        ["C, build only (the same work)", f"{c_build / 1e6:.2f} ms",
         f"{c_build / WIDGETS:.0f} ns", f"{ours / c_build:.2f}x"],
        ["C, build + newtFormDestroy", f"{c_destroy / 1e6:.2f} ms",
         f"{c_destroy / WIDGETS:.0f} ns", f"{ours / c_destroy:.2f}x"],
    ]
    ctx.table(rows, ["contender", "per form", "per widget", "ours / contender"])
    ctx.note(f"fastest of {ROUNDS} rounds each")
    ctx.goal("form, ours / C build only", benchlib.within(ours / c_build, GOAL_RATIO),
             floor=FLOOR)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child(sys.argv[2])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

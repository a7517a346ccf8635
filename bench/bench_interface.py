"""orrery.interface with its native accelerator against its own pure-Python
path: providedBy(obj), implementedBy(cls), adapting with Interface(obj) and
registry.lookup1 hits.

Each side runs in its own child interpreter, the pure one with
ORRERY_INTERFACE_PURE=1, over the same declarations and objects.
"""

import collections
import json
import os
import subprocess
import sys

import benchlib

OBJECTS = 10_000
REPEATS = 7
GOAL_RATIO = 3.0
GOAL_LOOKUP1_NS = 50.0


def child(build_dir):
    """Time the operations with whichever implementation the package
    loaded; print the results as JSON."""
    orrery_interface = benchlib.import_built(build_dir, "orrery.interface")
    from orrery.interface import (
        AdapterRegistry, Interface, implementedBy, implementer, providedBy,
    )

    class IBase(Interface):
        pass

    class IThing(IBase):
        pass

    class IOther(Interface):
        pass

    class IView(Interface):
        pass

    @implementer(IThing)
    class Thing:
        pass

    @implementer(IOther)
    class Other(Thing):
        pass

    classes = [Thing, Other] * (OBJECTS // 2)
    obs = [cls() for cls in classes]
    specs = [providedBy(ob) for ob in obs]
    views = [IView] * OBJECTS
    registry = AdapterRegistry()
    registry.register([IBase], IView, "", lambda ob: ob)
    lookup1 = registry.lookup1
    assert all(lookup1(s, IView) is not None for s in specs)
    assert all(IBase(ob) is ob for ob in obs)

    def loop_providedBy():
        for ob in obs:
            providedBy(ob)

    def loop_implementedBy():
        for cls in classes:
            implementedBy(cls)

    def loop_adapt():
        for ob in obs:
            IBase(ob)

    def loop_lookup1():
        for spec in specs:
            lookup1(spec, IView)

    def loop_empty():
        for ob in obs:
            pass

    contenders = {
        "providedBy(obj)": loop_providedBy,
        "implementedBy(cls)": loop_implementedBy,
        "Interface(obj)": loop_adapt,
        "registry.lookup1 hit": loop_lookup1,
        "registry.lookup1 hit, deque(map(...))":
            lambda: collections.deque(map(lookup1, specs, views), maxlen=0),
        "(reference: for ob in obs: pass)": loop_empty,
    }
    best = benchlib.best_ns_interleaved(list(contenders.values()), REPEATS)
    json.dump({"native": orrery_interface.NATIVE,
               "ns": {name: ns / OBJECTS for name, ns in zip(contenders, best)}}, sys.stdout)


def run_child(build_dir, pure):
    env = dict(os.environ, ORRERY_INTERFACE_PURE="1" if pure else "")
    done = subprocess.run([benchlib.PYTHON, "-B", os.path.abspath(__file__), "--child", build_dir],
                          env=env, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"benchmark child failed:\n{done.stderr}")
    result = json.loads(done.stdout)
    if result["native"] == pure:
        sys.exit(f"benchmark child ran the {'native' if result['native'] else 'pure'} path")
    return result["ns"]


def run(ctx):
    native = run_child(ctx.build_dir, pure=False)
    pure = run_child(ctx.build_dir, pure=True)
    ctx.heading("orrery.interface: native accelerator vs pure Python")
    ctx.note(f"{OBJECTS:,} objects of two declared classes, best of {REPEATS} rounds, "
             "for-loop in Python unless said")
    rows = []
    for name in native:
        ratio = pure[name] / native[name]
        rows.append([name, f"{native[name]:.1f}", f"{pure[name]:.1f}", f"{ratio:.1f}x"])
    ctx.table(rows, ["operation", "native ns", "pure ns", "speed-up"])
    for name in native:
        if not name.startswith("("):
            ctx.goal(f"{name}, pure / native", benchlib.at_least(pure[name] / native[name],
                                                                GOAL_RATIO))
    lookup1_ns = native["registry.lookup1 hit"] - native["(reference: for ob in obs: pass)"]
    ctx.note(f"registry.lookup1 hit in a C-driven map: "
             f"{native['registry.lookup1 hit, deque(map(...))']:.1f} ns")
    ctx.goal("registry.lookup1 hit, loop overhead taken off",
             (f"{lookup1_ns:.1f} ns", f"under {GOAL_LOOKUP1_NS:.0f} ns",
              lookup1_ns < GOAL_LOOKUP1_NS))


if __name__ == "__main__" and len(sys.argv) == 3 and sys.argv[1] == "--child":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    child(sys.argv[2])

"""Applications on asyncio: our dbus.bus, dbus.service and
dbus.mainloop.asyncio against the same programs written with dbus-fast and
with jeepney's asyncio API, on a private dbus-daemon.

Measured, each contender in fresh processes (bench/dbus/asyncio_roles.py):

- GetId on the bus itself, CALLS awaited calls in a row; the floor is the
  blocking C loop of the connection benchmark (bench_dbus_call);
- a method call Add(ii) -> i to a service written with the same library,
  CALLS awaited round trips in a row;
- signals delivered to a subscriber: SIGNALS Tick signals emitted by one
  of our blocking connections while the contender's subscriber does not
  read, then the time its event loop takes to deliver them all to its
  handler.

Rounds are interleaved and the best of ROUNDS kept.
"""

import os
import subprocess
import sys

import benchlib

CALLS = int(os.environ.get("QUILLON_BENCH_CALLS", 20_000))
SIGNALS = 50_000
ROUNDS = int(os.environ.get("QUILLON_BENCH_ROUNDS", 3))
PEERS = ["dbus_fast", "jeepney"]
_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if _REPO not in sys.path:
    sys.path.append(_REPO)
ROLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dbus", "asyncio_roles.py")


class Processes:
    def __init__(self, env):
        self.env = env
        self.running = []

    def start(self, *args):
        proc = subprocess.Popen([benchlib.PYTHON, ROLES, *map(str, args)], env=self.env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.running.append(proc)
        line = proc.stdout.readline().strip()
        if line != "ready":
            self.stop()
            sys.exit(f"{' '.join(map(str, args))} did not start")
        return proc

    def stop(self):
        for proc in self.running:
            proc.stdin.close()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            proc.stdout.close()
        self.running = []


def run_role(env, *args):
    """(wall, CPU) ns of a client role."""
    out = benchlib.run_program([benchlib.PYTHON, ROLES, *map(str, args)], env=env).split()
    return int(out[0]), int(out[1])


def round_trips(env, address, impl, target):
    """(wall, client CPU) ns for CALLS awaited calls of impl's client to
    target ("bus" or impl's own service)."""
    if target == "bus":
        return run_role(env, impl, "client", address, "bus", CALLS)
    procs = Processes(env)
    name = f"com.example.Bench.{impl}"
    try:
        procs.start(impl, "service", address, name)
        return run_role(env, impl, "client", address, name, CALLS)
    finally:
        procs.stop()


def signal_rate(env, address, impl):
    procs = Processes(env)
    try:
        sub = procs.start(impl, "subscriber", address, SIGNALS)
        run_role_plain(env, "ours", "emitter", address, SIGNALS)
        sub.stdin.write("go\n")
        sub.stdin.flush()
        ns = int(sub.stdout.readline())
    finally:
        procs.stop()
    return SIGNALS / (ns / 1e9)


def run_role_plain(env, *args):
    benchlib.run_program([benchlib.PYTHON, ROLES, *map(str, args)], env=env)


def faster(ctx, what, ratio):
    """A goal of being faster than every peer: ratio above 1 means ours is."""
    ctx.goal(what, (f"{ratio:.2f}x", "above 1x", ratio > 1))


def run(ctx):
    from testsupport.dbusdaemon import BusDaemon

    ctx.import_built("dbus.mainloop.asyncio")
    env = dict(os.environ, QUILLON_IMPORT_ROOT=os.path.join(ctx.build_dir, "python"))
    program = ctx.program("bench_dbus_call")
    impls = ["ours"] + PEERS
    with BusDaemon(directory=ctx.tmpdir("bus")) as bus:
        address = bus.address
        best = {}
        for _ in range(ROUNDS):
            c_ns = int(benchlib.run_program([program, address, str(CALLS)]))
            best["C"] = min(best.get("C", c_ns), c_ns)
            for impl in impls:
                for target in ("bus", "service"):
                    ns, cpu = round_trips(env, address, impl, target)
                    key = (impl, target)
                    best[key] = min(best.get(key, ns), ns)
                    best[key, "cpu"] = min(best.get((key, "cpu"), cpu), cpu)
                rate = signal_rate(env, address, impl)
                best[impl, "signals"] = max(best.get((impl, "signals"), rate), rate)

    us = lambda ns: ns / CALLS / 1000  # noqa: E731
    c_us = us(best["C"])
    ctx.heading(f"dbus on asyncio: {CALLS:,} awaited round trips, {SIGNALS:,} signals, "
                f"best of {ROUNDS}")
    rows = [["C on libdbus, blocking (floor)", f"{c_us:.1f}", "1.00x", "", "", "", "", ""]]
    for impl in impls:
        bus_us, svc_us = us(best[impl, "bus"]), us(best[impl, "service"])
        ours_bus, ours_svc = us(best["ours", "bus"]), us(best["ours", "service"])
        rows.append([impl if impl != "ours" else "ours (dbus.bus, dbus.service)",
                     f"{bus_us:.1f}", f"{bus_us / c_us:.2f}x",
                     "" if impl == "ours" else f"{bus_us / ours_bus:.2f}x",
                     f"{us(best[(impl, 'bus'), 'cpu']):.1f}",
                     f"{svc_us:.1f}",
                     "" if impl == "ours" else f"{svc_us / ours_svc:.2f}x",
                     f"{us(best[(impl, 'service'), 'cpu']):.1f}"])
    ctx.table(rows, ["contender", "GetId us", "/ C", "peer / ours", "CPU us", "service us",
                     "peer / ours", "CPU us"])
    ctx.note("(CPU: user and system time of the client process alone, per call)")
    rows = [[impl, f"{best[impl, 'signals']:,.0f}",
             "" if impl == "ours" else f"{best['ours', 'signals'] / best[impl, 'signals']:.2f}x"]
            for impl in impls]
    ctx.table(rows, ["subscriber", "signals/s", "ours / peer"])

    ours_bus = best["ours", "bus"]
    faster(ctx, "GetId, fastest peer / ours", min(best[p, "bus"] for p in PEERS) / ours_bus)
    faster(ctx, "service round trip, fastest peer / ours",
           min(best[p, "service"] for p in PEERS) / best["ours", "service"])
    ctx.goal("GetId, ours / the blocking C loop", benchlib.within(ours_bus / best["C"], 1.5))
    faster(ctx, "signals per second, ours / fastest peer",
           best["ours", "signals"] / max(best[p, "signals"] for p in PEERS))

if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

"""PAM transactions: start + authenticate + end on a pam_permit stack from
Python, against the same cycle in a C program and, for scale, against
running pamtester once per transaction.

Each transaction loads the stack's modules, and what that costs depends
on which shared libraries the process already holds; so every contender
runs in a fresh process of its own, started anew each round:
- C (bench_pam_cycle): pam_start, pam_authenticate, pam_end in a loop;
- ours: PAM.pam(), start, authenticate, then the object dropped (which
  ends the transaction); again with one object whose start ends the
  previous transaction; again with a Python conversation callback;
- pamtester: one whole program run per transaction.
The service file names all four management groups with pam_permit.so.
libpam reads /etc/pam.d/other at every pam_start all the same and loads
the modules it names (for the machine's default stack: pam_unix with
libcrypt, libselinux and libpcre2-8, pam_cap with libcap, pam_systemd),
so the measured stack is the service file alone: each contender runs in
a private mount namespace in which /etc/pam.d holds nothing else. The
same contenders are then timed with the machine's /etc/pam.d (the
service file written there under a unique name, root only, and removed
afterwards), where that fallback file's modules come and go in every
transaction.
"""

import gc
import os
import sys
import time

if __name__ != "__main__":
    # The benchmark itself; a child (run as a script) keeps to built-in
    # modules.
    import statistics
    import subprocess
    import uuid

    import benchlib

CYCLES = 2000
# Rounds of fresh processes; within each process the fastest of
# INNER_ROUNDS loops of CYCLES transactions counts, in C as in Python.
ROUNDS = 7
INNER_ROUNDS = 3
# With the machine's fallback file every transaction loads and unloads
# its modules too, some ten times the work: fewer of them.
MACHINE_CYCLES = 300
MACHINE_ROUNDS = 5
MACHINE_INNER_ROUNDS = 2
PAMTESTER_CALLS = 200
USER = "nobody"
STACK = "".join(f"{group} required pam_permit.so\n"
                for group in ("auth", "account", "password", "session"))
GOAL_RATIO = 1.1
MODES = ("fresh", "reused", "callback")
# What a profile of one transaction shows that ours does beyond C's.
FLOOR = ("of the instructions ours adds to a transaction, most are the dynamic loader's: "
         "dlopen and dlclose of pam_permit.so compare its needed libraries' names with "
         "every object the process holds, and an interpreter holds more")


def python_cycles(PAM, service, count, callback=None):
    for _ in range(count):
        obj = PAM.pam()
        obj.start(service, USER, callback)
        obj.authenticate()
        del obj


def python_reused(PAM, service, count):
    # One object for every transaction: start ends the previous one.
    obj = PAM.pam()
    for _ in range(count):
        obj.start(service, USER)
        obj.authenticate()
    del obj


def converse(pam, messages, data):
    return [("", 0) for _ in messages]


def child(build_dir, service, mode, cycles, rounds):
    """Time rounds loops of cycles transactions in this fresh interpreter;
    print the fastest loop's ns per transaction.  It imports nothing but
    PAM and built-in modules: every shared object a process holds makes
    each dlopen of a stack module dearer, and the C program holds none
    beyond libpam's."""
    import_root = os.path.join(build_dir, "python")
    sys.path.insert(0, import_root)
    import PAM
    if os.path.dirname(os.path.realpath(PAM.__file__)) != os.path.realpath(import_root):
        sys.exit(f"PAM was imported from {PAM.__file__}, not from {import_root}")
    loop = {
        "fresh": lambda: python_cycles(PAM, service, cycles),
        "reused": lambda: python_reused(PAM, service, cycles),
        "callback": lambda: python_cycles(PAM, service, cycles, converse),
    }[mode]
    gc.disable()
    best = None
    for _ in range(rounds):
        start = time.perf_counter_ns()
        loop()
        elapsed = time.perf_counter_ns() - start
        best = elapsed if best is None or elapsed < best else best
    print(f"ns_per_cycle {best / cycles:.1f}")


def child_argv(ctx, service, mode, cycles, rounds):
    return [benchlib.PYTHON, "-B", os.path.abspath(__file__), "--child", ctx.build_dir,
            service, mode, str(cycles), str(rounds)]


def isolated(pam_dir):
    """The command prefix that runs a program in a private mount namespace
    in which pam_dir stands in for /etc/pam.d."""
    return ["unshare", "--mount", "--propagation", "private", "sh", "-c",
            'mount --bind "$0" /etc/pam.d && exec "$@"', pam_dir]


class Stack:
    """Runs the contenders on one service, each command behind prefix."""

    def __init__(self, ctx, service, prefix):
        self.ctx, self.service, self.prefix = ctx, service, prefix
        self.program = ctx.program("bench_pam_cycle")

    def c_argv(self, cycles, rounds):
        return [self.program, self.service, USER, str(cycles), str(rounds)]

    def py_argv(self, mode, cycles, rounds):
        return child_argv(self.ctx, self.service, mode, cycles, rounds)

    def c_run(self, cycles, rounds):
        out = benchlib.run_program(self.prefix + self.c_argv(cycles, rounds))
        return float(out.split()[1])

    def py_run(self, mode, cycles, rounds):
        out = benchlib.run_program(self.prefix + self.py_argv(mode, cycles, rounds))
        return float(out.split()[1])

    def pamtester(self, count):
        """ns per pamtester run, count runs in one shell."""
        loop = [*self.prefix, "sh", "-c", 'for i in $(seq "$0"); do pamtester "$1" "$2" '
                'authenticate </dev/null >/dev/null 2>&1 || exit 1; done',
                str(count), self.service, USER]
        return benchlib.best_ns(lambda: subprocess.run(loop, check=True), 2) / count

    def measure(self, cycles, rounds, inner_rounds):
        """ns per transaction of every contender, each round a fresh process
        of each in turn, so that a slow spell of the machine hits them all
        alike: {contender: [ns of each round]}."""
        # Warm the page cache and the dynamic loader's files alike for all.
        self.c_run(50, 1)
        self.py_run("fresh", 50, 1)
        times = {name: [] for name in ("C",) + MODES}
        for _ in range(rounds):
            times["C"].append(self.c_run(cycles, inner_rounds))
            for mode in MODES:
                times[mode].append(self.py_run(mode, cycles, inner_rounds))
        return times


def report(ctx, times, pamtester):
    best = {name: min(ns) for name, ns in times.items()}
    c_ns = best["C"]
    rows = [
        ["C: pam_start + pam_authenticate + pam_end", f"{c_ns / 1000:.1f}", "1.00x"],
        ["PAM.pam(), start, authenticate, del", f"{best['fresh'] / 1000:.1f}",
         f"{best['fresh'] / c_ns:.2f}x"],
        ["one PAM.pam(), start again each time", f"{best['reused'] / 1000:.1f}",
         f"{best['reused'] / c_ns:.2f}x"],
        ["PAM.pam(), start with a Python callback", f"{best['callback'] / 1000:.1f}",
         f"{best['callback'] / c_ns:.2f}x"],
    ]
    if pamtester is not None:
        rows.append([f"pamtester per transaction ({PAMTESTER_CALLS} runs)",
                     f"{pamtester / 1000:.1f}", f"{pamtester / c_ns:.2f}x"])
    ctx.table(rows, ["contender", "us/transaction", "vs C"])
    # Ours against C round by round: the two ran back to back.
    paired = statistics.median(f / c for f, c in zip(times["fresh"], times["C"]))
    ctx.note(f"ours / C, median of the rounds' ratios: {paired:.2f}x")
    return best["fresh"] / c_ns


def run(ctx):
    ctx.heading("PAM transactions")
    if os.geteuid() != 0:
        ctx.note("skipped: a private /etc/pam.d and a service file in /etc/pam.d need root")
        return
    have_pamtester = subprocess.run(["sh", "-c", "command -v pamtester"],
                                    capture_output=True).returncode == 0
    service = f"bench-pam-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    ctx.note(f"stack: {', '.join(STACK.splitlines())}; user {USER}")

    pam_dir = ctx.tmpdir("pam.d")
    with open(os.path.join(pam_dir, service), "w", encoding="ascii") as f:
        f.write(STACK)
    prefix = isolated(pam_dir)
    if subprocess.run(prefix + ["true"], capture_output=True).returncode != 0:
        ctx.note("no private mount namespace here (unshare failed): the service file "
                 "alone is not measured")
    else:
        ctx.heading("PAM transactions: the service file alone (private /etc/pam.d)")
        stack = Stack(ctx, service, prefix)
        times = stack.measure(CYCLES, ROUNDS, INNER_ROUNDS)
        pamtester = stack.pamtester(PAMTESTER_CALLS) if have_pamtester else None
        ctx.note(f"{ROUNDS} rounds, each contender a fresh process each round, fastest of "
                 f"{INNER_ROUNDS} loops of {CYCLES:,} transactions in it; the fastest "
                 "round counts")
        ratio = report(ctx, times, pamtester)
        # Instructions per transaction, each contender in its own process:
        # a run of 200 transactions less one of 100.
        c_count = benchlib.instructions_per_item(lambda n: stack.c_argv(n, 1), 100, 200,
                                                 prefix=prefix)
        if c_count is not None:
            ours_count = benchlib.instructions_per_item(
                lambda n: stack.py_argv("fresh", n, 1), 100, 200, prefix=prefix)
            ctx.note(f"instructions per transaction (callgrind): C {c_count:,.0f}, "
                     f"ours {ours_count:,.0f} ({ours_count / c_count:.2f}x)")
        ctx.goal("transaction, ours / C (fastest rounds)", benchlib.within(ratio, GOAL_RATIO),
                 floor=FLOOR)

    ctx.heading("PAM transactions: with the machine's /etc/pam.d/other loaded as well")
    path = os.path.join("/etc/pam.d", service)
    with open(path, "w", encoding="ascii") as f:
        f.write(STACK)
    try:
        times = Stack(ctx, service, []).measure(MACHINE_CYCLES, MACHINE_ROUNDS,
                                                MACHINE_INNER_ROUNDS)
    finally:
        os.unlink(path)
    ctx.note(f"{MACHINE_ROUNDS} rounds of fresh processes, fastest of {MACHINE_INNER_ROUNDS} "
             f"loops of {MACHINE_CYCLES:,} transactions in each")
    report(ctx, times, None)


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "--child" and sys.argv[4] in MODES:
        child(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit("run the benchmarks with: /usr/bin/python3 bench/run.py --build-dir BUILD_DIR")

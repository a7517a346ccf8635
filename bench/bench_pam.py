"""PAM transactions: start + authenticate + end on a pam_permit stack from
Python, against the same cycle in a C program and, for scale, against
running pamtester once per transaction.

The service file goes to /etc/pam.d under a unique name (root only) and is
removed afterwards.
"""

import os
import subprocess
import sys
import uuid

import benchlib

CYCLES = 2000
ROUNDS = 5
PAMTESTER_CALLS = 200
USER = "nobody"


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


def pamtester_calls(service, count):
    for _ in range(count):
        subprocess.run(["pamtester", service, USER, "authenticate"], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def converse(pam, messages, data):
    return [("", 0) for _ in messages]


def run(ctx):
    ctx.heading("PAM transactions")
    if os.geteuid() != 0:
        ctx.note("skipped: writing a service file to /etc/pam.d needs root")
        return
    PAM = ctx.import_built("PAM")
    program = ctx.program("bench_pam_cycle")
    service = f"bench-pam-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    path = os.path.join("/etc/pam.d", service)
    with open(path, "w", encoding="ascii") as f:
        f.write("auth required pam_permit.so\n")
    try:
        # Warm the page cache and the dynamic loader's files alike for all.
        python_cycles(PAM, service, 50)
        # Rounds of each contender in turn, so that a slow spell of the
        # machine hits them all alike; the fastest round of each counts.
        c_ns = fresh = reused = with_callback = None
        for _ in range(ROUNDS):
            out = benchlib.run_program([program, service, USER, str(CYCLES), "1"])
            c_ns = min(filter(None, [c_ns, float(out.split()[1])]))
            f, r, w = (ns / CYCLES for ns in benchlib.best_ns_interleaved([
                lambda: python_cycles(PAM, service, CYCLES),
                lambda: python_reused(PAM, service, CYCLES),
                lambda: python_cycles(PAM, service, CYCLES, converse),
            ], 1))
            fresh = min(filter(None, [fresh, f]))
            reused = min(filter(None, [reused, r]))
            with_callback = min(filter(None, [with_callback, w]))
        have_pamtester = subprocess.run(["sh", "-c", "command -v pamtester"],
                                        capture_output=True).returncode == 0
        pamtester = None
        if have_pamtester:
            pamtester = benchlib.best_ns(lambda: pamtester_calls(service, PAMTESTER_CALLS),
                                         2) / PAMTESTER_CALLS
    finally:
        os.unlink(path)

    ctx.note(f"stack: auth required pam_permit.so; user {USER}; {CYCLES:,} transactions a "
             f"round, fastest of {ROUNDS} rounds")
    rows = [
        ["C: pam_start + pam_authenticate + pam_end", f"{c_ns / 1000:.1f}", "1.00x"],
        ["PAM.pam(), start, authenticate, del", f"{fresh / 1000:.1f}", f"{fresh / c_ns:.2f}x"],
        ["one PAM.pam(), start again each time", f"{reused / 1000:.1f}",
         f"{reused / c_ns:.2f}x"],
        ["PAM.pam(), start with a Python callback", f"{with_callback / 1000:.1f}",
         f"{with_callback / c_ns:.2f}x"],
    ]
    if pamtester is not None:
        rows.append([f"pamtester per transaction ({PAMTESTER_CALLS} runs)",
                     f"{pamtester / 1000:.1f}", f"{pamtester / c_ns:.2f}x"])
    ctx.table(rows, ["contender", "us/transaction", "vs C"])
    ctx.note(f"goal: ours within 1.1x of C; measured {fresh / c_ns:.2f}x")


if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

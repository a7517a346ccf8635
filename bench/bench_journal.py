"""Reading every field of every entry of a 200,000-entry journal through
_reader._Reader, against journalctl writing the export format to /dev/null
and against parsing journalctl's JSON output in Python.

The journal is written from generated export text by systemd-journal-remote
(which rotates at its size limit, so the entries may span a few files; every
contender reads the same files).
"""

import glob
import json
import os
import random
import subprocess
import sys
import time

import benchlib

ENTRIES = 200_000
SEED = 20240601
REPEATS = 3
JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
JOURNALCTL = "/usr/bin/journalctl"
UNITS = ["ssh.service", "cron.service", "nginx.service", "systemd-logind.service",
         "dbus.service", "user@1000.service"]


def write_export(path, count, seed):
    """Entries shaped like a service's log lines: the usual trusted fields,
    a unit, a code location and a distinct message each."""
    rng = random.Random(seed)
    with open(path, "w", encoding="utf-8") as f:
        for i in range(count):
            unit = rng.choice(UNITS)
            name = unit.split(".")[0].split("@")[0]
            pid = rng.randint(100, 60000)
            f.write(
                f"__REALTIME_TIMESTAMP={1_700_000_000_000_000 + i * 1000}\n"
                f"__MONOTONIC_TIMESTAMP={1_000_000 + i * 1000}\n"
                "_BOOT_ID=0123456789abcdef0123456789abcdef\n"
                "_MACHINE_ID=fedcba9876543210fedcba9876543210\n"
                "_HOSTNAME=benchhost\n_TRANSPORT=journal\n"
                f"PRIORITY={rng.randint(0, 7)}\nSYSLOG_IDENTIFIER={name}\n"
                f"_PID={pid}\n_UID=0\n_GID=0\n_COMM={name}\n_EXE=/usr/sbin/{name}\n"
                f"_CMDLINE=/usr/sbin/{name} -D --flag={pid}\n_SYSTEMD_UNIT={unit}\n"
                f"CODE_FILE=src/{name}.c\nCODE_LINE={rng.randint(1, 3000)}\n"
                f"MESSAGE=request {i} from 10.0.{rng.randint(0, 255)}.{rng.randint(0, 255)} "
                f"handled in {rng.randint(1, 900)} ms status={rng.choice([200, 301, 404, 500])}\n"
                "\n")


def read_fields(reader_type, files):
    n = 0
    with reader_type(0, files=files) as r:
        while r._next():
            r._get_all()
            n += 1
    return n


def read_like_export(reader_type, files):
    # What the export format holds besides the fields: cursor and both
    # timestamps.
    n = 0
    with reader_type(0, files=files) as r:
        while r._next():
            r._get_all()
            r._get_cursor()
            r._get_realtime()
            r._get_monotonic()
            n += 1
    return n


def journalctl_args(files):
    args = [JOURNALCTL, "--no-pager"]
    for f in files:
        args += ["--file", f]
    return args


def journalctl_export(files):
    subprocess.run(journalctl_args(files) + ["-o", "export"], stdout=subprocess.DEVNULL,
                   check=True)


def journalctl_json(files):
    n = 0
    with subprocess.Popen(journalctl_args(files) + ["-o", "json"], stdout=subprocess.PIPE) as p:
        for line in p.stdout:
            json.loads(line)
            n += 1
    if p.returncode != 0:
        sys.exit("journalctl -o json failed")
    return n


def timed(func):
    start = time.perf_counter_ns()
    result = func()
    return time.perf_counter_ns() - start, result


def run(ctx):
    _reader = ctx.import_built("_reader")
    tmp = ctx.tmpdir("journal")
    export = os.path.join(tmp, "bench.export")
    write_export(export, ENTRIES, SEED)
    subprocess.run([JOURNAL_REMOTE, "-o", os.path.join(tmp, "bench.journal"), export],
                   check=True, capture_output=True)
    os.unlink(export)
    files = sorted(glob.glob(os.path.join(tmp, "*.journal")))
    size = sum(os.path.getsize(f) for f in files)

    ctx.heading("journal reading")
    ctx.note(f"{ENTRIES:,} entries of 16 fields (random.Random({SEED})) in {len(files)} "
             f"journal file(s), {size / 2**20:.0f} MiB, written by systemd-journal-remote")

    contenders = [
        ("_Reader: while r._next(): r._get_all()", lambda: read_fields(_reader._Reader, files)),
        ("_Reader: _get_all + _get_cursor + _get_realtime + _get_monotonic",
         lambda: read_like_export(_reader._Reader, files)),
        ("journalctl -o export > /dev/null", lambda: journalctl_export(files)),
        ("journalctl -o json | json.loads per line", lambda: journalctl_json(files)),
    ]
    # Warm the page cache, and check that everyone sees every entry.
    counts = [read_fields(_reader._Reader, files), journalctl_json(files)]
    if counts != [ENTRIES, ENTRIES]:
        sys.exit(f"entry counts differ: _Reader {counts[0]}, journalctl {counts[1]}")

    best = [None] * len(contenders)
    for _ in range(REPEATS):
        for i, (_, func) in enumerate(contenders):
            ns, _ = timed(func)
            if best[i] is None or ns < best[i]:
                best[i] = ns
    rate = [ENTRIES / (ns / 1e9) for ns in best]
    ctx.table([[name, f"{ns / 1e6:.0f}", f"{r:,.0f}"]
               for (name, _), ns, r in zip(contenders, best, rate)],
              ["contender", "ms", "entries/s"])
    ctx.note(f"fastest of {REPEATS} interleaved runs; journalctl timed as a whole process")

    ctx.note("ratios (throughput):")
    ctx.table([
        ["_Reader fields / journalctl export", f"{rate[0] / rate[2]:.2f}x"],
        ["_Reader export-like / journalctl export", f"{rate[1] / rate[2]:.2f}x"],
        ["_Reader fields / JSON route", f"{rate[0] / rate[3]:.1f}x"],
        ["_Reader export-like / JSON route", f"{rate[1] / rate[3]:.1f}x"],
    ], ["", "ratio"])
    ctx.goal("_Reader fields / journalctl export (throughput)",
             benchlib.at_least(rate[0] / rate[2], 0.8))
    ctx.goal("_Reader fields / JSON route (throughput)", benchlib.at_least(rate[0] / rate[3], 3))


if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

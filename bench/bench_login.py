"""Calls per second of id128.get_boot() and login.sessions(), against reading
the same files in pure Python.

The peers: the boot id read from /proc/sys/kernel/random/boot_id into a
uuid.UUID on every call; the sessions listed from /run/systemd/sessions
with the same filter the library applies (no hidden or backup names,
regular files only), and a bare os.listdir() as the floor of any listing.

The session directories are planted in a child process inside a private
mount namespace (an empty tmpfs over /run), so the machine's own login
state is neither needed nor touched.
"""

import json
import os
import subprocess
import textwrap

import benchlib

ROUNDS = 5
CALLS = 10_000
SESSION_COUNTS = [5, 100]

CHILD = """
import gc, json, os, sys, time, uuid
sys.path.insert(0, IMPORT_ROOT)
import id128, login
for m in (id128, login):
    if not os.path.realpath(m.__file__).startswith(os.path.realpath(IMPORT_ROOT) + os.sep):
        sys.exit(f"{m.__name__} was imported from {m.__file__}")

BOOT_ID = "/proc/sys/kernel/random/boot_id"
SESSIONS = "/run/systemd/sessions"

def py_boot():
    with open(BOOT_ID) as f:
        return uuid.UUID(f.read().strip())

def py_sessions():
    return [e.name for e in os.scandir(SESSIONS)
            if not e.name.startswith(".") and not e.name.endswith("~") and e.is_file()]

def py_listdir():
    return os.listdir(SESSIONS)

def plant(count):
    os.makedirs(SESSIONS, exist_ok=True)
    for name in os.listdir(SESSIONS):
        os.unlink(os.path.join(SESSIONS, name))
    for i in range(count):
        with open(os.path.join(SESSIONS, f".#{i + 1}"), "w") as f:
            f.write("STATE=active\\n")
        os.rename(os.path.join(SESSIONS, f".#{i + 1}"), os.path.join(SESSIONS, str(i + 1)))

def loop(func):
    def run():
        for _ in range(CALLS):
            func()
    return run

def best(funcs):
    # Rounds of one loop of each contender, so that a slow spell of the
    # machine hits them all alike; the fastest loop of each counts.
    out = [None] * len(funcs)
    gc.disable()
    for _ in range(ROUNDS):
        for i, f in enumerate(funcs):
            t = time.perf_counter_ns()
            f()
            t = time.perf_counter_ns() - t
            out[i] = t if out[i] is None else min(out[i], t)
    gc.enable()
    return [CALLS * 1e9 / ns for ns in out]

assert id128.get_boot() == py_boot()
result = {"boot": best([loop(id128.get_boot), loop(py_boot)])}
for count in SESSION_COUNTS:
    plant(count)
    assert sorted(login.sessions()) == sorted(py_sessions()) == sorted(py_listdir())
    result[str(count)] = best([loop(login.sessions), loop(py_sessions), loop(py_listdir)])
print(json.dumps(result))
"""


def run(ctx):
    import_root = os.path.join(ctx.build_dir, "python")
    ctx.import_built("login")
    ctx.import_built("id128")
    source = (f"IMPORT_ROOT = {import_root!r}\nROUNDS = {ROUNDS}\nCALLS = {CALLS}\n"
              f"SESSION_COUNTS = {SESSION_COUNTS!r}\n" + textwrap.dedent(CHILD))
    done = subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "sh", "-c",
         'mount -t tmpfs none /run && exec "$0" -c "$1"', benchlib.PYTHON, source],
        capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if done.returncode != 0:
        raise SystemExit(f"login benchmark child failed:\n{done.stderr}")
    rates = json.loads(done.stdout)

    ctx.heading("login and id128: calls per second")
    ctx.note(f"fastest loop of {CALLS:,} calls in {ROUNDS} interleaved rounds; "
             "sessions planted on a tmpfs in a private mount namespace")
    ours, peer = rates["boot"]
    rows = [["id128.get_boot()", f"{ours:,.0f}", "-"],
            ["  pure Python: read boot_id, uuid.UUID()", f"{peer:,.0f}", f"{ours / peer:.2f}x"]]
    for count in SESSION_COUNTS:
        ours, filtered, bare = rates[str(count)]
        rows += [[f"login.sessions(), {count} sessions", f"{ours:,.0f}", "-"],
                 ["  pure Python: scandir with the same filter", f"{filtered:,.0f}",
                  f"{ours / filtered:.2f}x"],
                 ["  pure Python: bare os.listdir()", f"{bare:,.0f}", f"{ours / bare:.2f}x"]]
    ctx.table(rows, ["call", "calls/s", "ours faster by"])

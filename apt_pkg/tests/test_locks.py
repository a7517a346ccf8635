"""The package-system lock and file locks: two separately started
processes contending for one lock, nesting, release order, and release
when the holder dies.  The system lock lives in the world's dpkg admin
directory, never the machine's."""

import re
import signal
import subprocess

import pytest

from testsupport.aptworld import tool_env
from testsupport.child import run_python, start_python

# A holder: takes a lock with the statement take, answers "held", then
# forks on "fork" (the child tells whether it counts as locked) and ends
# on "quit".
HOLDER = """
    import os, sys
    import apt_pkg
    apt_pkg.init()
    {take}
    print("held", flush=True)
    for line in sys.stdin:
        if line.strip() == "fork":
            pid = os.fork()
            if pid == 0:
                print("child", apt_pkg.pkgsystem_is_locked(), flush=True)
                os._exit(0)
            os.waitpid(pid, 0)
        elif line.strip() == "quit":
            break
"""


class Holder:
    def __init__(self, take, env):
        self.proc = start_python(HOLDER.format(take=take), env=env)
        assert self.proc.stdout.readline().strip() == "held", self.proc.stderr.read()

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        return self.proc.stdout.readline().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.flush()
        self.proc.communicate(timeout=60)


@pytest.fixture
def holder(child):
    made = []

    def start(take, env=None):
        h = Holder(take, env=env or child.keywords["env"])
        made.append(h)
        return h
    yield start
    for h in made:
        if h.proc.poll() is None:
            h.proc.kill()
        h.proc.communicate(timeout=60)


def test_second_process_fails_with_the_library_message(holder, child, apt_world):
    h = holder("apt_pkg.pkgsystem_lock(); apt_pkg.pkgsystem_lock()")
    r = child("""
        import apt_pkg
        apt_pkg.init()
        try:
            apt_pkg.pkgsystem_lock()
        except apt_pkg.Error as e:
            result = [str(e), apt_pkg.pkgsystem_is_locked()]
    """)
    message, locked = r.result
    assert locked is False
    lock = apt_world.root / "var/lib/dpkg/lock-frontend"
    assert message.startswith(f"E:Could not get lock {lock}. It is held by process "
                              f"{h.proc.pid} (python3)")
    # The package tools report the same.
    done = subprocess.run(["apt-get", "check"], env=tool_env(**apt_world.env, LC_ALL="C.UTF-8"),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    tool_errors = [line[3:] for line in done.stderr.splitlines() if line.startswith("E: ")]
    assert re.split(", [EW]:", message[2:])[0] == tool_errors[0]
    # A fork of the holder inherits its count of two.
    assert h.ask("fork") == "child True"
    h.close()


def test_lock_is_released_when_the_holder_dies(holder, child, apt_world):
    h = holder("apt_pkg.pkgsystem_lock()")
    h.proc.send_signal(signal.SIGKILL)
    h.proc.wait(timeout=60)
    r = child("""
        import apt_pkg
        apt_pkg.init()
        with apt_pkg.SystemLock() as lock:
            inside = apt_pkg.pkgsystem_is_locked()
            with lock:
                pass
            still = apt_pkg.pkgsystem_is_locked()
        result = [inside, still, apt_pkg.pkgsystem_is_locked()]
    """)
    assert r.result == [True, True, False]


def test_inner_lock_is_released_and_taken_again(child):
    r = child("""
        import apt_pkg
        apt_pkg.init()
        steps = [apt_pkg.pkgsystem_lock(), apt_pkg.pkgsystem_unlock_inner(),
                 apt_pkg.pkgsystem_is_locked(), apt_pkg.pkgsystem_lock_inner(),
                 apt_pkg.pkgsystem_unlock(), apt_pkg.pkgsystem_is_locked()]
        try:
            apt_pkg.pkgsystem_unlock()
        except apt_pkg.Error as e:
            steps.append(str(e))
        result = steps
    """)
    assert r.result == [True, True, True, True, True, False, "E:Not locked"]


def test_system_lock_errors(child):
    r = child("""
        import apt_pkg
        out = []
        for call in (apt_pkg.pkgsystem_lock, apt_pkg.pkgsystem_is_locked, apt_pkg.SystemLock):
            try:
                call()
            except ValueError as e:
                out.append(str(e))
        apt_pkg.init()
        lock = apt_pkg.SystemLock()
        try:
            lock.__exit__(None, None)
        except TypeError:
            out.append("TypeError")
        # Leaving a block by an exception while unlocking fails too: the
        # first exception goes on, the unlock error is unraisable.
        import sys
        seen = []
        sys.unraisablehook = lambda u: seen.append(str(u.exc_value))
        try:
            with lock:
                apt_pkg.pkgsystem_unlock()
                raise KeyError("first")
        except KeyError as e:
            out.append(repr(e))
        out.append(seen)
        try:
            with lock:
                apt_pkg.pkgsystem_unlock()
        except apt_pkg.Error as e:
            out.append(str(e))
        result = out
    """)
    assert r.result == ["_system not initialized"] * 3 + [
        "TypeError", "KeyError('first')", ["E:Not locked"], "E:Not locked"]


def test_file_lock_contention_and_nesting(holder, child, tmp_path):
    path = tmp_path / "lock"
    h = holder(f"fd = apt_pkg.get_lock({str(path)!r}, True)")
    r = child(f"""
        import apt_pkg
        out = [apt_pkg.get_lock({str(path)!r})]
        try:
            apt_pkg.get_lock({str(path)!r}, True)
        except apt_pkg.Error as e:
            out.append(str(e))
        lock = apt_pkg.FileLock({str(path)!r})
        try:
            with lock:
                pass
        except apt_pkg.Error as e:
            out.append(str(e))
        out.append(lock.__exit__(None, None, None))
        result = out
    """)
    held = f"E:Could not get lock {path}. It is held by process {h.proc.pid} (python3)"
    assert r.result == [-1, held, held, False]
    h.close()

    # Once the holder is gone: one lock for nested entries, released on
    # the last exit, in the right order.
    r = child(f"""
        import os
        import apt_pkg
        lock = apt_pkg.FileLock({str(path)!r})
        def other():
            pid = os.fork()
            if pid == 0:
                os._exit(0 if apt_pkg.get_lock({str(path)!r}) == -1 else 1)
            return "held" if os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0 else "free"
        out = [other()]
        with lock as entered:
            out.append(entered is lock)
            with lock:
                out.append(other())
            out.append(other())
        out.append(other())
        result = out
    """)
    assert r.result == ["free", True, "held", "held", "free"]


@pytest.mark.parametrize("path, message", [
    ("missing-dir/lock", "Could not open lock file"),
], ids=["missing-directory"])
def test_file_lock_errors(tmp_path, path, message):
    import apt_pkg
    lock = apt_pkg.FileLock(str(tmp_path / path))
    with pytest.raises(apt_pkg.Error, match=message):
        lock.__enter__()
    assert lock.__exit__() is False
    assert apt_pkg.get_lock(str(tmp_path / path)) == -1
    with pytest.raises(TypeError):
        apt_pkg.FileLock(3)


def test_file_lock_on_descriptor_zero(tmp_path):
    """With standard input closed the lock gets descriptor 0, and leaving
    the block still releases it."""
    path = tmp_path / "lock"
    r = run_python(f"""
        import os
        import apt_pkg
        os.close(0)
        lock = apt_pkg.FileLock({str(path)!r})
        with lock:
            fd0 = os.path.exists("/proc/self/fd/0")
        result = [fd0, os.path.exists("/proc/self/fd/0")]
    """)
    assert r.result == [True, False]

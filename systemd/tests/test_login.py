"""login: the lists and the monitor over a login state planted in a private
mount namespace (an empty tmpfs over /run), never the machine's own."""

import errno
import textwrap

import pytest

import login

EMPTY_RUN = "mount -t tmpfs none /run"

# Snippet prologue for the children: plant() writes a state as the login
# manager does (a temporary name renamed into place), polled() tells
# whether a monitor's descriptor is readable now.
PRELUDE = """
import os, select, login
ROOT = "/run/systemd"
DIRS = {"seat": "seats", "session": "sessions", "uid": "users", "machine": "machines"}

def put(category, name):
    d = os.path.join(ROOT, DIRS[category])
    tmp = os.path.join(d, ".#" + name)
    with open(tmp, "w") as f:
        f.write("STATE=active\\n")
    os.rename(tmp, os.path.join(d, name))

def plant(state):
    for d in DIRS.values():
        os.makedirs(os.path.join(ROOT, d), exist_ok=True)
    for category, names in state.items():
        for name in names:
            put(category, name)

def polled(m):
    p = select.poll()
    p.register(m.fileno(), m.get_events())
    return bool(p.poll(0))
"""

@pytest.fixture
def login_child(namespace_child):
    """Run a snippet after PRELUDE in a child whose /run is an empty tmpfs."""
    return lambda code: namespace_child(PRELUDE + textwrap.dedent(code), EMPTY_RUN)


STATE = {
    "seat": ["seat0", "seat-usb1"],
    "session": ["1", "c2", "42"],
    "uid": ["0", "1000", "4294967294"],
    "machine": ["vm1", "container-2"],
}


def test_module():
    assert login.__version__ == "234"
    assert login.__doc__.splitlines()[0] == "Python interface to the libsystemd-login library."
    assert login.Monitor.__doc__.splitlines()[0] == "Monitor([category]) -> ..."
    assert login.Monitor.__module__ == "login"

    assert not hasattr(login.Monitor.__new__(login.Monitor), "__dict__")

    class Sub(login.Monitor):
        pass
    assert isinstance(Sub.__new__(Sub), login.Monitor)


def test_empty_state(login_child):
    # No /run/systemd at all: nothing to list, nothing to watch.
    result = login_child("""
        lists = [login.seats(), login.sessions(), login.uids(), login.machine_names()]
        errors = []
        for category in (None, "seat", "session", "uid", "machine"):
            try:
                login.Monitor(category)
            except OSError as e:
                errors.append([type(e).__name__, e.errno])
        result = [lists, errors]
    """)
    assert result == [[[], [], [], []], [["FileNotFoundError", errno.ENOENT]] * 5]


def test_lists_follow_the_planted_state(login_child):
    result = login_child(f"""
        plant({STATE!r})
        # Entries the library skips: hidden and backup files, directories.
        for d in DIRS.values():
            open(os.path.join(ROOT, d, ".hidden"), "w").close()
            open(os.path.join(ROOT, d, "old~"), "w").close()
            os.mkdir(os.path.join(ROOT, d, "subdir"))
        # Scope records of machines and names that are no uid.
        open(os.path.join(ROOT, "machines", "unit:machine-vm1.scope"), "w").close()
        open(os.path.join(ROOT, "users", "nobody"), "w").close()
        def listed(d):
            return [n for n in os.listdir(os.path.join(ROOT, d))
                    if not n.startswith(".") and not n.endswith("~") and n != "subdir"
                    and not n.startswith("unit:") and n != "nobody"]
        result = {{
            "seat": [login.seats(), listed("seats")],
            "session": [login.sessions(), listed("sessions")],
            "uid": [login.uids(), [int(n) for n in listed("users")]],
            "machine": [login.machine_names(), listed("machines")],
        }}
    """)
    for category, (got, in_dir_order) in result.items():
        # The library's order is the directory's.
        assert got == in_dir_order
        if category == "uid":
            assert sorted(got) == sorted(int(u) for u in STATE["uid"])
            assert all(isinstance(u, int) and u >= 0 for u in got)
        else:
            assert sorted(got) == sorted(STATE[category])


def test_list_errors_are_oserror(login_child):
    # A file where a directory belongs: the library's errno comes through.
    result = login_child("""
        os.makedirs(ROOT)
        result = []
        for d, f in [("seats", login.seats), ("sessions", login.sessions),
                     ("users", login.uids), ("machines", login.machine_names)]:
            open(os.path.join(ROOT, d), "w").close()
            try:
                f()
            except OSError as e:
                result.append([type(e).__name__, e.errno])
    """)
    assert result == [["NotADirectoryError", errno.ENOTDIR]] * 4


@pytest.mark.parametrize("category", [None, "seat", "session", "uid", "machine"])
def test_monitor_wakes_on_changes(login_child, category):
    result = login_child(f"""
        plant({STATE!r})
        category = {category!r}
        watched = [category] if category else list(DIRS)
        m = login.Monitor(category)
        steps = {{"idle": polled(m)}}
        for c in DIRS:
            d = os.path.join(ROOT, DIRS[c])
            # A plain create does not wake the monitor; the rename does.
            name = "1001" if c == "uid" else "new" + c
            open(os.path.join(d, name), "w").close()
            steps[c + " create"] = polled(m)
            os.unlink(os.path.join(d, name))
            steps[c + " removed"] = polled(m)
            m.flush()
            steps[c + " flushed"] = polled(m)
            put(c, name)
            steps[c + " renamed"] = polled(m)
            m.flush()
            steps[c + " flushed again"] = polled(m)
        m.close()
        result = [watched, steps]
    """)
    watched, steps = result
    expected = {"idle": False}
    for c in ["seat", "session", "uid", "machine"]:
        hit = c in watched
        expected.update({c + " create": False, c + " removed": hit, c + " flushed": False,
                         c + " renamed": hit, c + " flushed again": False})
    assert steps == expected


def test_monitor_state_and_close(login_child):
    result = login_child("""
        plant({})
        r = {}
        m = login.Monitor(category="session")
        r["fd"] = m.fileno() >= 0
        r["events"] = m.get_events() == select.POLLIN
        r["timeout"] = [m.get_timeout(), m.get_timeout_ms()]
        r["flush"] = m.flush()
        fd = m.fileno()
        r["close"] = m.close()
        r["fd closed"] = not os.path.exists("/proc/self/fd/%d" % fd)
        def errors(m):
            out = []
            for name in ("fileno", "get_events", "get_timeout", "get_timeout_ms"):
                try:
                    getattr(m, name)()
                    out.append(None)
                except OSError as e:
                    out.append([type(e).__name__, e.errno])
            out.append(m.flush())
            out.append(m.close())
            return out
        r["closed"] = errors(m)
        # A monitor that was never initialised behaves as a closed one.
        r["uninitialised"] = errors(login.Monitor.__new__(login.Monitor))
        with login.Monitor() as m2:
            r["enter"] = m2.fileno() >= 0
        r["exit"] = errors(m2)
        m3 = login.Monitor()
        r["explicit exit"] = [m3.__exit__(None, None, None), m3.__exit__(), errors(m3)]
        result = r
    """)
    closed = [["OSError", errno.EINVAL]] * 4 + [None, None]
    assert result == {
        "fd": True, "events": True, "timeout": [None, -1], "flush": None, "close": None,
        "fd closed": True, "closed": closed, "uninitialised": closed,
        "enter": True, "exit": closed, "explicit exit": [None, None, closed],
    }


def test_monitor_reinit_keeps_one_handle(login_child):
    # Re-running __init__ swaps in the new handle and releases the old one
    # once; a refused re-init keeps the monitor that was there.
    result = login_child("""
        plant({})
        def fds():
            return len(os.listdir("/proc/self/fd"))
        m = login.Monitor("seat")
        before = fds()
        for category in ["session", None, "uid", "machine", "seat"] * 50:
            m.__init__(category)
        after = fds()
        kept = m.fileno()
        try:
            m.__init__("bogus")
        except ValueError as e:
            refused = str(e)
        same = m.fileno() == kept
        put("seat", "seat9")
        woke = polled(m)
        m.close()
        closed = fds()
        # Monitors dropped without close() release their descriptors too.
        for category in ["seat", None] * 50:
            login.Monitor(category)
        result = [before, after, same, refused, woke, closed, fds()]
    """)
    before, after, same, refused, woke, closed, dropped = result
    assert after == before and same
    assert dropped == closed
    assert refused == "Invalid category"
    assert woke
    assert closed == before - 1


@pytest.mark.parametrize("category", ["bogus", "", "seats", "Seat"])
def test_monitor_refuses_unknown_categories(category):
    with pytest.raises(ValueError, match="^Invalid category$"):
        login.Monitor(category)


@pytest.mark.parametrize("args, kwargs", [((1,), {}), ((b"seat",), {}), (("seat", "uid"), {}),
                                          ((), {"kind": "seat"}), (("s\0eat",), {})])
def test_monitor_argument_errors(args, kwargs):
    with pytest.raises((TypeError, ValueError)) as info:
        login.Monitor(*args, **kwargs)
    assert str(info.value) != "Invalid category"

"""Connection input that libdbus would answer by aborting the process (or a
deadlock) raises a Python exception or works instead.

Each case runs in a child whose environment leaves libdbus's failed checks
fatal, as they are by default, with the private bus as its session bus: an
abort or a hang shows as a failed case, and the child's standard error must
carry no libdbus warning.
"""

import pytest

SETUP = """
import _ductwork as d, _ductwork_testloop
from dbus.exceptions import DBusException
loop = _ductwork_testloop.NativeTestLoop()
def connect():
    conn = d.Connection._new_for_bus(d.BUS_SESSION, loop.mainloop)
    conn.set_exit_on_disconnect(False)
    return conn
def get_id():
    return d.MethodCallMessage(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH, d.BUS_DAEMON_IFACE, "GetId")
def add_match(conn, rule):
    m = d.MethodCallMessage(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH, d.BUS_DAEMON_IFACE, "AddMatch")
    m.append(rule)
    conn.send_message_with_reply_and_block(m)
def signal_to(receiver, sender, member="S"):
    add_match(receiver, "type='signal',interface='com.example.Checks'")
    sender.send_message(d.SignalMessage("/c", "com.example.Checks", member))
    sender.flush()
class Listener:
    calls = 0
    def on_message(self, conn, msg):
        if msg.get_interface() == "com.example.Checks":
            Listener.calls += 1
        return NotImplemented
"""

CASES = [
    # id, statements, exception expected (None: they succeed)
    ("remove-filter-by-equal-callable",
     "c = connect(); l = Listener(); c.add_message_filter(l.on_message); "
     "c.remove_message_filter(l.on_message); s = connect(); signal_to(c, s); "
     "loop.run_until(lambda: False, 0.2); assert Listener.calls == 0", None),
    ("remove-filter-never-added",
     "c = connect(); c.add_message_filter(Listener().on_message); "
     "c.remove_message_filter(print)", "ValueError"),
    ("remove-filter-twice",
     "c = connect(); f = Listener().on_message; c.add_message_filter(f); "
     "c.remove_message_filter(f); c.remove_message_filter(f)", "ValueError"),
    ("nan-timeout-with-reply",
     "connect().send_message_with_reply(get_id(), print, float('nan'))", "ValueError"),
    ("nan-timeout-and-block",
     "connect().send_message_with_reply_and_block(get_id(), float('nan'))", "ValueError"),
    ("nul-in-address", "d.Connection('unix:path=/tmp/a\\0b')", "ValueError"),
    ("nul-in-bus-address", "d.Connection._new_for_bus('unix:path=/tmp/a\\0b')", "ValueError"),
    ("change-sent-message",
     "c = connect(); m = get_id(); c.send_message(m); m.set_member('Other')", "DBusException"),
    ("append-to-sent-message",
     "c = connect(); m = get_id(); c.send_message_with_reply(m, print); m.append(1)",
     "DBusException"),
    ("change-blocking-sent-message",
     "c = connect(); m = get_id(); c.send_message_with_reply_and_block(m); m.set_no_reply(1)",
     "DBusException"),
    ("send-while-appending",
     "c = connect(); m = d.SignalMessage('/s', 'com.example.Checks', 'S')\n"
     "class During:\n"
     "    def __index__(self):\n"
     "        c.send_message(m)\n"
     "        return 1\n"
     "m.append(During(), signature='i')", "RuntimeError"),
    ("unregister-twice",
     "c = connect(); c._register_object_path('/p', print); c._unregister_object_path('/p'); "
     "c._unregister_object_path('/p')", "KeyError"),
    ("register-twice", "c = connect(); c._register_object_path('/p', print); "
     "c._register_object_path('/p', print, fallback=True)", "KeyError"),
    ("unregister-inside-unregister-callback",
     "c = connect()\n"
     "c._register_object_path('/p', print, lambda conn: conn._unregister_object_path('/p'))\n"
     "c._unregister_object_path('/p')", None),
    ("filter-calls-back-into-its-connection",
     "c = connect(); s = connect(); answers = []\n"
     "def f(conn, msg):\n"
     "    if msg.get_interface() != 'com.example.Checks':\n"
     "        return NotImplemented\n"
     "    answers.append(conn.send_message_with_reply_and_block(get_id(), 5))\n"
     "    conn.remove_message_filter(f)\n"
     "    conn._register_object_path('/from/filter', print)\n"
     "    conn.close()\n"
     "c.add_message_filter(f); signal_to(c, s)\n"
     "assert loop.run_until(lambda: answers, 10)\n"
     "loop.iterate(0.1)", None),
    ("pending-call-block-after-cancel",
     "c = d.Connection._new_for_bus(); c.set_exit_on_disconnect(False); got = []\n"
     "p = c.send_message_with_reply(get_id(), got.append, 0.5); p.cancel(); p.block()\n"
     "assert got == []", None),
    ("handler-dropping-its-connection",
     "c = connect(); s = connect(); done = []\n"
     "def f(conn, msg):\n"
     "    global c\n"
     "    if msg.get_interface() == 'com.example.Checks':\n"
     "        c = None; done.append(1)\n"
     "    return NotImplemented\n"
     "c.add_message_filter(f); signal_to(c, s); del f\n"
     "assert loop.run_until(lambda: done, 10)\n"
     "loop.iterate(0.1)", None),
    ("reply-handler-raising",
     "c = connect(); done = []\n"
     "def h(reply):\n"
     "    done.append(reply)\n"
     "    raise ValueError('from the handler')\n"
     "c.send_message_with_reply(get_id(), h); assert loop.run_until(lambda: done)\n"
     "c.send_message_with_reply_and_block(get_id())", None),
    ("reply-handler-dropping-its-connection",
     "c = connect(); done = []\n"
     "def h(reply):\n"
     "    global c\n"
     "    c = None; done.append(reply)\n"
     "c.send_message_with_reply(get_id(), h); c.send_message_with_reply(get_id(), print)\n"
     "assert loop.run_until(lambda: done)\n"
     "loop.iterate(0.1)", None),
    ("reply-handler-dropping-its-blocked-connection",
     "c = d.Connection._new_for_bus(); done = []\n"
     "def h(reply):\n"
     "    global c\n"
     "    c = None; done.append(reply)\n"
     "p = c.send_message_with_reply(get_id(), h); c.send_message_with_reply(get_id(), print)\n"
     "p.block(); assert done", None),
    # The last reference to a libdbus connection with a path still
    # registered goes while an exception is propagating: libdbus's
    # unregistering must leave that exception alone.
    ("connection-freed-while-an-exception-propagates",
     "def make():\n"
     "    c = d.Connection._new_for_bus(d.BUS_SESSION, d.NULL_MAIN_LOOP)\n"
     "    c._register_object_path('/left', print)\n"
     "    return c.send_message_with_reply(get_id(), print)\n"
     "(make(), 1 / 0)", "ZeroDivisionError"),
    # One thread blocks on a call, whose reply arrives while another thread
    # holds the interpreter lock and then drops the Connection: the
    # blocking thread's reply handler must still find its notify data.
    ("connection-dropped-while-its-reply-is-delivered-on-another-thread",
     "import sys, threading, ctypes\n"
     "sys.setswitchinterval(100); got = []\n"
     "for _ in range(6):\n"
     "    c = d.Connection._new_for_bus(); c.set_exit_on_disconnect(False)\n"
     "    p = c.send_message_with_reply(get_id(), lambda reply: got.append(reply.get_type()))\n"
     "    t = threading.Thread(target=p.block); t.start()\n"
     "    ctypes.PyDLL(None).usleep(100000)\n"
     "    del c; t.join()\n"
     "assert len(got) == 6, got\n"
     "# A reply slower than the wait ends as Disconnected instead.\n"
     "assert set(got) <= {d.MESSAGE_TYPE_METHOD_RETURN, d.MESSAGE_TYPE_ERROR}, got", None),
    ("connection-dropped-with-pending-call-in-loop",
     "c = connect(); got = []; p = c.send_message_with_reply(get_id(), got.append); del c\n"
     "loop.iterate(0.2); loop.iterate(0.1)", None),
]


@pytest.mark.parametrize("statement, error", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_connection_input_never_aborts(child, statement, error):
    code = SETUP + "\n" + "try:\n" + "".join(
        f"    {line}\n" for line in statement.split("\n")) + """\
except Exception as e:
    result = type(e).__name__
else:
    result = None
"""
    res = child(code, timeout=60)
    assert res.result == error, res.stderr
    assert "dbus" not in res.stderr.lower() or "Traceback" in res.stderr, res.stderr
    assert "arguments to dbus_" not in res.stderr and "process will be terminated" not in res.stderr


def test_interpreter_exit_with_everything_still_alive(child, bus_daemon, tmp_path):
    # Connections, servers, pending calls, filters and paths left to the
    # interpreter's own shutdown, in modules and in a cycle.
    res = child(f"""
        import _ductwork as d, _ductwork_testloop
        loop = _ductwork_testloop.NativeTestLoop()
        conns = [d.Connection._new_for_bus(d.BUS_SESSION, m)
                 for m in (loop.mainloop, d.NULL_MAIN_LOOP, None)]
        for c in conns:
            c.set_exit_on_disconnect(False)
            c.add_message_filter(lambda conn, msg, c=c: NotImplemented)
            if c is not conns[2]:
                c._register_object_path("/left", lambda conn, msg: None)
            get_id = d.MethodCallMessage(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH,
                                         d.BUS_DAEMON_IFACE, "GetId")
            c.send_message_with_reply(get_id, lambda reply, c=c: None)
        class S(d._Server):
            def _on_new_connection(self, conn):
                accepted.append(conn)
        accepted = []
        server = S("unix:path={tmp_path}/s", d.Connection, loop.mainloop)
        client = d.Connection(server.get_address(), loop.mainloop)
        loop.run_until(lambda: accepted, 5)
        cycle = [conns, server, loop]
        cycle.append(cycle)
        result = "left"
    """)
    assert res.returncode == 0 and res.result == "left"
    assert "Fatal" not in res.stderr and "terminated" not in res.stderr


# A main loop's timeout functions written in Python, through ctypes: the
# capsule's borrow function and main-loop factory, and libdbus itself.
PYTHON_TIMEOUT_FUNCTIONS = """
        import ctypes, os, subprocess, sys, threading, time
        import _ductwork as d
        lib = ctypes.CDLL("libdbus-1.so.3")
        get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
        get_pointer.restype = ctypes.c_void_p
        get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
        slots = (ctypes.c_void_p * 3).from_address(get_pointer(d._C_API, b"_ductwork._C_API"))
        borrow = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(slots[1])
        new_main_loop = ctypes.PYFUNCTYPE(ctypes.py_object, *[ctypes.c_void_p] * 4)(slots[2])
        ADD = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)
        CHANGE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p)
        lib.dbus_connection_set_timeout_functions.argtypes = [ctypes.c_void_p] * 6
"""


def test_set_unique_name_does_not_deadlock_with_bus_registration(child, bus_daemon):
    # Registering with a bus holds libdbus's lock on bus data over the
    # Hello call, whose timeout a Python main loop adds (here it sleeps,
    # letting the main thread ask a unique name meanwhile, then wants the
    # interpreter lock back).
    res = child(PYTHON_TIMEOUT_FUNCTIONS + f"""
        def add(timeout, data):
            time.sleep(0.5)
            return 1
        functions = (ADD(add), CHANGE(lambda t, data: None), CHANGE(lambda t, data: None))
        SET_UP = ctypes.CFUNCTYPE(ctypes.c_uint, ctypes.c_void_p, ctypes.c_void_p)
        set_up = SET_UP(lambda conn, data: lib.dbus_connection_set_timeout_functions(
            conn, *functions, None, None))
        set_up_server = SET_UP(lambda server, data: 1)
        loop = new_main_loop(ctypes.cast(set_up, ctypes.c_void_p),
                             ctypes.cast(set_up_server, ctypes.c_void_p), None, None)
        other = d.Connection._new_for_bus()
        other.set_exit_on_disconnect(False)
        made = []
        t = threading.Thread(target=lambda: made.append(
            d.Connection._new_for_bus({bus_daemon.address!r}, loop)))
        t.start()
        time.sleep(0.2)
        try:
            other.set_unique_name(":1.999")
        except ValueError as e:
            result = str(e).startswith("This connection already has a unique name")
        t.join()
        made[0].set_exit_on_disconnect(False)
        lib.dbus_connection_set_timeout_functions(borrow(made[0]), None, None, None, None, None)
    """, timeout=30)
    assert res.result is True, res.stderr


def test_reply_handler_does_not_deadlock_with_a_main_loop_function(child):
    # libdbus calls a main loop's timeout functions with the connection's
    # lock held, and one written in Python takes the interpreter lock
    # there.  Thread A completes a call (one without a libdbus timeout) and
    # runs its reply handler; thread B completes another call meanwhile,
    # and libdbus removes that call's timeout, holding the lock.  The main
    # thread keeps the interpreter lock until both are there.  A peer
    # process answers A's call once both threads block, then B's.
    res = child(PYTHON_TIMEOUT_FUNCTIONS + """
        responder = subprocess.Popen([sys.executable, "-c", '''
        import sys, time
        sys.path[:0] = %r
        import _ductwork as d, _ductwork_testloop
        loop = _ductwork_testloop.NativeTestLoop()
        c = d.Connection._new_for_bus(d.BUS_SESSION, loop.mainloop)
        c.set_exit_on_disconnect(False)
        calls = []
        c._register_object_path("/slow", lambda conn, msg: calls.append(msg))
        print(c.get_unique_name(), flush=True)
        loop.run_until(lambda: len(calls) == 2, 30)
        for m in calls:
            time.sleep(0.3)
            c.send_message(d.MethodReturnMessage(m))
            c.flush()
        sys.stdin.read()
        ''' % (sys.path[:1],)], stdout=subprocess.PIPE,
            stdin=subprocess.PIPE, text=True)
        name = responder.stdout.readline().strip()

        functions = (ADD(lambda t, data: 1), CHANGE(lambda t, data: time.sleep(0.2)),
                     CHANGE(lambda t, data: None))

        sys.setswitchinterval(100)
        c = d.Connection._new_for_bus()
        c.set_exit_on_disconnect(False)
        assert lib.dbus_connection_set_timeout_functions(borrow(c), *functions, None, None)
        got = []
        slow = lambda: d.MethodCallMessage(name, "/slow", "com.example.I", "M")
        first = c.send_message_with_reply(slow(), got.append, 2147483.647)
        second = c.send_message_with_reply(slow(), got.append)
        a = threading.Thread(target=first.block)
        a.start()
        time.sleep(0.1)
        b = threading.Thread(target=second.block)
        b.start()
        time.sleep(0.1)
        ctypes.PyDLL(None).usleep(1000000)
        a.join()
        b.join()
        lib.dbus_connection_set_timeout_functions(borrow(c), None, None, None, None, None)
        responder.stdin.close()
        responder.wait()
        result = [m.get_type() for m in got]
    """, timeout=30)
    assert res.result == [2, 2], res.stderr

"""Blocking method calls through _ductwork against the D-Bus libraries a
Python user would otherwise pick, and against libdbus called from C.

Measured: org.freedesktop.DBus.GetId called CALLS times in a row on a
private dbus-daemon, each call a fresh method call message, a blocking wait
for the reply and the reply's string read out.  Contenders:

- ours: Connection._new_for_bus(address) and
  send_message_with_reply_and_block, the reply read with get_args_list;
- C: bench_dbus_call (bench/dbus/), dbus_connection_send_with_reply_and_block
  and dbus_message_get_args, the floor for ours;
- python3-jeepney's blocking connection;
- python3-dbus-fast and python3-dbus-next, whose buses are asyncio only:
  one coroutine awaits the calls one after another;
- Gio.DBusConnection.call_sync through python3-gi.

Rounds are interleaved (one run of each contender per round) and the
fastest run of each is kept, so that a slow spell of the shared machine
does not fall on one contender alone.  Beside the wall time per call, the
CPU time of the calling process per call (user and system, its threads
included) shows the client's own cost without the daemon's.
"""

import asyncio
import os
import resource
import sys

import benchlib

CALLS = 20_000
ROUNDS = 3

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if _REPO not in sys.path:
    sys.path.append(_REPO)

BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def cpu_ns(who):
    usage = resource.getrusage(who)
    return int((usage.ru_utime + usage.ru_stime) * 1e9)


class Contender:
    """name, a set-up giving a function that makes n calls and returns the
    last id, and a close function; unavailable contenders keep their
    reason instead."""

    def __init__(self, name):
        self.name = name
        self.calls = None
        self.close = lambda: None
        self.reason = None
        self.best_ns = None
        self.best_cpu_ns = None


def setup_ours(ctx, address):
    c = Contender("_ductwork (ours)")
    try:
        ductwork = ctx.import_built("_ductwork")
        conn = ductwork.Connection._new_for_bus(address)
        Call = ductwork.MethodCallMessage
        send = conn.send_message_with_reply_and_block

        def calls(n):
            bus_id = None
            for _ in range(n):
                bus_id = send(Call(*BUS, "GetId")).get_args_list()[0]
            return str(bus_id)

        calls(1)
    except Exception as e:  # noqa: BLE001 - the column says why
        c.reason = f"{type(e).__name__}: {e}"
        return c
    c.calls = calls
    c.close = conn.close
    return c


def setup_jeepney(address):
    c = Contender("jeepney")
    try:
        from jeepney import DBusAddress, new_method_call
        from jeepney.io.blocking import open_dbus_connection
        conn = open_dbus_connection(bus=address)
        target = DBusAddress(BUS[1], bus_name=BUS[0], interface=BUS[2])
        send = conn.send_and_get_reply

        def calls(n):
            bus_id = None
            for _ in range(n):
                bus_id = send(new_method_call(target, "GetId")).body[0]
            return bus_id

        calls(1)
    except Exception as e:  # noqa: BLE001
        c.reason = f"{type(e).__name__}: {e}"
        return c
    c.calls = calls
    c.close = conn.close
    return c


def setup_asyncio_peer(name, address, module):
    """dbus_fast and dbus_next share their asyncio API."""
    c = Contender(name)
    try:
        mod = __import__(module)
        aio = __import__(module + ".aio", fromlist=["MessageBus"])
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)

        async def connect():
            return await aio.MessageBus(bus_address=address).connect()

        bus = loop.run_until_complete(connect())
        Message = mod.Message

        async def many(n):
            bus_id = None
            for _ in range(n):
                reply = await bus.call(Message(destination=BUS[0], path=BUS[1],
                                               interface=BUS[2], member="GetId"))
                bus_id = reply.body[0]
            return bus_id

        def calls(n):
            return loop.run_until_complete(many(n))

        def close():
            bus.disconnect()
            loop.run_until_complete(asyncio.sleep(0))
            loop.close()
            asyncio.set_event_loop(None)

        calls(1)
    except Exception as e:  # noqa: BLE001
        c.reason = f"{type(e).__name__}: {e}"
        return c
    c.calls = calls
    c.close = close
    return c


def setup_gio(address):
    c = Contender("Gio call_sync")
    try:
        import gi
        gi.require_version("Gio", "2.0")
        from gi.repository import Gio
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        conn = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        call_sync = conn.call_sync
        none = Gio.DBusCallFlags.NONE

        def calls(n):
            bus_id = None
            for _ in range(n):
                reply = call_sync(*BUS, "GetId", None, None, none, -1, None)
                bus_id = reply.get_child_value(0).get_string()
            return bus_id

        calls(1)
    except Exception as e:  # noqa: BLE001
        c.reason = f"{type(e).__name__}: {e}"
        return c
    c.calls = calls
    c.close = lambda: conn.close_sync(None)
    return c


def run(ctx):
    from testsupport.dbusdaemon import BusDaemon

    program = ctx.program("bench_dbus_call")
    with BusDaemon(directory=ctx.tmpdir("bus")) as bus:
        address = bus.address
        contenders = [
            setup_ours(ctx, address),
            setup_jeepney(address),
            setup_asyncio_peer("dbus_fast", address, "dbus_fast"),
            setup_asyncio_peer("dbus_next", address, "dbus_next"),
            setup_gio(address),
        ]
        ready = [c for c in contenders if c.calls is not None]
        ids = {c.name: c.calls(1) for c in ready}
        if len(set(ids.values())) > 1:
            sys.exit(f"contenders disagree on the bus id: {ids}")

        c_best = c_cpu = None
        try:
            for _ in range(ROUNDS):
                before = cpu_ns(resource.RUSAGE_CHILDREN)
                ns = int(benchlib.run_program([program, address, str(CALLS)]))
                cpu = cpu_ns(resource.RUSAGE_CHILDREN) - before
                c_best = ns if c_best is None else min(c_best, ns)
                c_cpu = cpu if c_cpu is None else min(c_cpu, cpu)
                for c in ready:
                    before = cpu_ns(resource.RUSAGE_SELF)
                    ns = benchlib.best_ns(lambda c=c: c.calls(CALLS), 1)
                    cpu = cpu_ns(resource.RUSAGE_SELF) - before
                    c.best_ns = ns if c.best_ns is None else min(c.best_ns, ns)
                    c.best_cpu_ns = cpu if c.best_cpu_ns is None else min(c.best_cpu_ns, cpu)
        finally:
            for c in ready:
                c.close()

    us = lambda ns: ns / CALLS / 1000  # noqa: E731
    c_us = us(c_best)
    ours = contenders[0]
    ctx.heading(f"dbus: GetId round trip x {CALLS:,} on a private bus, best of {ROUNDS}")
    rows = [["C on libdbus (floor)", f"{c_us:.1f}", "1.00x", "", f"{us(c_cpu):.1f}"]]
    for c in contenders:
        if c.best_ns is None:
            rows.append([c.name, "not available", "", "", ""])
            continue
        per = us(c.best_ns)
        rows.append([c.name, f"{per:.1f}", f"{per / c_us:.2f}x",
                     "" if c is ours or ours.best_ns is None
                     else f"{c.best_ns / ours.best_ns:.2f}x",
                     f"{us(c.best_cpu_ns):.1f}"])
    ctx.table(rows, ["contender", "us/call", "/ C", "peer / ours", "client CPU us/call"])
    ctx.note("(client CPU: user and system time of the calling process alone; the "
             "daemon's share is not in it)")
    for c in contenders:
        if c.reason:
            ctx.note(f"{c.name}: {c.reason}")
    if ours.best_ns is not None:
        ctx.note(f"client CPU ours / C: {ours.best_cpu_ns / c_cpu:.2f}x")
        ctx.goal("GetId round trip, ours / C", benchlib.within(ours.best_ns / c_best, 1.2))
    dbus_mod = sys.modules.get("dbus")
    if dbus_mod is not None and not benchlib.is_under(dbus_mod.__file__,
                                                      os.path.join(ctx.build_dir, "python")):
        sys.exit("a peer replaced the dbus package with another")


if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

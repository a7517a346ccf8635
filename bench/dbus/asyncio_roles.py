"""One side of an asyncio D-Bus benchmark, run in a fresh process by
bench/bench_dbus_asyncio.py:

    asyncio_roles.py IMPL service ADDRESS NAME
        serve com.example.Bench.Add(ii) -> i at /bench under NAME; print
        "ready", serve until standard input closes
    asyncio_roles.py IMPL client ADDRESS NAME COUNT
        call Add COUNT times in a row (NAME "bus": GetId on the bus itself),
        each awaited; print the nanoseconds taken and the CPU nanoseconds
        the client used
    asyncio_roles.py IMPL subscriber ADDRESS COUNT
        subscribe to com.example.Bench.Tick, print "ready", then, without
        running the event loop, wait for a line on standard input (the
        signals pile up meanwhile); then print the nanoseconds the loop
        takes to deliver COUNT of them
    asyncio_roles.py ours emitter ADDRESS COUNT
        emit COUNT Tick signals as fast as the connection takes them

IMPL is ours (dbus.bus, dbus.service, dbus.mainloop.asyncio from the build
tree given by QUILLON_IMPORT_ROOT), dbus_fast or jeepney.
"""

import asyncio
import os
import resource
import sys
import time

IFACE = "com.example.Bench"
BUS = ("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus")


def cpu_ns():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return int((usage.ru_utime + usage.ru_stime) * 1e9)


async def timed(send, make, count):
    """(wall, CPU) ns for count awaited send(make()) in a row, after one
    unmeasured; the CPU time is this process's alone."""
    await send(make())
    start, cpu = time.perf_counter_ns(), cpu_ns()
    for _ in range(count):
        await send(make())
    return time.perf_counter_ns() - start, cpu_ns() - cpu


def backlog_start():
    """Block (the event loop too) until told to go; the time then."""
    print("ready", flush=True)
    sys.stdin.readline()
    return time.perf_counter_ns()


def wait_for_stdin_close():
    return asyncio.get_running_loop().run_in_executor(None, sys.stdin.read)


# ---- ours ----

def ours():
    sys.path.insert(0, os.environ["QUILLON_IMPORT_ROOT"])
    import dbus.bus
    import dbus.service
    from dbus.mainloop.asyncio import AsyncioMainLoop
    return dbus, dbus.bus, dbus.service, AsyncioMainLoop


async def ours_service(address, name):
    dbus, bus_mod, service, AsyncioMainLoop = ours()

    class Bench(service.Object):
        @service.method(IFACE, in_signature="ii", out_signature="i")
        def Add(self, a, b):
            return a + b

    bus = bus_mod.Bus(address, AsyncioMainLoop())
    bus.request_name(name)
    Bench(bus, "/bench")
    print("ready", flush=True)
    await wait_for_stdin_close()


async def ours_client(address, name, count):
    _dbus, bus_mod, _service, AsyncioMainLoop = ours()
    bus = bus_mod.Bus(address, AsyncioMainLoop())
    target = BUS + ("GetId",) if name == "bus" else (name, "/bench", IFACE, "Add", 1, 2)
    # Ours reads the reply's values as part of the call; the peers' calls
    # unmarshal the body as they parse the reply.
    return await timed(lambda args: bus.call_async(*args), lambda: target, count)


async def ours_subscriber(address, count):
    _dbus, bus_mod, _service, AsyncioMainLoop = ours()
    bus = bus_mod.Bus(address, AsyncioMainLoop())
    done = asyncio.get_running_loop().create_future()
    seen = [0]

    def tick(n):
        seen[0] += 1
        if seen[0] == count:
            done.set_result(time.perf_counter_ns())

    bus.subscribe(tick, interface=IFACE, member="Tick")
    start = backlog_start()
    return await done - start


def ours_emitter(address, count):
    sys.path.insert(0, os.environ["QUILLON_IMPORT_ROOT"])
    import dbus.bus
    from dbus.mainloop import NULL_MAIN_LOOP
    bus = dbus.bus.Bus(address, NULL_MAIN_LOOP)
    for i in range(count):
        bus.emit_signal("/bench", IFACE, "Tick", i, signature="u")
    bus.flush()
    bus.close()


# ---- dbus_fast ----

async def fast_service(address, name):
    from dbus_fast.aio import MessageBus
    from dbus_fast.service import ServiceInterface, method

    class Bench(ServiceInterface):
        @method()
        def Add(self, a: "i", b: "i") -> "i":  # noqa: F821 - D-Bus types
            return a + b

    bus = await MessageBus(bus_address=address).connect()
    bus.export("/bench", Bench(IFACE))
    await bus.request_name(name)
    print("ready", flush=True)
    await wait_for_stdin_close()


async def fast_client(address, name, count):
    from dbus_fast import Message
    from dbus_fast.aio import MessageBus
    bus = await MessageBus(bus_address=address).connect()
    if name == "bus":
        make = lambda: Message(destination=BUS[0], path=BUS[1], interface=BUS[2],  # noqa: E731
                               member="GetId")
    else:
        make = lambda: Message(destination=name, path="/bench", interface=IFACE,  # noqa: E731
                               member="Add", signature="ii", body=[1, 2])
    return await timed(bus.call, make, count)


async def fast_subscriber(address, count):
    from dbus_fast import Message, MessageType
    from dbus_fast.aio import MessageBus
    bus = await MessageBus(bus_address=address).connect()
    done = asyncio.get_running_loop().create_future()
    seen = [0]

    def handler(msg):
        if msg.message_type == MessageType.SIGNAL and msg.member == "Tick":
            seen[0] += 1
            if seen[0] == count:
                done.set_result(time.perf_counter_ns())

    bus.add_message_handler(handler)
    await bus.call(Message(destination=BUS[0], path=BUS[1], interface=BUS[2], member="AddMatch",
                           signature="s", body=[f"type='signal',interface='{IFACE}'"]))
    start = backlog_start()
    return await done - start


# ---- jeepney ----

async def jeepney_service(address, name):
    from jeepney import MessageType, message_bus, new_method_return
    from jeepney.io.asyncio import open_dbus_connection
    conn = await open_dbus_connection(bus=address)
    await conn.send(message_bus.RequestName(name))
    print("ready", flush=True)
    closed = asyncio.ensure_future(wait_for_stdin_close())
    while not closed.done():
        msg = await conn.receive()
        if msg.header.message_type == MessageType.method_call and \
                msg.header.fields.get(3) == "Add":  # 3: the member field
            a, b = msg.body
            await conn.send(new_method_return(msg, "i", (a + b,)))


async def jeepney_client(address, name, count):
    from jeepney import DBusAddress, new_method_call
    from jeepney.io.asyncio import open_dbus_router
    async with open_dbus_router(bus=address) as router:
        if name == "bus":
            target = DBusAddress(BUS[1], bus_name=BUS[0], interface=BUS[2])
            make = lambda: new_method_call(target, "GetId")  # noqa: E731
        else:
            target = DBusAddress("/bench", bus_name=name, interface=IFACE)
            make = lambda: new_method_call(target, "Add", "ii", (1, 2))  # noqa: E731
        return await timed(router.send_and_get_reply, make, count)


async def jeepney_subscriber(address, count):
    from jeepney import MatchRule, message_bus
    from jeepney.io.asyncio import open_dbus_router
    rule = MatchRule(type="signal", interface=IFACE, member="Tick")
    async with open_dbus_router(bus=address) as router:
        await router.send_and_get_reply(message_bus.AddMatch(rule))
        with router.filter(rule, bufsize=0) as queue:
            start = backlog_start()
            for _ in range(count):
                await queue.get()
            return time.perf_counter_ns() - start


ROLES = {
    ("ours", "service"): ours_service, ("ours", "client"): ours_client,
    ("ours", "subscriber"): ours_subscriber,
    ("dbus_fast", "service"): fast_service, ("dbus_fast", "client"): fast_client,
    ("dbus_fast", "subscriber"): fast_subscriber,
    ("jeepney", "service"): jeepney_service, ("jeepney", "client"): jeepney_client,
    ("jeepney", "subscriber"): jeepney_subscriber,
}


def main():
    impl, role, address, *rest = sys.argv[1:]
    if impl != "ours":
        # The peers run on their own code, never on a module named like ours.
        sys.modules["dbus"] = None
    if (impl, role) == ("ours", "emitter"):
        ours_emitter(address, int(rest[0]))
        return
    args = [int(a) if a.isdigit() else a for a in rest]
    result = asyncio.run(ROLES[impl, role](address, *args))
    if result is not None:
        print(*(result if isinstance(result, tuple) else (result,)), flush=True)


if __name__ == "__main__":
    main()

"""D-Bus connections and servers driven by an asyncio event loop.

    import asyncio
    import dbus.bus
    from dbus.mainloop.asyncio import AsyncioMainLoop

    async def main():
        bus = dbus.bus.Bus.session(mainloop=AsyncioMainLoop())
        print(await bus.call_async("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetId"))

    asyncio.run(main())

The event loop watches the connections' sockets with its reader and writer
callbacks, runs libdbus's timeouts with its timers and dispatches incoming
messages, so that method handlers, signal handlers and reply handlers all
run on the event loop's thread.  The work is native (the _ductwork_asyncio
module): libdbus's callbacks only record what changed, and the event loop
applies it.
"""

from __future__ import annotations

import asyncio
import weakref

from _ductwork import NativeMainLoop, set_default_main_loop
from _ductwork_asyncio import Integration

__all__ = ["AsyncioMainLoop", "integration_for"]

_integrations: "weakref.WeakKeyDictionary[asyncio.AbstractEventLoop, Integration]" = (
    weakref.WeakKeyDictionary())


def _event_loop(loop: asyncio.AbstractEventLoop | None) -> asyncio.AbstractEventLoop:
    if loop is not None:
        return loop
    try:
        return asyncio.get_running_loop()
    except RuntimeError:
        return asyncio.get_event_loop_policy().get_event_loop()


def integration_for(loop: asyncio.AbstractEventLoop | None = None) -> Integration:
    """The one Integration of loop (the running or current event loop when
    None), made on first use; its ``stats()`` counts what it drives."""
    loop = _event_loop(loop)
    integration = _integrations.get(loop)
    if integration is None:
        integration = _integrations[loop] = Integration(loop)
    return integration


def _apply_watches() -> None:
    """Take closed connections' sockets out of the event loop running on
    this thread now, not at its next round: a socket made in between may
    get the same descriptor number."""
    loop = asyncio._get_running_loop()
    integration = _integrations.get(loop) if loop is not None else None
    if integration is not None:
        integration._apply_watches()


def AsyncioMainLoop(loop: asyncio.AbstractEventLoop | None = None,
                    set_as_default: bool = False) -> NativeMainLoop:
    """The NativeMainLoop that attaches connections and servers to loop (the
    running event loop, or the current one, when None).

    Every call for the same event loop returns the same object.  With
    set_as_default, it also becomes the default main loop of connections
    and servers made without one.  The event loop must be a selector loop
    (asyncio's default on Linux), since libdbus hands over descriptors to
    watch.  Connections stay with the event loop they were made with: once
    it is closed (at the end of asyncio.run, say), make new ones for the
    next.
    """
    mainloop = integration_for(loop).mainloop
    if set_as_default:
        set_default_main_loop(mainloop)
    return mainloop

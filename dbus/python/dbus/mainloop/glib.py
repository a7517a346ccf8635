"""D-Bus connections and servers driven by a GLib main context.

    from gi.repository import GLib
    import dbus.bus
    from dbus.mainloop.glib import GLibMainLoop

    bus = dbus.bus.Bus.session(mainloop=GLibMainLoop())
    bus.subscribe(print, interface="com.example.Clock", member="Tick")
    GLib.MainLoop().run()

Watches become descriptor sources, timeouts timeout sources, and queued
messages are dispatched from an idle source, all attached to the context
(the default one unless given) and run by whatever runs it: GLib.MainLoop
from python3-gi, or any other GLib code in the process.  The work is native
(the _ductwork_glib module); Python handlers run on the thread that runs the
context.
"""

from __future__ import annotations

from typing import Any

from _ductwork import NativeMainLoop, set_default_main_loop
from _ductwork_glib import default_context_address, native_main_loop

__all__ = ["GLibMainLoop"]


def _address(context: Any) -> int:
    """The GMainContext pointer of a python3-gi GLib.MainContext."""
    from gi.repository import GLib

    if not isinstance(context, GLib.MainContext):
        raise TypeError(f"context must be a GLib.MainContext, not {type(context).__name__}")
    # python3-gi hashes a boxed value by its pointer; check that it does
    # with the default context before trusting it with another one.
    if hash(GLib.MainContext.default()) != default_context_address():
        raise TypeError("cannot find the GMainContext of this python3-gi's MainContext")
    return hash(context)


def GLibMainLoop(set_as_default: bool = False, context: Any = None) -> NativeMainLoop:
    """A NativeMainLoop that attaches connections and servers to context (a
    GLib.MainContext; None: GLib's default context).  With set_as_default
    it also becomes the default main loop of connections and servers made
    without one."""
    mainloop = native_main_loop(0 if context is None else _address(context))
    if set_as_default:
        set_default_main_loop(mainloop)
    return mainloop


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
from _ductwork_glib import native_main_loop

__all__ = ["GLibMainLoop"]


def GLibMainLoop(set_as_default: bool = False, context: Any = None) -> NativeMainLoop:
    """A NativeMainLoop that attaches connections and servers to context (a
    GLib.MainContext; None: GLib's default context).  With set_as_default
    it also becomes the default main loop of connections and servers made
    without one."""
    mainloop = native_main_loop(context)
    if set_as_default:
        set_default_main_loop(mainloop)
    return mainloop


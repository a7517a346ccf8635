"""The GLib main-loop integration of dbus."""

from dbus.mainloop import NativeMainLoop

def native_main_loop(context: object = None, /) -> NativeMainLoop: ...

"""Main-loop integration.

A NativeMainLoop carries the native set-up functions of a main-loop
integration module; connections and servers call them when they are made.
NULL_MAIN_LOOP attaches nothing: connections using it are driven by
blocking calls only.
"""

from _ductwork import (
    NULL_MAIN_LOOP, NativeMainLoop, WATCH_ERROR, WATCH_HANGUP, WATCH_READABLE, WATCH_WRITABLE,
)

__all__ = [
    "NULL_MAIN_LOOP", "NativeMainLoop", "WATCH_ERROR", "WATCH_HANGUP", "WATCH_READABLE",
    "WATCH_WRITABLE",
]

"""Exported objects that the application-layer tests call."""

import os

import _ductwork
import dbus.service

CALC = "com.example.Calc"


class Calc(dbus.service.Object):
    """The exported object most application-layer tests talk to."""

    def __init__(self, *args, **kwargs):
        self.count = 3
        self.seen = []  # (member, caller) of every call answered
        super().__init__(*args, **kwargs)

    @dbus.service.method(CALC, in_signature="ii", out_signature="i", sender_keyword="sender")
    def Add(self, a, b, sender=None):
        self.seen.append(("Add", sender))
        return a + b

    @dbus.service.method(CALC)
    def Echo(self, *args):
        """Answers with its arguments, of the types they came with."""
        return args

    @dbus.service.method(CALC, in_signature="s", out_signature="")
    def Fail(self, text):
        raise ValueError(text)

    @dbus.service.method(CALC, in_signature="h", out_signature="s")
    def ReadFd(self, fd):
        with os.fdopen(fd.take(), "rb") as f:
            return f.read().decode()

    @dbus.service.signal(CALC, signature="su")
    def Changed(self, what, count):
        pass

    @dbus.service.property(CALC, signature="u")
    def Count(self):
        return self.count

    @Count.setter
    def Count(self, value):
        self.count = value

    @dbus.service.property(CALC, signature="s")
    def Name(self):
        return "calc"


class CalcServer(_ductwork._Server):
    """A server exporting a Calc at /com/example/Calc on each connection it
    accepts (kept in .accepted, the objects in .calcs)."""

    def __init__(self, *args, **kwargs):
        self.accepted = []
        self.calcs = []

    def _on_new_connection(self, conn):
        conn.set_exit_on_disconnect(False)
        self.accepted.append(conn)
        self.calcs.append(Calc(conn, "/com/example/Calc"))

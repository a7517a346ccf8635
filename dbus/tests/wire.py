"""What passes on the wire of a private bus, seen from outside our module.

Capture: a `dbus-monitor --pcap` on the bus (a pcap stream: one global
header, then one record per D-Bus message), read by a thread and decoded
message by message with jeepney's parser, so that what our connections
send is judged by an independent decoder.

    with Capture(bus.address) as cap:
        ...send something...
        msg = cap.wait_for(lambda m: m.member == "Ping")
        msg.signature, msg.body          # jeepney's view of the body

Senders of other implementations, for the opposite direction: a blocking
jeepney connection (JeepneyPeer), dbus-send (dbus_send) and gdbus
(gdbus_call, gdbus_emit).  Dispatcher runs a connection of ours by
blocking dispatch (libdbus's read-write-dispatch on the connection that
our capsule lends out), so that its filters and object paths receive what
those peers send without a main loop.

to_jeepney(value, signature) turns one of our typed values into the form
jeepney's parser gives for the same wire data, so that the two can be
compared with ==: basic types as plain Python values, arrays as lists
(byte arrays as bytes), dictionaries as dicts, structs as tuples and a
variant as the pair (signature, value), once per variant level."""

import ctypes
import os
import struct
import subprocess
import threading
import time

from jeepney import DBusAddress, new_method_call, new_signal
from jeepney.io.blocking import open_dbus_connection
from jeepney.low_level import HeaderFields, Message as JeepneyMessage, MessageType

# pcap global header magics as read little-endian: microsecond and
# nanosecond time stamps, in either byte order.
_PCAP_MAGICS = {0xA1B2C3D4: "<", 0xA1B23C4D: "<", 0xD4C3B2A1: ">", 0x4D3CB2A1: ">"}
PCAP_GLOBAL_HEADER = 24
PCAP_RECORD_HEADER = 16
LINKTYPE_DBUS = 231

_TYPE_NAMES = {
    MessageType.method_call: "method_call",
    MessageType.method_return: "method_return",
    MessageType.error: "error",
    MessageType.signal: "signal",
}


class PcapReader:
    """Splits a pcap byte stream, fed in arbitrary pieces, into the payloads
    of its records."""

    def __init__(self):
        self._buf = bytearray()
        self._order = None
        self.linktype = None

    def feed(self, data):
        self._buf += data
        out = []
        if self._order is None:
            if len(self._buf) < PCAP_GLOBAL_HEADER:
                return out
            magic = struct.unpack_from("<I", self._buf)[0]
            if magic not in _PCAP_MAGICS:
                raise ValueError(f"not a pcap stream (magic {magic:#x})")
            self._order = _PCAP_MAGICS[magic]
            self.linktype = struct.unpack_from(self._order + "I", self._buf, 20)[0]
            del self._buf[:PCAP_GLOBAL_HEADER]
        while len(self._buf) >= PCAP_RECORD_HEADER:
            _sec, _frac, incl, orig = struct.unpack_from(self._order + "IIII", self._buf)
            if len(self._buf) < PCAP_RECORD_HEADER + incl:
                break
            if incl != orig:
                raise ValueError(f"truncated pcap record ({incl} of {orig} bytes)")
            out.append(bytes(self._buf[PCAP_RECORD_HEADER:PCAP_RECORD_HEADER + incl]))
            del self._buf[:PCAP_RECORD_HEADER + incl]
        return out


def parse_pcap(data):
    """The record payloads of a complete pcap stream."""
    reader = PcapReader()
    records = reader.feed(data)
    if reader.linktype != LINKTYPE_DBUS:
        raise ValueError(f"pcap link type {reader.linktype}, not D-Bus")
    return records


class WireMessage:
    """One captured message: its raw bytes and jeepney's decoding of them."""

    def __init__(self, raw):
        self.raw = raw
        self.jeepney = JeepneyMessage.from_buffer(raw)
        header = self.jeepney.header
        self.type = _TYPE_NAMES.get(header.message_type, header.message_type)
        self.serial = header.serial
        self.flags = int(header.flags)
        fields = {f.name: v for f, v in header.fields.items()}
        self.path = fields.get("path")
        self.interface = fields.get("interface")
        self.member = fields.get("member")
        self.error_name = fields.get("error_name")
        self.reply_serial = fields.get("reply_serial")
        self.destination = fields.get("destination")
        self.sender = fields.get("sender")
        self.signature = fields.get("signature", "")
        self.body = tuple(self.jeepney.body)

    def __repr__(self):
        return (f"<WireMessage {self.type} {self.sender}->{self.destination} "
                f"{self.path} {self.interface}.{self.member} ({self.signature}) {self.body!r}>")


class Capture:
    """A dbus-monitor on the bus at address, decoding every message it sees
    into `messages` (in order). Started by the context manager or start(),
    which returns once the monitor is in place."""

    def __init__(self, address, rules=()):
        self.address = address
        self.rules = list(rules)
        self.messages = []
        self.error = None
        self._cond = threading.Condition()
        self._proc = None
        self._thread = None
        self._monitor_name = None
        self._ready = False

    def start(self, timeout=10):
        self._proc = subprocess.Popen(
            ["dbus-monitor", "--address", self.address, "--pcap", *self.rules],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        # Once the monitor has become one, the bus takes its unique name
        # away: that NameLost is the first thing it sees that way.
        with self._cond:
            if not self._cond.wait_for(lambda: self._ready or self.error
                                       or self._proc.poll() is not None, timeout):
                self.stop()
                raise TimeoutError("dbus-monitor did not become a monitor")
            if not self._ready:
                err = self.error
                self.stop()
                raise RuntimeError(f"dbus-monitor failed: {err or self._stderr()}")
        return self

    def _stderr(self):
        try:
            return self._proc.stderr.read().decode(errors="replace")
        except (OSError, ValueError):
            return ""

    def _read(self):
        reader = PcapReader()
        fd = self._proc.stdout.fileno()
        try:
            while True:
                data = os.read(fd, 65536)
                if not data:
                    break
                for raw in reader.feed(data):
                    self._add(WireMessage(raw))
        except Exception as e:  # reported to whoever waits
            with self._cond:
                self.error = e
                self._cond.notify_all()
        with self._cond:
            self._cond.notify_all()

    def _add(self, msg):
        with self._cond:
            if not self._ready:
                # The monitor's own preamble: NameAcquired, then NameLost
                # of its unique name.
                if msg.type == "signal" and msg.member == "NameAcquired" and msg.body:
                    self._monitor_name = msg.body[0]
                elif (msg.type == "signal" and msg.member == "NameLost"
                      and msg.body and msg.body[0] == self._monitor_name):
                    self._ready = True
                self._cond.notify_all()
                return
            self.messages.append(msg)
            self._cond.notify_all()

    def wait_for(self, predicate, timeout=10):
        """The first captured message for which predicate(msg) is true,
        waiting for it up to timeout seconds."""
        def find():
            for m in self.messages:
                if predicate(m):
                    return m
            return None
        with self._cond:
            found = None

            def ready():
                nonlocal found
                found = find()
                return found is not None or self.error is not None

            if not self._cond.wait_for(ready, timeout):
                raise TimeoutError(f"no such message captured; seen: {self.messages!r}")
            if found is None:
                raise self.error
            return found

    def stop(self):
        if self._proc is not None:
            if self._proc.poll() is None:
                self._proc.terminate()
            try:
                self._proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
            if self._thread is not None:
                self._thread.join(timeout=10)
            self._proc.stdout.close()
            self._proc.stderr.close()
            self._proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


# --- blocking dispatch of our connections ---------------------------------

_libdbus = ctypes.CDLL("libdbus-1.so.3")
_libdbus.dbus_connection_read_write_dispatch.argtypes = [ctypes.c_void_p, ctypes.c_int]
_libdbus.dbus_connection_read_write_dispatch.restype = ctypes.c_uint


def borrow_connection(conn):
    """The DBusConnection pointer of our Connection, through the borrow
    function of _ductwork's capsule (no reference is taken: keep conn)."""
    import _ductwork
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = get_pointer(_ductwork._C_API, b"_ductwork._C_API")
    slots = (ctypes.c_void_p * 3).from_address(table)
    if ctypes.c_int.from_address(slots[0]).value != 3:
        raise RuntimeError("unexpected _ductwork._C_API table")
    borrow = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)(slots[1])
    return borrow(conn)


class Dispatcher:
    """Drives one of our connections by blocking dispatch: reads, writes
    and dispatches (filters, object paths, reply handlers) with the
    interpreter lock released, as a main loop would."""

    def __init__(self, conn):
        self.conn = conn
        self._ptr = borrow_connection(conn)

    def dispatch(self, timeout_ms=50):
        """One read-write-dispatch round; false once disconnected."""
        return bool(_libdbus.dbus_connection_read_write_dispatch(self._ptr, timeout_ms))

    def until(self, predicate, timeout=10):
        """Dispatch until predicate() is true."""
        deadline = time.monotonic() + timeout
        while not predicate():
            if time.monotonic() > deadline:
                raise TimeoutError("condition not reached while dispatching")
            if not self.dispatch():
                raise ConnectionError("connection closed while dispatching")
        return True


# --- senders of other implementations --------------------------------------

class JeepneyPeer:
    """A blocking jeepney connection to the bus at address."""

    def __init__(self, address):
        self.conn = open_dbus_connection(bus=address)
        self.unique_name = self.conn.unique_name

    def call(self, destination, path, interface, member, signature=None, body=(), timeout=10):
        """Send a method call and return jeepney's reply message (an error
        reply too: nothing is unwrapped)."""
        msg = new_method_call(DBusAddress(path, bus_name=destination, interface=interface),
                              member, signature, tuple(body))
        return self.conn.send_and_get_reply(msg, timeout=timeout)

    def emit(self, path, interface, member, signature=None, body=(), destination=None):
        msg = new_signal(DBusAddress(path, interface=interface), member, signature, tuple(body))
        if destination is not None:
            msg.header.fields[HeaderFields.destination] = destination
        self.conn.send(msg)
        return msg

    def close(self):
        self.conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def dbus_send(address, path, name, *args, destination=None, signal=False,
              reply=True, timeout=10):
    """Run dbus-send: a method call interface.Member (name) on path with its
    typed arguments ("int32:5", "array:string:a,b", "variant:uint16:3"...),
    or a signal. Returns the finished process (its output holds the printed
    reply when reply is true)."""
    argv = dbus_send_argv(address, path, name, *args, destination=destination,
                          signal=signal, reply=reply)
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)


def gdbus_call_argv(address, destination, path, method, *args, timeout=10):
    return ["gdbus", "call", "--address", address, "--dest", destination,
            "--object-path", path, "--method", method, "--timeout", str(timeout), "--", *args]


def gdbus_call(address, destination, path, method, *args, timeout=10):
    """Run gdbus call with arguments in GVariant text form; method is
    interface.Member. Returns the finished process (stdout: the reply)."""
    argv = gdbus_call_argv(address, destination, path, method, *args, timeout=timeout)
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout + 10)


def dbus_send_argv(address, path, name, *args, destination=None, signal=False, reply=True):
    argv = ["dbus-send", f"--bus={address}"]
    if signal:
        argv.append("--type=signal")
    else:
        argv.append("--type=method_call")
        if reply:
            argv.append("--print-reply")
    if destination is not None:
        argv.append(f"--dest={destination}")
    return argv + [path, name, *args]


def run_while_dispatching(argv, dispatcher, timeout=20):
    """Run a program (a dbus-send or gdbus call aimed at our connection)
    while dispatching our connection, so that it can answer. Returns the
    finished process with its output as text."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, text=True)
    try:
        dispatcher.until(lambda: proc.poll() is not None, timeout)
        out, err = proc.communicate(timeout=timeout)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    return subprocess.CompletedProcess(argv, proc.returncode, out, err)


def gdbus_emit(address, path, signal, *args, destination=None, timeout=10):
    """Run gdbus emit; signal is interface.Member."""
    argv = ["gdbus", "emit", "--address", address, "--object-path", path, "--signal", signal]
    if destination is not None:
        argv += ["--dest", destination]
    # "--" so that a negative number is an argument, not an option
    argv += ["--", *args]
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)


# --- our values in jeepney's form ------------------------------------------

def split_signature(sig):
    """The complete types of a signature, in order."""
    out = []
    i = 0
    while i < len(sig):
        j = _complete_type_end(sig, i)
        out.append(sig[i:j])
        i = j
    return out


def _complete_type_end(sig, i):
    c = sig[i]
    if c == "a":
        return _complete_type_end(sig, i + 1)
    if c in "({":
        close = ")" if c == "(" else "}"
        depth = 0
        for j in range(i, len(sig)):
            if sig[j] in "({":
                depth += 1
            elif sig[j] in ")}":
                depth -= 1
                if depth == 0:
                    if sig[j] != close:
                        raise ValueError(f"bad signature {sig!r}")
                    return j + 1
        raise ValueError(f"bad signature {sig!r}")
    return i + 1


def own_signature(value):
    """The signature of one of our typed values by its type, ignoring its
    variant level (what goes inside its innermost variant)."""
    import _ductwork as d
    for cls, code in ((d.Boolean, "b"), (d.Byte, "y"), (d.Int16, "n"), (d.UInt16, "q"),
                      (d.Int32, "i"), (d.UInt32, "u"), (d.Int64, "x"), (d.UInt64, "t"),
                      (d.Double, "d"), (d.ObjectPath, "o"), (d.Signature, "g"),
                      (d.String, "s"), (d.ByteArray, "ay")):
        if isinstance(value, cls):
            return code
    if isinstance(value, d.Dictionary):
        return "a{" + value.signature + "}"
    if isinstance(value, d.Array):
        return "a" + value.signature
    if isinstance(value, d.Struct):
        return "(" + "".join(_item_signature(v) for v in value) + ")"
    raise TypeError(f"not a typed D-Bus value: {value!r}")


def _item_signature(value):
    return "v" if getattr(value, "variant_level", 0) > 0 else own_signature(value)


def to_jeepney(value, sig):
    """value (one of our typed values, of complete type sig) as jeepney
    decodes the same wire data."""
    c = sig[0]
    if c == "v":
        level = max(getattr(value, "variant_level", 0), 1)
        inner = own_signature(value)
        out = to_jeepney(value, inner)
        out = (inner, out)
        for _ in range(level - 1):
            out = ("v", out)
        return out
    if c == "a":
        elem = sig[1:]
        if elem == "y":
            return bytes(int(b) for b in value)
        if elem[0] == "{":
            key, val = split_signature(elem[1:-1])
            return {to_jeepney(k, key): to_jeepney(v, val) for k, v in value.items()}
        return [to_jeepney(v, elem) for v in value]
    if c == "(":
        return tuple(to_jeepney(v, s) for v, s in zip(value, split_signature(sig[1:-1])))
    if c == "b":
        return bool(value)
    if c in "ynqiuxth":
        return int(value)
    if c == "d":
        return float(value)
    if c in "sog":
        return str(value)
    raise ValueError(f"unknown type code {c!r}")


def body_to_jeepney(values, sig):
    return tuple(to_jeepney(v, s) for v, s in zip(values, split_signature(sig)))

"""_ductwork's value types and marshalling against the D-Bus libraries a
Python user would otherwise pick: python3-jeepney (pure Python),
python3-dbus-fast (partly compiled) and GLib's GVariant through
python3-gi.

Measured: making one typed value (Int32(5) and each peer's equivalent),
and building and parsing one message of an a{sv} with 10,000 entries
(values alternating int and str) followed by an ai with 100,000 ints, all
from the same plain Python data.

Building:
- ours: a SignalMessage and append(), which libdbus marshals into the
  message's wire form (header and body) as it goes;
- dbus_fast and jeepney: the message marshalled to wire bytes, header
  and body;
- GLib: the body as a serialised GVariant (no message header).
Parsing, from wire bytes to plain Python values:
- ours: libdbus's dbus_message_demarshal makes the wire bytes a message
  (header parsed, body validated), as a connection does with what it
  receives, then get_args_list() reads the body.  The module has no call
  that takes wire bytes, so the demarshal of the same bytes is timed
  through ctypes and added to the read of a message of the same body;
- dbus_fast and jeepney: their unmarshallers over the message bytes,
  header included;
- GLib: GVariant.new_from_bytes over the body and unpack() (no header).
"""

import ctypes
import io
import sys

import benchlib

DICT_ENTRIES = 10_000
INTS = 100_000
VALUE_LOOPS = 1_000_000
REPEATS = 7
GOAL_RATIO = 3.0
PARSE_FLOOR = ("a profile of get_args_list spreads over libdbus's reading iterators "
               "(several calls per value), the making of one typed int or str object per "
               "value and the interpreter's allocator, with no single hot spot; the "
               "demarshal is libdbus validating the whole message")


def libdbus_demarshal():
    """demarshal(wire bytes) -> None: libdbus's dbus_message_demarshal of
    the bytes and the unref of the message it made, through ctypes."""
    lib = ctypes.CDLL("libdbus-1.so.3")
    lib.dbus_message_demarshal.restype = ctypes.c_void_p
    lib.dbus_message_demarshal.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.c_void_p]
    lib.dbus_message_get_signature.restype = ctypes.c_char_p
    lib.dbus_message_get_signature.argtypes = [ctypes.c_void_p]
    lib.dbus_message_unref.argtypes = [ctypes.c_void_p]
    # A DBusError: two pointers, a word of flags and a pointer of padding.
    error = ctypes.create_string_buffer(64)
    lib.dbus_error_init(error)

    def demarshal(wire, signature=None):
        msg = lib.dbus_message_demarshal(wire, len(wire), error)
        if not msg:
            sys.exit("libdbus refused the wire bytes")
        if signature is not None and lib.dbus_message_get_signature(msg) != signature:
            sys.exit("libdbus read another signature from the wire bytes")
        lib.dbus_message_unref(msg)
    return demarshal


def plain_data():
    props = {f"key{i}": (i if i % 2 else f"value{i}") for i in range(DICT_ENTRIES)}
    ints = list(range(INTS))
    return props, ints


def int32_loop(n, Int32):
    for _ in range(n):
        Int32(5)


def fast_variant_loop(n, Variant):
    for _ in range(n):
        Variant("i", 5)


def glib_variant_loop(n, Variant):
    for _ in range(n):
        Variant("i", 5)


def int_loop(n):
    for _ in range(n):
        int(5)


def empty_loop(n):
    for _ in range(n):
        pass


def run(ctx):
    ductwork = ctx.import_built("_ductwork")
    dbus = ctx.import_built("dbus")

    from dbus_fast import Message as FastMessage, MessageType as FastType, Variant as FastVariant
    from dbus_fast._private.unmarshaller import Unmarshaller as FastUnmarshaller
    import jeepney
    from jeepney.low_level import Message as JeepMessage
    import gi
    gi.require_version("GLib", "2.0")
    from gi.repository import GLib

    props, ints = plain_data()
    Int32 = dbus.Int32

    ctx.heading("dbus: one typed value")
    glib_loops = VALUE_LOOPS // 10
    value_ns = benchlib.best_ns_interleaved([
        lambda: int32_loop(VALUE_LOOPS, Int32),
        lambda: fast_variant_loop(VALUE_LOOPS, FastVariant),
        lambda: glib_variant_loop(glib_loops, GLib.Variant),
        lambda: int_loop(VALUE_LOOPS),
        lambda: empty_loop(VALUE_LOOPS),
    ], REPEATS)
    per = [value_ns[0] / VALUE_LOOPS, value_ns[1] / VALUE_LOOPS, value_ns[2] / glib_loops,
           value_ns[3] / VALUE_LOOPS]
    empty = value_ns[4] / VALUE_LOOPS
    ours_value, fast_value, glib_value, int_value = per
    ctx.table([
        ["dbus.Int32(5) (ours)", f"{ours_value:.0f}", f"{ours_value - empty:.0f}"],
        ["dbus_fast.Variant('i', 5)", f"{fast_value:.0f}", f"{fast_value - empty:.0f}"],
        ["GLib.Variant('i', 5)", f"{glib_value:.0f}", f"{glib_value - empty:.0f}"],
        ["(reference: int(5))", f"{int_value:.0f}", f"{int_value - empty:.0f}"],
    ], ["contender", "ns/value in a for loop", "ns/value net of the loop"])
    ctx.note(f"(the bare loop costs {empty:.0f} ns per turn; GLib timed on "
             f"{glib_loops:,} values, the others on {VALUE_LOOPS:,})")
    ctx.note("jeepney has no typed value objects (values are plain Python, variants "
             "are (signature, value) tuples)")

    # ---- building ----
    def build_ours():
        m = ductwork.SignalMessage("/com/example/bench", "com.example.Bench", "Data")
        m.append(props, ints, signature="a{sv}ai")
        return m

    def build_fast():
        body = [{k: FastVariant("i", v) if isinstance(v, int) else FastVariant("s", v)
                 for k, v in props.items()}, ints]
        return FastMessage(message_type=FastType.SIGNAL, path="/com/example/bench",
                           interface="com.example.Bench", member="Data",
                           signature="a{sv}ai", body=body)._marshall(False)

    address = jeepney.DBusAddress("/com/example/bench", interface="com.example.Bench")

    def build_jeepney():
        body = ({k: ("i", v) if isinstance(v, int) else ("s", v) for k, v in props.items()},
                ints)
        return jeepney.new_signal(address, "Data", "a{sv}ai", body).serialise(serial=1)

    body_type = GLib.VariantType("(a{sv}ai)")

    def build_glib():
        wrapped = {k: GLib.Variant("i", v) if isinstance(v, int) else GLib.Variant("s", v)
                   for k, v in props.items()}
        return GLib.Variant("(a{sv}ai)", (wrapped, ints)).get_data_as_bytes()

    ours_msg, fast_bytes, jeep_bytes, glib_bytes = (build_ours(), build_fast(), build_jeepney(),
                                                    build_glib())

    # ---- parsing ----
    def read_ours():
        return ours_msg.get_args_list()

    # The same message bytes that jeepney parses; libdbus validates them
    # as its own.
    demarshal = libdbus_demarshal()
    demarshal(jeep_bytes, b"a{sv}ai")

    def demarshal_ours():
        demarshal(jeep_bytes)

    def parse_fast():
        u = FastUnmarshaller(io.BytesIO(fast_bytes))
        u.unmarshall()
        return u.message.body

    def parse_jeepney():
        return JeepMessage.from_buffer(jeep_bytes).body

    def parse_glib():
        return GLib.Variant.new_from_bytes(body_type, glib_bytes, False).unpack()

    # Every contender read back what was written.
    ours_args = read_ours()
    checks = {
        "ours": (dict(ours_args[0]) == props and ours_args[1] == ints),
        "dbus_fast": ({k: v.value for k, v in parse_fast()[0].items()} == props
                      and parse_fast()[1] == ints),
        "jeepney": ({k: v[1] for k, v in parse_jeepney()[0].items()} == props
                    and parse_jeepney()[1] == ints),
        "GLib": (parse_glib() == (props, ints)),
    }
    wrong = [name for name, ok in checks.items() if not ok]
    if wrong:
        sys.exit(f"round trip gave other values for: {', '.join(wrong)}")

    build = benchlib.best_ns_interleaved([build_ours, build_fast, build_jeepney, build_glib],
                                         REPEATS)
    demarshal_ns, read_ns, *parse_peers = benchlib.best_ns_interleaved(
        [demarshal_ours, read_ours, parse_fast, parse_jeepney, parse_glib], REPEATS)
    parse = [demarshal_ns + read_ns, *parse_peers]
    names = ["_ductwork (ours)", "dbus_fast", "jeepney", "GLib.Variant"]
    ctx.heading(f"dbus: a{{sv}} x {DICT_ENTRIES:,} + ai x {INTS:,}, one message")
    ctx.table([[n, f"{b / 1e6:.2f}", f"{p / 1e6:.2f}"] for n, b, p in zip(names, build, parse)],
              ["contender", "build ms", "parse ms"])
    ctx.note(f"our parse: libdbus demarshal {demarshal_ns / 1e6:.2f} ms + get_args_list "
             f"{read_ns / 1e6:.2f} ms; GLib builds and parses the body alone, the others "
             f"the whole message ({len(jeep_bytes):,} bytes from jeepney)")
    fastest_build = min(build[1:])
    fastest_parse = min(parse[1:])
    ctx.note("ratios (fastest peer / ours):")
    ctx.table([
        ["build", f"{fastest_build / build[0]:.1f}x",
         names[1 + build[1:].index(fastest_build)]],
        ["parse", f"{fastest_parse / parse[0]:.1f}x",
         names[1 + parse[1:].index(fastest_parse)]],
        ["parse, our read alone (no demarshal)", f"{fastest_parse / read_ns:.1f}x",
         names[1 + parse[1:].index(fastest_parse)]],
        ["one value: dbus_fast.Variant / Int32, net of the loop",
         f"{(fast_value - empty) / (ours_value - empty):.1f}x", ""],
        ["one value: GLib.Variant / Int32, net of the loop",
         f"{(glib_value - empty) / (ours_value - empty):.1f}x", ""],
    ], ["", "ratio", "fastest peer"])
    ctx.goal("build, fastest peer / ours", benchlib.at_least(fastest_build / build[0], GOAL_RATIO))
    ctx.goal("parse from wire bytes, fastest peer / ours",
             benchlib.at_least(fastest_parse / parse[0], GOAL_RATIO), floor=PARSE_FLOOR)
    if sys.modules.get("dbus") is not dbus:
        sys.exit("a peer replaced the dbus package with another")


if __name__ == "__main__":
    sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

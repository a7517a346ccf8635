"""Input that libdbus would answer by aborting the process (or, for an
overlong body signature, by looping forever) raises a Python exception
instead.

Each case runs in a child whose environment leaves libdbus's failed checks
fatal, as they are by default: an abort shows as a failed case, and the
child's standard error must carry no libdbus warning.
"""

import pytest

SETUP = """
import _ductwork as d
def call():
    return d.MethodCallMessage("com.example.Dest", "/obj", "com.example.I", "M")
def signal():
    return d.SignalMessage("/obj", "com.example.I", "S")
class Exported:
    def __init__(self, path):
        self.__dbus_object_path__ = path
def nested_list(depth):
    value = 1
    for _ in range(depth):
        value = [value]
    return value
def nested_tuple(depth):
    value = 1
    for _ in range(depth):
        value = (value,)
    return value
# An int whose conversion first runs action: user code in the middle of
# an append.
class During:
    def __init__(self, action):
        self.action = action
    def __index__(self):
        self.action()
        return 1
def swallow(action):
    try:
        action()
    except RuntimeError:
        pass
def swallow_type_error(action):
    try:
        action()
    except TypeError:
        pass
"""

CASES = [
    # id, statement, exception expected (None: it succeeds)
    ("return-to-uninitialised", "d.MethodReturnMessage(d.Message())", "MemoryError"),
    ("error-to-uninitialised", "d.ErrorMessage(d.Message(), 'a.b', None)", "MemoryError"),
    ("return-to-unsent", "d.MethodReturnMessage(call())", "ValueError"),
    ("error-to-copy", "d.ErrorMessage(call().copy(), 'a.b', 'x')", "ValueError"),
    ("reply-serial-0", "call().set_reply_serial(0)", "ValueError"),
    ("reply-serial-2**32", "call().set_reply_serial(2**32)", "ValueError"),
    ("set-path-invalid", "call().set_path('/a/')", "ValueError"),
    ("set-path-relative", "call().set_path('a')", "ValueError"),
    ("body-path-invalid", "signal().append('/a//b', signature='o')", "ValueError"),
    ("body-path-bytes", "signal().append(b'x', signature='o')", "ValueError"),
    ("body-path-attribute", "signal().append(Exported('nope'), signature='o')", "ValueError"),
    ("body-path-guessed", "signal().append(Exported('/ok/'))", "ValueError"),
    ("body-path-in-variant", "signal().append(d.ObjectPath('/a', variant_level=1))", None),
    ("body-signature-invalid", "signal().append('a{', signature='g')", "ValueError"),
    ("body-signature-bytes", "signal().append(b'(', signature='g')", "ValueError"),
    ("byte-array-over-64MiB", "signal().append(bytes(64 * 1024 * 1024 + 1), signature='ay')",
     "ValueError"),
    ("byte-array-of-64MiB", "signal().append(bytes(64 * 1024 * 1024), signature='ay')", None),
    ("body-signature-outgrows-255",
     "m = signal(); m.append(*[1] * 200, signature='i' * 200); "
     "m.append(*[1] * 56, signature='i' * 56)", "ValueError"),
    ("body-signature-of-255",
     "m = signal(); m.append(*[1] * 200, signature='i' * 200); "
     "m.append(*[1] * 55, signature='i' * 55); assert len(m.get_args_list()) == 255", None),
    ("variant-dict-key-container", "signal().append({(1, 2): 1}, signature='v')", "ValueError"),
    ("variant-dict-key-variant",
     "signal().append({d.Int32(1, variant_level=1): 1}, signature='v')", "ValueError"),
    ("variant-33-arrays", "signal().append(nested_list(33), signature='v')", "ValueError"),
    ("variant-33-structs", "signal().append(nested_tuple(33), signature='v')", "ValueError"),
    ("variant-32-arrays", "signal().append(nested_list(32), signature='v')", None),
    ("variant-signature-over-255", "signal().append(tuple(range(300)), signature='v')",
     "ValueError"),
    ("list-containing-itself-guessed", "l = [1]; l[0] = l; signal().append(l)", "ValueError"),
    ("list-containing-itself-av", "l = [1]; l[0] = l; signal().append(l, signature='av')",
     "ValueError"),
    ("dict-containing-itself", "x = {}; x['k'] = x; signal().append(x, signature='a{sv}')",
     "ValueError"),
    ("65-variants", "signal().append(d.Int32(1, variant_level=65))", "ValueError"),
    ("64-variants", "signal().append(d.Int32(1, variant_level=64))", None),
    ("huge-variant-level", "signal().append(d.Int32(1, variant_level=10**15))", "ValueError"),
    ("variants-around-arrays-over-64",
     "v = 1\nfor _ in range(33): v = d.Array([v], signature='v', variant_level=1)\n"
     "signal().append(v, signature='v')", "ValueError"),
    ("a{sv}-nested-over-64",
     "v = 1\nfor _ in range(22): v = d.Dictionary({'k': v}, signature='sv')\n"
     "signal().append(v)", "ValueError"),
    ("a{sv}-nested-21", "v = 1\nfor _ in range(21): v = d.Dictionary({'k': v}, signature='sv')\n"
     "signal().append(v)", None),
    # already refused by the binding's own checks
    ("byte-range", "signal().append(256, signature='y')", "ValueError"),
    ("int16-range", "signal().append(40000, signature='n')", "OverflowError"),
    ("uint16-range", "signal().append(-1, signature='q')", "OverflowError"),
    ("int32-range", "signal().append(2**31, signature='i')", "OverflowError"),
    ("uint32-range", "signal().append(2**32, signature='u')", "OverflowError"),
    ("int64-range", "signal().append(2**63, signature='x')", "OverflowError"),
    ("uint64-range", "signal().append(-1, signature='t')", "OverflowError"),
    ("string-utf8", "signal().append(b'\\xc3', signature='s')", "UnicodeError"),
    ("string-nul", "signal().append('a\\0', signature='s')", "ValueError"),
    ("string-bytes-nul", "signal().append(b'a\\0', signature='s')", "ValueError"),
    ("signature-nul", "signal().append('i\\0', signature='g')", "ValueError"),
    ("path-utf8", "signal().append(b'/\\xff', signature='o')", "UnicodeError"),
    ("bad-fd", "signal().append(987654, signature='h')", "MemoryError"),
    ("taken-fd", "fd = d.UnixFd(0); import os; os.close(fd.take()); "
     "signal().append(fd, signature='h')", "MemoryError"),
    ("fd-array-read-back", "m = signal(); m.append([0, d.UnixFd(1)], signature='ah'); "
     "import os; [os.close(x.take()) for x in m.get_args_list()[0]]", None),
    ("bool-array-read-back", "m = signal(); m.append([2, 0, 'x'], signature='ab'); "
     "assert m.get_args_list()[0] == [1, 0, 1]", None),
    # user code running inside an append may read the message, but may not
    # append to it or re-initialise it under the running append
    ("append-inside-append",
     "m = signal(); m.append(1, During(lambda: m.append('abc', signature='s')), signature='ii')",
     "RuntimeError"),
    ("append-inside-array-append",
     "m = signal(); m.append([1, During(lambda: m.append(2))], signature='ai')", "RuntimeError"),
    ("reinit-inside-append",
     "m = call(); m.append(1, During(lambda: m.__init__('a.b', '/o', None, 'M')), signature='ii')",
     "RuntimeError"),
    ("refused-inner-append-leaves-the-outer-intact",
     "m = signal(); m.append(1, During(lambda: swallow(lambda: m.append(5))), signature='ii'); "
     "assert m.get_args_list() == [1, 1] and m.get_signature() == 'ii'", None),
    ("message-dropped-while-guessing",
     "m = signal()\nclass Dropper(int):\n    def __getattr__(self, name):\n"
     "        swallow_type_error(lambda: m.append(1, 2, signature='i'))\n"
     "        raise AttributeError(name)\nm.append(Dropper(3))", "DBusException"),
    ("read-and-copy-inside-append",
     "m = signal(); m.append(7); "
     "m.append(During(lambda: m.get_args_list() + [m.copy()]), signature='i'); "
     "assert m.get_args_list() == [7, 1]", None),
    ("destination-invalid", "call().set_destination('no')", "ValueError"),
    ("sender-invalid", "call().set_sender('1.a')", "ValueError"),
]


@pytest.mark.parametrize("statement, expected", [c[1:] for c in CASES],
                         ids=[c[0] for c in CASES])
def test_raises_instead_of_aborting(child, statement, expected):
    code = SETUP + f"""
try:
{chr(10).join('    ' + line for line in statement.splitlines())}
    result = None
except Exception as e:
    result = type(e).__name__
"""
    run = child(code, check=False)
    assert run.returncode == 0, run.stderr
    assert "dbus[" not in run.stderr and "libdbus" not in run.stderr, run.stderr
    assert run.result == expected

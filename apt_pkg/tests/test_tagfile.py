"""TagFile, TagSection, the Tag action classes and rewrite_section over
real control files."""

import ctypes
import gc
import glob
import io
import os
import sys
import warnings

import pytest

import apt_pkg
from testsupport.child import run_python

STATUS = "/var/lib/dpkg/status"
PACKAGES = sorted(glob.glob("/var/lib/apt/lists/*_Packages.lz4"), key=os.path.getsize)


def stanzas(text):
    return [s + "\n" for s in text.strip("\n").split("\n\n")]


def sections_equal(a, b):
    return a.keys() == b.keys() and all(a[k] == b[k] for k in a.keys())


@pytest.fixture
def write(tmp_path):
    def write(data, name="file"):
        path = tmp_path / name
        path.write_bytes(data if isinstance(data, bytes) else data.encode())
        return str(path)
    return write


@pytest.mark.parametrize("path", [STATUS] + PACKAGES[:1],
                         ids=["status", "packages-lz4"])
@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_real_files_round_trip(path):
    count = 0
    with apt_pkg.TagFile(path) as tf:
        for section in tf:
            again = apt_pkg.TagSection(str(section))
            assert sections_equal(section, again)
            rewritten = apt_pkg.TagSection(
                apt_pkg.rewrite_section(section, apt_pkg.REWRITE_PACKAGE_ORDER, []))
            assert sorted(rewritten.keys()) == sorted(section.keys())
            assert all(rewritten[k] == section[k] for k in section.keys())
            count += 1
    assert count > 1


def test_sections_from_iteration_stay_valid(write):
    # Many stanzas and a small read buffer's worth of data each: the reader
    # refills and moves its buffer while the earlier sections live on.
    text = "".join(f"Package: p{i}\nDescription: {'x' * 5000}\n\n" for i in range(40))
    kept = list(apt_pkg.TagFile(write(text)))
    gc.collect()
    assert [s["Package"] for s in kept] == [f"p{i}" for i in range(40)]
    assert len({id(s) for s in kept}) == 40
    assert all(s.bytes() == len(f"Package: p{i}\nDescription: {'x' * 5000}\n")
               for i, s in enumerate(kept))


def test_kept_sections_survive_refills_steps_and_jumps(write):
    # Stanzas of mixed sizes, some larger than the reader's buffer, so that
    # the reader refills and reallocates its buffer under kept sections.
    texts = [f"Package: p{i}\nSize: {n}\nBody: {'b' * n}\n"
             for i, n in enumerate([10, 40000, 3, 70000, 500] * 4)]
    tf = apt_pkg.TagFile(write("\n".join(texts)))
    offsets, kept = [], []
    # A section from next() stays the current one, which step() and jump()
    # refill, until the next next(): keep those followed by a next().
    for i in range(len(texts)):
        offsets.append(tf.offset())
        if i % 3 == 0:
            assert tf.step()
        elif i % 3 == 1:
            kept.append((i, next(tf)))
        else:
            next(tf)
    assert next(tf, None) is None  # the end: a fresh, empty current section
    for offset in reversed(offsets):
        assert tf.jump(offset)
        tf.step()
    gc.collect()
    for i, sec in kept:
        assert str(sec) == texts[i]
        assert sec["Size"] == str(len(sec.find("Body")))


# Stanzas of a few reader buffers' worth each, so that every step refills
# (and at times reallocates) the reader's buffer.
BIG = [f"Package: big{i}\nBody: {chr(97 + i) * (9000 * (i % 4 + 1))}\n" for i in range(10)]
# The same stanzas, as a child interpreter finds them in the file at path.
BIG_IN_CHILD = '[s + "\\n" for s in open(path).read().strip("\\n").split("\\n\\n")]'


def kept(sec, i):
    """A section to check later, with what it reads now: stanza i."""
    text = str(sec)
    assert text.startswith(f"Package: big{i}\n")
    return sec, i, text


def _close_then_read_on(tf):
    s = next(tf)
    tf.close()
    assert next(tf, None) is None
    return [kept(s, 0)]


def _step_section_then_next(tf):
    assert tf.step()
    s = kept(tf.section, 0)
    t = next(tf)
    assert tf.step()  # refills t, the current section, in place
    return [s, kept(t, 2)]


def _failed_step_keeps_stanza(tf):
    for _ in BIG:
        assert tf.step()
    s = kept(tf.section, len(BIG) - 1)
    assert not tf.step()
    return [s]


def _new_iteration_after_jump(tf):
    first = [kept(next(tf), i) for i in range(3)]
    assert tf.jump(0)  # into the current section, the third
    first[2] = kept(first[2][0], 0)
    # The reader stays at the offset it jumped to.
    return first + [kept(s, i) for i, s in enumerate(list(tf))]


def _file_dropped(tf):
    return [kept(next(tf), 0), kept(next(tf), 1)]


def _collector_breaks_cycle(tf):
    s = next(tf)
    next(tf)
    return [kept(s, 0)]


ORDERS = [_close_then_read_on, _step_section_then_next, _failed_step_keeps_stanza,
          _new_iteration_after_jump, _file_dropped, _collector_breaks_cycle]


@pytest.mark.parametrize("order", ORDERS, ids=lambda f: f.__name__.strip("_"))
def test_kept_sections_in_any_order(write, order):
    tf = apt_pkg.TagFile(write("\n".join(BIG)))
    sections = order(tf)
    # Whatever the reader did, it now reads to the end and goes.
    for _ in tf:
        pass
    while tf.step():
        pass
    del tf
    gc.collect()
    for sec, i, text in sections:
        assert str(sec) == text and sec.bytes() == len(text)
        assert sec["Package"] == f"big{i}" and len(sec["Body"]) == 9000 * (i % 4 + 1)
        assert sec.find_raw("Package") == f"Package: big{i}\n"


def test_step_jump_offset_and_section(write):
    text = "A: 1\n\nA: 2\nB: x\n\nA: 3\n"
    tf = apt_pkg.TagFile(write(text))
    shared = tf.section
    assert len(shared) == 0 and str(shared) == "" and shared.keys() == []
    assert tf.offset() == 0
    assert tf.step() is True and shared["A"] == "1"
    second = tf.offset()
    assert second == text.index("A: 2")
    assert tf.step() is True and tf.section is shared and shared["B"] == "x"
    assert tf.step() is True and shared["A"] == "3"
    assert tf.step() is False and shared["A"] == "3"
    assert tf.jump(second) is True and shared["A"] == "2"
    with pytest.raises(ValueError):
        tf.jump(-1)
    # A section kept across later steps owns its text.
    kept = next(tf)
    value = kept["A"]
    for _ in tf:
        pass
    assert tf.jump(0) and tf.section["A"] == "1" and kept["A"] == value


def test_iteration_edge_files(write):
    assert list(apt_pkg.TagFile(write(b""))) == []
    no_newline = list(apt_pkg.TagFile(write("A: 1\n\nB: 2")))
    assert [s.keys() for s in no_newline] == [["A"], ["B"]]
    continued = "Package: c\nDescription: short\n" + "".join(f" line {i}\n" for i in range(5000))
    (sec,) = apt_pkg.TagFile(write(continued))
    assert sec["Description"].count("\n") == 5000
    assert sec.find_raw("Description").endswith("line 4999\n")
    long_line = "Package: l\nDepends: " + "d" * 300000 + "\n"
    (sec,) = apt_pkg.TagFile(write(long_line))
    assert len(sec["Depends"]) == 300000


def test_comment_lines_are_fields_to_the_reader(write):
    # The reader has no comment support: a comment line becomes the start
    # of the field that follows it.
    (sec,) = apt_pkg.TagFile(write("# comment\nA: 1\nB: 2\n"))
    assert sec.keys() == ["# comment\nA", "B"]
    assert "A" not in sec and sec["B"] == "2"


def test_bytes_mode_and_invalid_utf8(write):
    path = write(b"Package: caf\xe9\nVersion: 1\n")
    sec = next(apt_pkg.TagFile(path))
    with pytest.raises(UnicodeDecodeError):
        sec["Package"]
    (sec,) = apt_pkg.TagFile(path, bytes=True)
    assert sec["Package"] == b"caf\xe9"
    assert sec.find("Missing", "d") == b"d"
    assert sec.keys() == ["Package", "Version"]
    assert bytes(sec.find_raw("Version")) == b"Version: 1\n"
    with pytest.raises(TypeError):
        str(sec)


def test_file_object_encoding(write):
    path = write(b"Package: caf\xe9\n")
    with open(path, encoding="latin-1") as f:
        (sec,) = apt_pkg.TagFile(f)
        assert sec["Package"] == "caf\xe9"
    with open(path, "rb") as f:
        (sec,) = apt_pkg.TagFile(f.fileno(), bytes=True)
        assert sec["Package"] == b"caf\xe9"
        os.fstat(f.fileno())  # a descriptor given as int stays open


def test_constructor_errors(tmp_path):
    with pytest.raises(apt_pkg.Error, match="^E:"):
        apt_pkg.TagFile(str(tmp_path / "missing"))
    with pytest.raises(TypeError, match="^Argument must be string, fd or have a fileno"):
        apt_pkg.TagFile(1.5)
    with pytest.raises(ValueError):
        apt_pkg.TagFile("a\0b")


def test_with_closes_and_close_error_is_unraisable(write, monkeypatch):
    path = write("A: 1\n\nA: 2\n")
    with apt_pkg.TagFile(path) as tf:
        next(tf)
    assert list(tf) == []  # closed: nothing further, buffered stanzas included

    tf = apt_pkg.TagFile(path)
    real = os.path.realpath(path)
    (fd,) = [int(n) for n in os.listdir("/proc/self/fd")
             if os.path.realpath(f"/proc/self/fd/{n}") == real]
    os.close(fd)  # make the reader's own close fail
    seen = []
    monkeypatch.setattr(sys, "unraisablehook", seen.append)
    with pytest.raises(KeyError):
        with tf:
            raise KeyError("body")
    assert seen and isinstance(seen[0].exc_value, apt_pkg.Error)


SECTION = "Package: a\nVersion: 1\nEssential: yes\nImportant: no\n"


def test_section_lookups():
    sec = apt_pkg.TagSection(SECTION)
    assert len(sec) == 4
    assert sec.keys() == ["Package", "Version", "Essential", "Important"]
    assert sec.find("Version") == sec.get("Version") == sec["Version"] == "1"
    assert sec.find("Missing") is None and sec.find("Missing", "d") == "d"
    assert sec.find_raw("Version") == "Version: 1\n"
    assert sec.find_raw("Important") == "Important: no\n"
    assert sec.find_flag("Essential") is True and sec.find_flag("Important") is False
    assert sec.find_flag("Missing") is False  # the library leaves the flag unset
    assert "Package" in sec and "Missing" not in sec
    assert str(sec) == SECTION and sec.bytes() == len(SECTION)
    with pytest.raises(KeyError):
        sec["Missing"]
    with pytest.raises(TypeError, match=r"^Argument must be str\.$"):
        sec[1]
    with pytest.raises(TypeError, match=r"^Argument must be str\.$"):
        1 in sec
    with pytest.raises(TypeError):
        iter(sec)


def test_subclasses(write):
    class Section(apt_pkg.TagSection):
        pass

    class File(apt_pkg.TagFile):
        pass

    sec = Section(SECTION, bytes=True)
    assert type(sec) is Section and sec["Package"] == b"a"
    sections = list(File(write(SECTION * 1)))
    assert [type(s) for s in sections] == [apt_pkg.TagSection]
    del sec, sections
    gc.collect()


@pytest.mark.parametrize("text", [SECTION, SECTION.rstrip("\n"), SECTION + "\n\n"],
                         ids=["newline", "no-newline", "blank-lines"])
def test_section_text_forms(text):
    assert len(apt_pkg.TagSection("")) == 0
    assert str(apt_pkg.TagSection(text)) == SECTION
    assert apt_pkg.TagSection(text.encode(), bytes=True)["Package"] == b"a"


@pytest.mark.parametrize("text, message", [
    ("A: 1\0", "Input contains NUL byte"),
    ("no colon", "Unable to parse section data"),
])
def test_section_constructor_errors(text, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        apt_pkg.TagSection(text)


def test_tag_classes():
    rw = apt_pkg.TagRewrite("Version", "2")
    assert (rw.action, rw.name, rw.data) == (apt_pkg.Tag.REWRITE, "Version", "2")
    rn = apt_pkg.TagRename(old_name="A", new_name="B")
    assert (rn.action, rn.name, rn.data) == (apt_pkg.Tag.RENAME, "A", "B")
    rm = apt_pkg.TagRemove("A")
    assert (rm.action, rm.name, rm.data) == (apt_pkg.Tag.REMOVE, "A", "")
    assert isinstance(rm, apt_pkg.Tag)
    with pytest.raises(TypeError):
        apt_pkg.Tag()


@pytest.mark.parametrize("make, message", [
    (lambda: apt_pkg.TagRewrite("", "x"), "Tag name may not be empty."),
    (lambda: apt_pkg.TagRewrite("x", ""), "New value may not be empty."),
    (lambda: apt_pkg.TagRename("", "x"), "Old tag name may not be empty."),
    (lambda: apt_pkg.TagRename("x", ""), "New tag name may not be empty."),
    (lambda: apt_pkg.TagRemove(""), "Tag name may not be empty."),
])
def test_tag_checks(make, message):
    with pytest.raises(ValueError) as err:
        make()
    assert str(err.value) == message


REWRITES = [
    ([], "Package: a\nVersion: 1\nZ: z\n  more\nArchitecture: all\n"),
    ([("Version", "2")], "Package: a\nVersion: 2\nZ: z\n  more\nArchitecture: all\n"),
    ([("Z", None)], "Package: a\nVersion: 1\nArchitecture: all\n"),
    ([("New", "n")], "Package: a\nVersion: 1\nZ: z\n  more\nArchitecture: all\nNew: n\n"),
    ([("Version", "2", "Ver")], "Package: a\nZ: z\n  more\nArchitecture: all\nVer: 2\n"),
]


@pytest.mark.parametrize("rewrite, expected", REWRITES,
                         ids=["none", "value", "remove", "add", "rename"])
def test_rewrite_section(rewrite, expected):
    sec = apt_pkg.TagSection("Package: a\nVersion: 1\nZ: z\n  more\nArchitecture: all\n")
    with pytest.warns(DeprecationWarning, match="rewrite_section"):
        assert apt_pkg.rewrite_section(sec, [], rewrite) == expected
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        ordered = apt_pkg.rewrite_section(sec, apt_pkg.REWRITE_PACKAGE_ORDER, [])
    assert ordered.splitlines()[:3] == ["Package: a", "Architecture: all", "Version: 1"]


@pytest.mark.filterwarnings("ignore::DeprecationWarning")
def test_rewrite_section_keeps_no_references():
    field = "".join(["Pack", "age"])
    order = [field]
    before = sys.getrefcount(field)
    for _ in range(10):
        apt_pkg.rewrite_section(apt_pkg.TagSection("Package: a\n"), order, [])
    assert sys.getrefcount(field) == before


def test_rewrite_section_errors():
    sec = apt_pkg.TagSection("A: 1\n")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            apt_pkg.rewrite_section(sec, [], [])
        warnings.simplefilter("ignore")
        with pytest.raises(TypeError, match="^order item 0 must be str, not int$"):
            apt_pkg.rewrite_section(sec, [1], [])
        with pytest.raises(TypeError):
            apt_pkg.rewrite_section(sec, [], [("A",)])
        with pytest.raises(TypeError):
            apt_pkg.rewrite_section(sec, [], ["A"])
        raw = apt_pkg.TagSection(b"A: \xe9\n", bytes=True)
        assert apt_pkg.rewrite_section(raw, [], []) == b"A: \xe9\n"


REWRITE_SAMPLE = "Package: a\nVersion: 1\nZ: z\n  more\nArchitecture: all\n"

# The same change in both forms: rewrite_section's tuples and write's Tags.
SAME_CHANGE = [
    ([], []),
    ([("Version", "2")], [apt_pkg.TagRewrite("Version", "2")]),
    ([("Z", None)], [apt_pkg.TagRemove("Z")]),
    ([("New", "n")], [apt_pkg.TagRewrite("New", "n")]),
    ([("Version", "2", "Ver")], [apt_pkg.TagRemove("Version"), apt_pkg.TagRewrite("Ver", "2")]),
    ([("Z", None), ("Version", "3"), ("Package", "b")],
     [apt_pkg.TagRemove("Z"), apt_pkg.TagRewrite("Version", "3"),
      apt_pkg.TagRewrite("Package", "b")]),
]

# Where write() writes, and how to read it back afterwards.
DESTINATIONS = {
    "str-path": lambda path: (str(path), path.read_bytes),
    "path-like": lambda path: (path, path.read_bytes),
    "bytes-path": lambda path: (os.fsencode(path), path.read_bytes),
    "file-object": lambda path: (open(path, "wb"), path.read_bytes),
    "descriptor": lambda path: (os.open(path, os.O_WRONLY | os.O_CREAT, 0o600), path.read_bytes),
}


@pytest.fixture(params=list(DESTINATIONS), ids=list(DESTINATIONS))
def destination(request, tmp_path):
    """(what to pass as write's file, a function reading what was written)."""
    target, read = DESTINATIONS[request.param](tmp_path / "out")
    yield target, read
    if isinstance(target, int):
        os.close(target)
    elif hasattr(target, "close"):
        target.close()


def written(target, read):
    if hasattr(target, "flush"):
        target.flush()
    return read()


@pytest.mark.parametrize("order", [[], apt_pkg.REWRITE_PACKAGE_ORDER,
                                   apt_pkg.REWRITE_SOURCE_ORDER, ["Z", "Version"]],
                         ids=["no-order", "package-order", "source-order", "own-order"])
@pytest.mark.parametrize("old, tags", SAME_CHANGE,
                         ids=["none", "value", "remove", "add", "rename-with-value", "several"])
def test_write_matches_rewrite_section(destination, order, old, tags):
    target, read = destination
    sec = apt_pkg.TagSection(REWRITE_SAMPLE)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        expected = apt_pkg.rewrite_section(sec, order, old)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert sec.write(target, order=order, rewrite=tags) is None
    assert written(target, read).decode() == expected


def test_write_renames_keeping_the_value_and_keeps_bytes(tmp_path):
    sec = apt_pkg.TagSection(REWRITE_SAMPLE)
    sec.write(tmp_path / "renamed", [], [apt_pkg.TagRename("Version", "Ver")])
    assert (tmp_path / "renamed").read_text() == (
        "Package: a\nZ: z\n  more\nArchitecture: all\nVer: 1\n")
    raw = apt_pkg.TagSection(b"A: \xe9\n", bytes=True)
    raw.write(tmp_path / "raw", [], [])
    assert (tmp_path / "raw").read_bytes() == b"A: \xe9\n"


def test_write_follows_what_a_file_object_buffered(tmp_path):
    path = tmp_path / "joined"
    with open(path, "w") as f:
        f.write("Before: 1\n")
        apt_pkg.TagSection("A: 1\n").write(f, [], [])
        f.write("\n")
        apt_pkg.TagSection("B: 2\n").write(f, [], [])
    assert path.read_text() == "Before: 1\nA: 1\n\nB: 2\n"
    # A path is written afresh.
    apt_pkg.TagSection("C: 3\n").write(path, [], [])
    assert path.read_text() == "C: 3\n"


def closed_file():
    f = open(os.devnull, "w")
    f.close()
    return f


class FailingPath:
    """A path-like whose __fspath__ raises."""

    def __fspath__(self):
        raise PermissionError("no path for you")


class IntPath:
    """A path-like whose __fspath__ gives neither str nor bytes."""

    def __fspath__(self):
        return 3


@pytest.mark.parametrize("args, exc, text", [
    ((object(), [], []), TypeError, "file must be a path or have a fileno() method, not object"),
    ((1.5, [], []), TypeError, "file must be a path or have a fileno() method, not float"),
    ((io.BytesIO(), [], []), io.UnsupportedOperation, "fileno"),
    ((closed_file(), [], []), ValueError, "I/O operation on closed file"),
    ((-1, [], []), ValueError, "file descriptor cannot be a negative integer"),
    ((FailingPath(), [], []), PermissionError, "no path for you"),
    ((IntPath(), [], []), TypeError, "expected IntPath.__fspath__() to return str or bytes"),
    (("{tmp}/x", [3], []), TypeError, "order item 0 must be str, not int"),
    (("{tmp}/x", [], [("A", "1")]), TypeError,
     "rewrite item 0 must be a TagRewrite, TagRename or TagRemove, not tuple"),
    (("{tmp}/x", (), []), TypeError, None),
    (("{tmp}/x\0y", [], []), ValueError, "embedded null byte"),
    (("{tmp}/missing/x", [], []), apt_pkg.Error, "E:Could not open file {tmp}/missing/x"),
    ((9999, [], []), apt_pkg.Error, None),
], ids=["object", "float", "bytesio", "closed-file", "negative-fd", "fspath-raises",
        "fspath-gives-int", "order-item", "rewrite-item", "order-tuple", "nul-in-path",
        "missing-directory", "closed-descriptor"])
def test_write_errors(tmp_path, args, exc, text):
    args = tuple(a.replace("{tmp}", str(tmp_path)) if isinstance(a, str) else a for a in args)
    with pytest.raises(exc) as info:
        apt_pkg.TagSection("A: 1\n").write(*args)
    if text:
        assert str(info.value).startswith(text.replace("{tmp}", str(tmp_path)))


class EmptiesOrderOnFileno:
    """A file whose fileno() empties the order list write() was given."""

    def __init__(self, path, order):
        self.file = open(path, "wb")
        self.order = order

    def fileno(self):
        self.order.clear()
        return self.file.fileno()


@pytest.mark.parametrize("order, exc", [
    ([1], TypeError),
    (["Version", "\udcff"], UnicodeEncodeError),
], ids=["order-not-str", "order-not-encodable"])
def test_write_refusing_its_arguments_leaves_the_file_alone(tmp_path, order, exc):
    path = tmp_path / "kept"
    path.write_text("Keep: me\n")
    with pytest.raises(exc):
        apt_pkg.TagSection(REWRITE_SAMPLE).write(path, order, [])
    assert path.read_text() == "Keep: me\n"


def test_write_keeps_the_order_it_was_called_with(tmp_path):
    path = tmp_path / "out"
    order = ["Version", "Architecture"]
    target = EmptiesOrderOnFileno(path, order)
    with target.file:
        apt_pkg.TagSection(REWRITE_SAMPLE).write(target, order, [])
    assert order == []
    assert path.read_text() == "Version: 1\nArchitecture: all\nPackage: a\nZ: z\n  more\n"


def test_write_signature():
    import inspect
    assert str(inspect.signature(apt_pkg.TagSection.write)) == "(self, /, file, order, rewrite)"
    assert apt_pkg.TagSection.write.__doc__.startswith(
        "write(file: object, order: list, rewrite: list) -> None")


def capsule_entry(index):
    api = ctypes.pythonapi
    api.PyCapsule_GetPointer.restype = ctypes.c_void_p
    api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = api.PyCapsule_GetPointer(apt_pkg._C_API, b"apt_pkg._C_API")
    return (ctypes.c_void_p * 3).from_address(table + index * 3 * ctypes.sizeof(ctypes.c_void_p))


def test_capsule_section_copies_and_reader_refuses():
    from_cpp_t = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_bool,
                                   ctypes.py_object)
    get_cpp_t = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)
    _, from_cpp, get_cpp = capsule_entry(28)  # TagSection
    original = apt_pkg.TagSection("Package: a\nVersion: 1")
    copy = from_cpp_t(from_cpp)(get_cpp_t(get_cpp)(original), True, None)
    del original
    gc.collect()
    assert type(copy) is apt_pkg.TagSection and copy["Version"] == "1"
    for index in (27, 14):  # TagFile, Hashes
        with pytest.raises(TypeError, match="cannot be copied"):
            from_cpp_t(capsule_entry(index)[1])(None, True, None)


def test_capsule_copy_of_sections_read_by_a_moving_reader(write):
    from_cpp_t = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p, ctypes.c_bool,
                                   ctypes.py_object)
    get_cpp_t = ctypes.PYFUNCTYPE(ctypes.c_void_p, ctypes.py_object)
    _, from_cpp, get_cpp = capsule_entry(28)

    def native_copy(sec):
        return from_cpp_t(from_cpp)(get_cpp_t(get_cpp)(sec), True, None)

    tf = apt_pkg.TagFile(write("\n".join(BIG)))
    current = next(tf)
    assert str(native_copy(current)) == BIG[0]
    # Copied by the reader's next step and not used from Python since: the
    # native value already reads its own copy.
    for _ in range(3):
        next(tf)
    assert str(native_copy(current)) == BIG[0]
    assert tf.step()
    assert str(native_copy(tf.section)) == BIG[4]


def test_codec_of_python_code_that_moves_the_reader(tmp_path):
    # A codec written in Python may run anything while it decodes, here the
    # reader's next steps, which refill and reallocate the reader's buffer.
    path = tmp_path / "file"
    path.write_text("\n".join(BIG))
    run_python(f"""
        import codecs
        import apt_pkg

        path = {str(path)!r}
        BIG = {BIG_IN_CHILD}
        assert len(BIG) == {len(BIG)}

        class Source:
            encoding = "tagfile-test-moving"
            def __init__(self, f):
                self.f = f
            def fileno(self):
                return self.f.fileno()

        tf = None
        moved = []
        def decode(data, errors="strict"):
            if tf is not None and not moved:
                moved.extend(tf)
            return bytes(data).decode("latin-1"), len(data)

        def search(name):
            if name == "tagfile_test_moving":
                return codecs.CodecInfo(None, decode, name=name)
        codecs.register(search)

        with open(path, "rb") as f:
            tf = apt_pkg.TagFile(Source(f))
            first = next(tf)
            body = first["Body"]
        assert len(moved) == {len(BIG) - 1}
        assert body == "a" * 9000, body[:40]
        assert [s["Package"] for s in moved] == [f"big{{i}}" for i in range(1, {len(BIG)})]
        assert str(first) == BIG[0]
    """)


def test_finalizer_that_steps_the_reader_while_next_allocates(write):
    # Making the next section may start the collector; a finalizer it runs
    # may read on with the same reader.  The section it gets must own its
    # stanza once the reader moves on, and nothing may be lost.
    path = write("\n".join(BIG))
    run_python(f"""
        import gc, sys
        import apt_pkg

        path = {path!r}
        BIG = {BIG_IN_CHILD}
        assert len(BIG) == {len(BIG)}

        tf = apt_pkg.TagFile(path)
        # Dead sections are kept for reuse; with the reader's first one held
        # too, none is spare and the next section must be allocated.
        first = tf.section
        got = []

        class Garbage:
            def __init__(self):
                self.cycle = self
            def __del__(self):
                got.append(next(tf))

        current = next(tf)
        Garbage()
        gc.set_threshold(1)
        following = next(tf)
        gc.set_threshold(700)
        rest = list(tf)
        gc.collect()
        assert len(got) == 1, got
        sections = [current, got[0], following] + rest
        assert sorted(s["Package"] for s in sections) == [f"big{{i}}" for i in range({len(BIG)})]
        for s in sections:
            i = int(s["Package"][3:])
            assert str(s) == BIG[i]
        del tf, current, following, rest, sections
        gc.collect()
        assert sys.getrefcount(got[0]) == 2, sys.getrefcount(got[0])
    """)

"""_reader._Reader over real journal files written by systemd-journal-remote
from export text, so that every entry, field and timestamp is known."""

import gc
import os
import subprocess
import sys
import time

import pytest

import _reader
from journalfiles import (BASE_REALTIME, BOOT_A, BOOT_B, UNKNOWN_ID, Entry, journalctl,
                      parse_export, write_journal)

JOURNAL_START = "f77379a8490b408bbe5f6940505a777b"


def read_all(r, step="_next"):
    out = []
    while getattr(r, step)():
        out.append(r._get_all())
    return out


def open_fds():
    return len(os.listdir("/proc/self/fd"))


def test_module_frame():
    assert _reader.__doc__ == "Class to reads the systemd journal similar to journalctl."
    assert _reader.__version__ == "234"
    assert _reader._Reader.__doc__.startswith("_Reader([flags | path | files]) -> ...")
    consts = {n: getattr(_reader, n) for n in [
        "NOP", "APPEND", "INVALIDATE", "LOCAL_ONLY", "RUNTIME_ONLY", "SYSTEM", "SYSTEM_ONLY",
        "CURRENT_USER", "OS_ROOT"]}
    assert consts == {"NOP": 0, "APPEND": 1, "INVALIDATE": 2, "LOCAL_ONLY": 1, "RUNTIME_ONLY": 2,
                      "SYSTEM": 4, "SYSTEM_ONLY": 4, "CURRENT_USER": 8, "OS_ROOT": 16}
    m = _reader.Monotonic((5, b"x" * 16))
    assert type(m).__name__ == "Monotonic" and "journal.Monotonic" in repr(m)
    assert (m.timestamp, m.bootid) == (5, b"x" * 16)
    assert _reader.Monotonic.__doc__.startswith("A tuple of (timestamp, bootid)")


def test_type_shape():
    class Sub(_reader._Reader):
        pass
    r = Sub.__new__(Sub)
    assert r.closed
    assert not hasattr(_reader._Reader.__new__(_reader._Reader), "__dict__")
    with pytest.raises(TypeError):
        import weakref
        weakref.ref(_reader._Reader.__new__(_reader._Reader))


def test_reads_every_entry_forward_and_backward(reader, sample_journal):
    expected = [e.as_dict() for e in sample_journal.entries]
    assert read_all(reader) == expected
    reader.seek_tail()
    assert read_all(reader, "_previous") == expected[::-1]


def test_entries_agree_with_journalctl(reader, sample_journal):
    # Repeated fields come as lists in the library's enumeration order,
    # which is the order journalctl exports them in.
    exported = parse_export(journalctl(sample_journal.path, "-o", "export"))
    got = read_all(reader)
    assert len(got) == len(exported)
    for entry, fields in zip(got, exported):
        data = [(n, v) for n, v in fields if not n.startswith("__")]
        flat = []
        for name, value in entry.items():
            flat += [(name, v) for v in (value if isinstance(value, list) else [value])]
        assert sorted(flat) == sorted(data)
        for name in {n for n, _ in data}:
            values = [v for n, v in data if n == name]
            assert entry[name] == (values if len(values) > 1 else values[0])


def test_field_values(reader):
    assert reader._next()
    assert reader._get_all()["FOO"] == [b"1", b"2"]
    assert reader._get("MESSAGE") == b"first"
    assert reader._get("FOO") in (b"1", b"2")
    assert reader._next()
    assert reader._get("BIN") == b"a\nb\x00c\xff"
    assert reader._next()
    assert reader._get("MESSAGE").decode() == "grüße"
    reader._next(2)
    assert reader._get("EMPTY") == b""
    with pytest.raises(KeyError) as info:
        reader._get("NOT_THERE")
    assert info.value.args == ("NOT_THERE",)


def test_timestamps_and_boot_ids(reader, sample_journal):
    for e in sample_journal.entries:
        assert reader._next()
        assert reader._get_realtime() == e.realtime
        mono = reader._get_monotonic()
        assert isinstance(mono, _reader.Monotonic)
        assert mono == (e.monotonic, bytes.fromhex(e.boot))
        assert (mono.timestamp, mono.bootid) == (e.monotonic, bytes.fromhex(e.boot))


@pytest.mark.parametrize("steps, message", [
    ([("_next", 1)], "first"),
    ([("_next", 3)], "grüße"),
    ([("_next", 5)], "last"),
    ([("_next", 2), ("_next", 2)], "second boot"),
    ([("_next", 5), ("_previous", 3)], "binary"),
    ([("_next", 4), ("_next", -2)], "binary"),
    ([("_next", 5), ("_previous", 1)], "second boot"),
], ids=["one", "skip-3", "skip-to-last", "two-skips", "previous-3", "negative-next",
        "previous-1"])
def test_skips(reader, steps, message):
    for name, n in steps:
        assert getattr(reader, name)(n)
    assert reader._get("MESSAGE").decode() == message


def test_stepping_off_the_ends(reader):
    assert reader._next(5)
    assert reader._next() is False
    reader.seek_head()
    assert reader._next() and reader._previous() is False
    # A skip past the end stops at the last entry.
    reader.seek_head()
    assert reader._next(100) is True
    assert reader._get("MESSAGE") == b"last"


@pytest.mark.parametrize("method, skip, exc, text", [
    ("_next", 0, ValueError, "skip must be nonzero"),
    ("_previous", 0, ValueError, "skip must be nonzero"),
    ("_next", -2**63, OverflowError, None),
    ("_previous", -2**63, OverflowError, None),
    ("_next", 2**63, OverflowError, None),
    ("_next", "1", TypeError, None),
], ids=["next-zero", "previous-zero", "next-min", "previous-min", "next-too-big", "str"])
def test_skip_errors(reader, method, skip, exc, text):
    with pytest.raises(exc) as info:
        getattr(reader, method)(skip)
    if text:
        assert str(info.value) == text


def test_largest_skips(reader):
    assert reader._next(2**31 - 1)
    assert reader._get("MESSAGE") == b"last"
    assert reader._previous(2**31 - 1)
    assert reader._get("MESSAGE") == b"first"
    # The library takes no skip beyond INT_MAX.
    for skip in (2**31, 2**63 - 1, -2**63 + 1):
        with pytest.raises(OSError) as info:
            reader._next(skip)
        assert info.value.errno == 34


def test_previous_goes_through_next_of_a_subclass(sample_journal):
    calls = []

    class Traced(_reader._Reader):
        def _next(self, skip=1):
            calls.append(skip)
            return super()._next(skip)

    with Traced(0, files=[sample_journal.path]) as r:
        r._next(4)
        assert r._previous(2) and r._previous()
        assert r._get("MESSAGE") == b"first"
    assert calls == [4, -2, -1]


def messages(r):
    out = []
    while r._next():
        out.append(r._get("MESSAGE").decode())
    return out


@pytest.mark.parametrize("build, expected", [
    (lambda r: r.add_match("SYSLOG_IDENTIFIER=alpha"), ["first", "grüße"]),
    (lambda r: r.add_match(b"SYSLOG_IDENTIFIER=beta"), ["binary", "second boot"]),
    (lambda r: (r.add_match("SYSLOG_IDENTIFIER=alpha"), r.add_match("SYSLOG_IDENTIFIER=gamma")),
     ["first", "grüße", "last"]),
    (lambda r: (r.add_match("PRIORITY=3"), r.add_match("SYSLOG_IDENTIFIER=alpha")), ["grüße"]),
    (lambda r: (r.add_match("PRIORITY=3"), r.add_disjunction(), r.add_match("FOO=1")),
     ["first", "grüße", "last"]),
    (lambda r: (r.add_match("PRIORITY=6"), r.add_disjunction(), r.add_match("EMPTY="),
                r.add_conjunction(), r.add_match(f"_BOOT_ID={BOOT_B}")),
     ["second boot", "last"]),
    (lambda r: r.add_match("BIN=a\nb\x00c\xff".encode("latin-1")), ["binary"]),
    (lambda r: r.add_match("MESSAGE=nothing like this"), []),
    (lambda r: (r.add_match("PRIORITY=3"), r.flush_matches()),
     ["first", "binary", "grüße", "second boot", "last"]),
], ids=["one", "bytes", "same-field-or", "different-fields-and", "disjunction",
        "conjunction", "binary-value", "no-hit", "flushed"])
def test_matches(reader, build, expected):
    build(reader)
    assert messages(reader) == expected


@pytest.mark.parametrize("match", ["no equals sign", "=value", "lower=x", ""])
def test_invalid_match(reader, match):
    with pytest.raises(ValueError, match="^Invalid match$"):
        reader.add_match(match)


def test_seek_realtime(reader):
    reader.seek_realtime(BASE_REALTIME + 1_500_000)
    assert reader._next() and reader._get("MESSAGE") == "grüße".encode()
    reader.seek_realtime(0)
    assert reader._next() and reader._get("MESSAGE") == b"first"
    reader.seek_realtime(2**64 - 1)
    assert reader._previous() and reader._get("MESSAGE") == b"last"
    with pytest.raises(TypeError):
        reader.seek_realtime("0")


def test_seek_monotonic(reader):
    reader.seek_monotonic(2_500_000, BOOT_B)
    assert reader._next() and reader._get("MESSAGE") == b"last"
    reader.seek_monotonic(5_500_000, BOOT_A)
    assert reader._next() and reader._get("MESSAGE") == b"binary"
    with pytest.raises(ValueError, match="^Invalid bootid$"):
        reader.seek_monotonic(0, "not an id")
    # Without a boot id the current boot's is used; it has no entries here.
    reader.seek_monotonic(0)


def test_cursors(reader):
    cursors = []
    while reader._next():
        cursors.append(reader._get_cursor())
        assert reader.test_cursor(cursors[-1])
    assert len(set(cursors)) == 5
    assert not reader.test_cursor(cursors[0])
    reader.seek_cursor(cursors[2])
    assert reader._next() and reader._get("MESSAGE").decode() == "grüße"
    assert reader.test_cursor(cursors[2]) and not reader.test_cursor(cursors[1])


@pytest.mark.parametrize("cursor", ["", "garbage", "s=;i=;b="])
def test_invalid_cursor(reader, cursor):
    with pytest.raises(ValueError, match="^Invalid cursor$"):
        reader.seek_cursor(cursor)


@pytest.mark.parametrize("field", ["FOO", "SYSLOG_IDENTIFIER", "PRIORITY", "MESSAGE", "BIN",
                                   "EMPTY", "NOWHERE"])
def test_query_unique_agrees_with_journalctl(reader, sample_journal, field):
    # journalctl prints binary values in its own way, so those are compared
    # with what was written instead.
    expected = {v for e in sample_journal.entries for n, v in e.fields if n == field}
    got = reader.query_unique(field)
    assert got == expected
    if field != "BIN":
        lines = journalctl(sample_journal.path, "-F", field).splitlines()
        assert got == set(lines)


def test_query_unique_ignores_matches(reader):
    reader.add_match("SYSLOG_IDENTIFIER=gamma")
    assert reader.query_unique("FOO") == {b"1", b"2", b"3"}


@pytest.mark.parametrize("field", ["", "lower", "A=B"])
def test_query_unique_invalid_field(reader, field):
    with pytest.raises(ValueError, match="^Invalid field name$"):
        reader.query_unique(field)


def test_enumerate_fields_agrees_with_journalctl(reader, sample_journal):
    names = reader.enumerate_fields()
    assert names == {n for e in sample_journal.entries for n, _ in e.fields}
    assert names == set(journalctl(sample_journal.path, "-N").decode().split())


def test_data_before_next(reader):
    # No entry is current yet: these are errors, not empty results.
    for call in (reader._get_all, lambda: reader._get("MESSAGE"), reader._get_realtime,
                 reader._get_monotonic, reader._get_cursor):
        with pytest.raises(OSError) as info:
            call()
        assert type(info.value) is OSError and info.value.errno == 99


def test_closed_reader(sample_journal):
    r = _reader._Reader(0, files=[sample_journal.path])
    assert r.closed is False
    assert r.close() is None
    assert r.closed is True
    assert r.close() is None
    with pytest.raises(OSError) as info:
        r._next()
    assert info.value.errno == 22
    for call in (r._get_all, r._get_cursor, r.fileno, r.get_usage, r._get_realtime,
                 lambda: r.data_threshold, r.seek_head, r.get_timeout, r.process, r.wait,
                 r.has_runtime_files):
        with pytest.raises(OSError) as info:
            call()
        assert info.value.errno == 22
    with pytest.raises(ValueError, match="^Field enumeration failed$"):
        r.enumerate_fields()
    with pytest.raises(ValueError, match="^Invalid match$"):
        r.add_match("A=b")
    with pytest.raises(ValueError, match="^Invalid field name$"):
        r.query_unique("FOO")
    with pytest.raises(ValueError, match="^field name is not valid$"):
        r._get("MESSAGE")
    assert r.flush_matches() is None


def test_context_manager(sample_journal):
    with _reader._Reader(0, files=[sample_journal.path]) as r:
        assert isinstance(r, _reader._Reader) and not r.closed
        assert r._next()
    assert r.closed
    assert r.__exit__(None, None, None) is None


def test_open_by_directory_path_and_fd(sample_journal):
    with _reader._Reader(0, path=sample_journal.dir) as r:
        assert len(read_all(r)) == 5
    with _reader._Reader(0, path=os.fsencode(sample_journal.dir)) as r:
        assert len(read_all(r)) == 5
    fd = os.open(sample_journal.dir, os.O_RDONLY | os.O_DIRECTORY)
    try:
        with _reader._Reader(0, path=fd) as r:
            assert len(read_all(r)) == 5
    finally:
        os.close(fd)


def test_open_by_file_descriptors(sample_journal, tmp_path):
    other = str(tmp_path / "other.journal")
    write_journal(other, [Entry(BASE_REALTIME + 5_000_000, 9_000_000, BOOT_A,
                                [("MESSAGE", "from the other file")])])
    fds = [os.open(p, os.O_RDONLY) for p in (sample_journal.path, other)]
    try:
        with _reader._Reader(0, files=fds) as r:
            got = messages(r)
        with _reader._Reader(0, files=tuple(fds)) as r:
            assert messages(r) == got
    finally:
        for fd in fds:
            os.close(fd)
    # Interleaved by time.
    assert got == ["first", "binary", "grüße", "from the other file", "second boot", "last"]
    with _reader._Reader(0, files=[sample_journal.path, other]) as r:
        assert messages(r) == got


def test_descriptors_stay_the_callers(sample_journal, tmp_path):
    # The library closes the descriptors of a journal it closes; two readers
    # over one descriptor would close it twice (an abort in the library) and
    # the caller's own close would fail.
    fd = os.open(sample_journal.path, os.O_RDONLY)
    try:
        before = open_fds()
        first = _reader._Reader(0, files=[fd])
        second = _reader._Reader(0, files=[fd])
        first.close()
        assert len(read_all(second)) == 5
        second.close()
        os.fstat(fd)
        assert open_fds() == before
        # A failed open leaves nothing open either.
        not_a_journal = tmp_path / "plain"
        not_a_journal.write_bytes(b"x" * 4096)
        bad = os.open(not_a_journal, os.O_RDONLY)
        with pytest.raises(OSError):
            _reader._Reader(0, files=[fd, bad])
        os.close(bad)
        assert open_fds() == before
    finally:
        os.close(fd)


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"path": "/tmp", "files": ["x"]}, ValueError, "path and files cannot be specified simultaneously"),
    ({"path": 2**40}, OverflowError, "Value too large"),
    ({"path": -2**40}, OverflowError, "Value too large"),
    ({"files": [2**40]}, OverflowError, "Value too large"),
    ({"files": [3, 2**40]}, OverflowError, "Value too large"),
    ({"files": [3, "x"]}, TypeError, None),
    ({"files": ["x", 3]}, TypeError, None),
    ({"files": []}, IndexError, None),
    ({"files": 5}, TypeError, None),
    ({"path": 1.5}, TypeError, None),
    ({"flags": "1"}, TypeError, None),
    ({"flags": 0xffff}, ValueError, "Opening the journal failed"),
    ({"flags": 1, "path": "/tmp"}, ValueError, "Opening the journal failed"),
], ids=["path-and-files", "big-dir-fd", "negative-dir-fd", "big-file-fd", "second-fd-big",
        "fd-then-path", "path-then-fd", "empty-files", "files-int", "path-float", "flags-str",
        "bad-flags", "local-only-directory"])
def test_constructor_errors(kwargs, exc, text):
    kwargs.setdefault("flags", 0)
    with pytest.raises(exc) as info:
        _reader._Reader(**kwargs)
    if text:
        assert str(info.value) == text


@pytest.mark.parametrize("kwargs, exc, filename", [
    ({"files": ["/nonexistent/x.journal"]}, FileNotFoundError, "/nonexistent/x.journal"),
    ({"files": ["{journal}", "/nonexistent/y.journal"]}, FileNotFoundError,
     "/nonexistent/y.journal"),
    ({"path": "/nonexistent-dir"}, FileNotFoundError, "/nonexistent-dir"),
    ({"path": b"/nonexistent-dir"}, FileNotFoundError, "/nonexistent-dir"),
    ({"path": "{journal}"}, NotADirectoryError, "{journal}"),
    ({"files": [9999]}, OSError, None),
], ids=["missing-file", "second-file-missing", "missing-dir", "missing-dir-bytes",
        "file-as-dir", "closed-fd"])
@pytest.mark.parametrize("flags", [{}, {"flags": 0}], ids=["default-flags", "flags-0"])
def test_constructor_os_errors_name_the_path(sample_journal, kwargs, exc, filename, flags):
    def fill(v):
        return v.replace("{journal}", sample_journal.path) if isinstance(v, str) else v
    kwargs = {k: [fill(f) for f in v] if isinstance(v, list) else fill(v)
              for k, v in kwargs.items()}
    with pytest.raises(OSError) as info:
        _reader._Reader(**flags, **kwargs)
    assert type(info.value) is exc
    if filename is None:
        assert info.value.errno == 9 and info.value.filename is None
    else:
        assert info.value.filename == fill(filename)
        assert repr(fill(filename)) in str(info.value)


@pytest.fixture
def descriptor():
    """Opens a path read-only; closed after the test."""
    fds = []

    def open_(path, flags=os.O_RDONLY):
        fds.append(os.open(path, flags))
        return fds[-1]
    yield open_
    for fd in fds:
        os.close(fd)


@pytest.mark.parametrize("how", [
    lambda j, fd: _reader._Reader(files=[j.path]),
    lambda j, fd: _reader._Reader(path=j.dir),
    lambda j, fd: _reader._Reader(path=j.dir.encode()),
    lambda j, fd: _reader._Reader(files=[fd(j.path)]),
    lambda j, fd: _reader._Reader(path=fd(j.dir, os.O_RDONLY | os.O_DIRECTORY)),
], ids=["files", "directory", "directory-bytes", "file-descriptors", "directory-descriptor"])
def test_default_flags_open_named_files_and_directories(sample_journal, descriptor, how):
    with how(sample_journal, descriptor) as r:
        assert len(read_all(r)) == len(sample_journal.entries)


@pytest.mark.parametrize("flags", [_reader.LOCAL_ONLY, _reader.RUNTIME_ONLY],
                         ids=["local-only", "runtime-only"])
@pytest.mark.parametrize("where", ["path", "files"])
@pytest.mark.parametrize("by_keyword", [True, False], ids=["keyword", "positional"])
def test_explicit_flags_reach_the_library_unchanged(sample_journal, flags, where, by_keyword):
    named = {"path": sample_journal.dir, "files": [sample_journal.path]}[where]
    args, kwargs = ((), {"flags": flags}) if by_keyword else ((flags,), {})
    with pytest.raises(ValueError, match="^Opening the journal failed$"):
        _reader._Reader(*args, **kwargs, **{where: named})


def test_reinit_replaces_the_journal_without_leaking(sample_journal, fresh_journal):
    r = _reader._Reader(0, files=[sample_journal.path])
    before = open_fds()
    for _ in range(20):
        r.__init__(0, files=[fresh_journal.path])
    assert open_fds() == before
    assert messages(r) == ["start"]
    # A failed re-initialisation leaves the journal that was open.
    with pytest.raises(ValueError):
        r.__init__(0, path="/tmp", files=["x"])
    r.seek_head()
    assert messages(r) == ["start"]
    r.close()
    assert open_fds() < before


def test_deallocation_closes_the_journal(sample_journal):
    before = open_fds()
    for _ in range(20):
        r = _reader._Reader(0, files=[sample_journal.path])
        r._next()
        del r
    gc.collect()
    assert open_fds() == before


def test_data_threshold(reader):
    assert reader.data_threshold == 64 * 1024
    reader.data_threshold = 3
    assert reader.data_threshold == 3
    reader._next(2)
    # Truncated to the threshold (but never below the field name).
    assert reader._get_all()["BIN"].startswith(b"a")
    assert len(reader._get("MESSAGE")) <= len(b"binary")
    reader.data_threshold = 0
    assert reader._get("BIN") == b"a\nb\x00c\xff"


@pytest.mark.parametrize("value, exc, text", [
    ("3", TypeError, "Data threshold must be an int"),
    (3.0, TypeError, "Data threshold must be an int"),
    (2**70, OverflowError, None),
], ids=["str", "float", "huge"])
def test_data_threshold_errors(reader, value, exc, text):
    with pytest.raises(exc) as info:
        reader.data_threshold = value
    if text:
        assert str(info.value) == text
    assert reader.data_threshold == 64 * 1024


def test_data_threshold_cannot_be_deleted(reader):
    with pytest.raises(AttributeError, match="^Cannot delete data threshold$"):
        del reader.data_threshold
    with pytest.raises(AttributeError):
        reader.closed = True


def test_catalog(fresh_journal):
    fresh_journal.append([Entry(BASE_REALTIME + 1, 1_000_001, BOOT_A,
                                [("MESSAGE", "journal up"), ("MESSAGE_ID", JOURNAL_START)])])
    fresh_journal.append([Entry(BASE_REALTIME + 2, 1_000_002, BOOT_A,
                                [("MESSAGE", "unknown"), ("MESSAGE_ID", UNKNOWN_ID)])])
    with _reader._Reader(0, files=[fresh_journal.path]) as r:
        r._next()
        with pytest.raises(IndexError, match="^no MESSAGE_ID field$"):
            r.get_catalog()
        r._next()
        text = r.get_catalog()
        assert text == _reader._get_catalog(JOURNAL_START)
        assert text.startswith("Subject: ")
        r._next()
        with pytest.raises(KeyError) as info:
            r.get_catalog()
        assert info.value.args == (UNKNOWN_ID,)


@pytest.mark.parametrize("arg, exc, text", [
    ("not-an-id", ValueError, "Invalid id128"),
    (None, ValueError, "Invalid id128"),
    (UNKNOWN_ID, FileNotFoundError, None),
    (5, TypeError, None),
], ids=["malformed", "none", "unknown", "int"])
def test_module_catalog_errors(arg, exc, text):
    with pytest.raises(exc) as info:
        _reader._get_catalog(arg)
    if text:
        assert str(info.value) == text


def test_poll_interface(reader, sample_journal):
    fd = reader.fileno()
    assert fd >= 0 and os.fstat(fd)
    assert reader.reliable_fd() is True
    assert reader.get_events() & 1  # POLLIN
    assert reader.get_timeout() is None
    assert reader.get_timeout_ms() == -1
    assert reader.get_usage() == os.stat(sample_journal.path).st_blocks * 512
    assert reader.has_runtime_files() is False
    assert reader.has_persistent_files() is False


def drain(r):
    # The first wait after opening reports INVALIDATE: the files were new.
    while r.wait(0) != _reader.NOP:
        pass


def wait_for(r, wanted, budget=20):
    """wait() in short rounds until it reports wanted; the results seen."""
    seen = []
    deadline = time.monotonic() + budget
    while wanted not in seen and time.monotonic() < deadline:
        seen.append(r.wait(250_000))
    return seen


def test_wait_times_out_without_changes(fresh_journal):
    with _reader._Reader(0, files=[fresh_journal.path]) as r:
        drain(r)
        assert r.wait(50_000) == _reader.NOP
        assert r.wait(0) == _reader.NOP


def later_entry(message, n=1):
    return Entry(BASE_REALTIME + 3_600_000_000 * n, 99_000_000 * n, BOOT_A, [("MESSAGE", message)])


def test_wait_wakes_on_append_by_another_process(fresh_journal):
    with _reader._Reader(0, files=[fresh_journal.path]) as r:
        assert messages(r) == ["start"]
        drain(r)
        writer = subprocess.Popen([sys.executable, "-c", f"""
import sys, time
sys.path.insert(0, {os.path.dirname(__file__)!r})
from journalfiles import write_journal, Entry, BASE_REALTIME, BOOT_A
time.sleep(0.3)
write_journal({fresh_journal.path!r}, [Entry(BASE_REALTIME + 3_600_000_000, 99_000_000, BOOT_A,
                                             [("MESSAGE", "appended")])])
"""])
        try:
            seen = wait_for(r, _reader.APPEND)
        finally:
            assert writer.wait(60) == 0
        assert seen[-1] == _reader.APPEND
        assert messages(r) == ["appended"]


def test_wait_lets_other_threads_run(fresh_journal):
    # The append that ends the wait is made by this thread while the other
    # one waits: were the interpreter lock held, the wait would run out
    # instead and give NOP.
    import threading
    with _reader._Reader(0, files=[fresh_journal.path]) as r:
        messages(r)
        drain(r)
        results = []
        waiter = threading.Thread(target=lambda: results.append(r.wait(30_000_000)))
        waiter.start()
        fresh_journal.append([later_entry("while waiting")])
        waiter.join(60)
        assert results == [_reader.APPEND]
        assert messages(r) == ["while waiting"]


def test_wait_reports_a_new_file_in_the_directory(fresh_journal):
    with _reader._Reader(0, path=fresh_journal.dir) as r:
        assert messages(r) == ["start"]
        drain(r)
        writer = subprocess.Popen([sys.executable, "-c", f"""
import sys, time
sys.path.insert(0, {os.path.dirname(__file__)!r})
from journalfiles import write_journal, Entry, BASE_REALTIME, BOOT_A
time.sleep(0.3)
write_journal({os.path.join(fresh_journal.dir, "new.journal")!r},
              [Entry(BASE_REALTIME + 3_600_000_000, 99_000_000, BOOT_A, [("MESSAGE", "new file")])])
"""])
        try:
            seen = wait_for(r, _reader.INVALIDATE)
        finally:
            assert writer.wait(60) == 0
        assert _reader.INVALIDATE in seen
        # Let the reader see the file completely written.
        while r.wait(100_000) != _reader.NOP:
            pass
        assert messages(r) == ["new file"]


def test_runtime_and_persistent_files(namespace_child, sample_journal):
    # Files under /run count as runtime, under /var as persistent: shown in
    # a namespace with empty file systems over /run and /var/tmp.
    code = f"""
        import os, shutil, _reader
        answers = []
        for d in ("/run/log/journal/t", "/var/tmp/journal-test"):
            os.makedirs(d)
            shutil.copy({sample_journal.path!r}, d + "/system.journal")
            with _reader._Reader(0, path=d) as r:
                answers.append([r.has_runtime_files(), r.has_persistent_files()])
        result = answers
    """
    result = namespace_child(code, "mount -t tmpfs none /run && mount -t tmpfs none /var/tmp")
    assert result == [[True, False], [False, True]]


def test_reading_keeps_no_memory(sample_journal):
    # A missed reference release in the conversions would keep an object
    # (dict, bytes, list, str, set) per call.
    import tracemalloc

    def work(r):
        r.seek_head()
        while r._next():
            r._get_all(), r._get_monotonic(), r._get_cursor(), r._get_realtime()
            r._get("MESSAGE"), r.query_unique("FOO"), r.enumerate_fields()
            for call, exc in ((lambda: r._get("NONE"), KeyError), (r.get_catalog, LookupError)):
                try:
                    call()
                except exc:
                    pass

    with _reader._Reader(0, files=[sample_journal.path]) as r:
        work(r)
        tracemalloc.start()
        try:
            first = tracemalloc.get_traced_memory()[0]
            for _ in range(200):
                work(r)
            gc.collect()
            grown = tracemalloc.get_traced_memory()[0] - first
        finally:
            tracemalloc.stop()
    # 200 rounds of 5 entries: a leak of even one small object a call
    # would be far above this.
    assert grown < 20_000

"""Journal files for the tests: entries written as export text and turned
into journal files by systemd-journal-remote (a second run appends), and
journalctl's view of them."""

import os
import struct
import subprocess

JOURNAL_REMOTE = "/lib/systemd/systemd-journal-remote"
JOURNALCTL = "/usr/bin/journalctl"

BOOT_A = "0123456789abcdef0123456789abcdef"
BOOT_B = "fedcba9876543210fedcba9876543210"
# A message id no catalog knows.
UNKNOWN_ID = "00112233445566778899aabbccddeeff"
BASE_REALTIME = 1_700_000_000_000_000


def field_bytes(name, value):
    """One field in export format; values that are not plain text lines go
    in the binary form (name, 64-bit little-endian length, data)."""
    if isinstance(value, str):
        value = value.encode()
    if b"\n" in value or any(c < 0x20 and c != 0x09 for c in value):
        return name.encode() + b"\n" + struct.pack("<Q", len(value)) + value + b"\n"
    return name.encode() + b"=" + value + b"\n"


def export_text(entries):
    out = bytearray()
    for e in entries:
        out += field_bytes("__REALTIME_TIMESTAMP", str(e.realtime))
        out += field_bytes("__MONOTONIC_TIMESTAMP", str(e.monotonic))
        for name, value in e.fields:
            out += field_bytes(name, value)
        out += b"\n"
    return bytes(out)


class Entry:
    """A journal entry as written: its timestamps and its fields, in order,
    values as bytes."""

    def __init__(self, realtime, monotonic, boot, fields):
        self.realtime = realtime
        self.monotonic = monotonic
        self.boot = boot
        self.fields = [("_BOOT_ID", boot.encode())] + [
            (n, v.encode() if isinstance(v, str) else v) for n, v in fields]

    def as_dict(self):
        """What _get_all must give: repeated fields as lists."""
        d = {}
        for name, value in self.fields:
            if name in d:
                old = d[name]
                d[name] = old + [value] if isinstance(old, list) else [old, value]
            else:
                d[name] = value
        return d


def write_journal(path, entries):
    """Append entries to the journal file path (created if missing)."""
    export = f"{path}.{os.getpid()}.export"
    with open(export, "wb") as f:
        f.write(export_text(entries))
    try:
        subprocess.run([JOURNAL_REMOTE, "-o", str(path), export], check=True,
                       capture_output=True, timeout=60)
    finally:
        os.unlink(export)


def make_entries():
    """Two boots: three entries in the first, two in the second, with a
    repeated field, a binary field, UTF-8 text, an empty value and a message
    id."""
    a = [
        [("MESSAGE", "first"), ("PRIORITY", "6"), ("SYSLOG_IDENTIFIER", "alpha"),
         ("FOO", "1"), ("FOO", "2")],
        [("MESSAGE", "binary"), ("SYSLOG_IDENTIFIER", "beta"), ("PRIORITY", "6"),
         ("BIN", b"a\nb\x00c\xff")],
        [("MESSAGE", "grüße"), ("MESSAGE_ID", UNKNOWN_ID), ("SYSLOG_IDENTIFIER", "alpha"),
         ("PRIORITY", "3")],
    ]
    b = [
        [("MESSAGE", "second boot"), ("SYSLOG_IDENTIFIER", "beta"), ("PRIORITY", "6")],
        [("MESSAGE", "last"), ("SYSLOG_IDENTIFIER", "gamma"), ("EMPTY", ""), ("PRIORITY", "3"),
         ("FOO", "3")],
    ]
    entries = []
    for i, fields in enumerate(a):
        entries.append(Entry(BASE_REALTIME + i * 1_000_000, 5_000_000 + i * 1_000_000, BOOT_A, fields))
    for i, fields in enumerate(b):
        entries.append(Entry(BASE_REALTIME + (10 + i) * 1_000_000, 2_000_000 + i * 1_000_000,
                             BOOT_B, fields))
    return entries


class Journal:
    """A journal file in its own directory and the entries it holds."""

    def __init__(self, directory, entries):
        self.dir = directory
        self.path = os.path.join(directory, "system.journal")
        self.entries = entries

    def append(self, entries):
        write_journal(self.path, entries)
        self.entries = self.entries + list(entries)


def journalctl(path, *args):
    return subprocess.run([JOURNALCTL, "--file", path, *args], check=True,
                          capture_output=True, timeout=60).stdout


def parse_export(data):
    """journalctl -o export output as a list of field lists (name, bytes)."""
    entries, fields, i = [], [], 0
    while i < len(data):
        if data[i:i + 1] == b"\n":
            entries.append(fields)
            fields = []
            i += 1
            continue
        nl = data.index(b"\n", i)
        line = data[i:nl]
        if b"=" in line:
            name, _, value = line.partition(b"=")
            i = nl + 1
        else:
            name = line
            (size,) = struct.unpack("<Q", data[nl + 1:nl + 9])
            value = data[nl + 9:nl + 9 + size]
            i = nl + 9 + size + 1
        fields.append((name.decode(), value))
    if fields:
        entries.append(fields)
    return entries

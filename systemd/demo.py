"""A short tour of _daemon, _reader, login and id128: a journal written here
from export text, read back, filtered and queried; a readiness notification
received on our own socket; descriptor type tests; this machine's ids and
login state (read only)."""

import os
import shutil
import socket
import subprocess
import tempfile

import _daemon
import _reader
import id128
import login

EXPORT = b"".join(
    b"__REALTIME_TIMESTAMP=%d\n__MONOTONIC_TIMESTAMP=%d\n"
    b"_BOOT_ID=0123456789abcdef0123456789abcdef\n"
    b"SYSLOG_IDENTIFIER=%s\nPRIORITY=%d\nMESSAGE=%s\n\n"
    % (1_700_000_000_000_000 + i * 1_000_000, 1_000_000 + i * 1_000_000, ident, prio, msg)
    for i, (ident, prio, msg) in enumerate([
        (b"web", 6, b"listening on port 8080"),
        (b"db", 6, b"ready for connections"),
        (b"web", 3, b"upstream timed out"),
        (b"cron", 6, b"job started"),
        (b"web", 6, b"request served"),
    ]))


def section(title: str) -> None:
    print(f"\n== {title}")


def text(value: bytes | list[bytes]) -> str:
    """A journal field's value as text (the first, when it has several)."""
    return (value if isinstance(value, bytes) else value[0]).decode()


def main() -> None:
    print(f"_reader {_reader.__version__} from {_reader.__file__}")
    tmp = tempfile.mkdtemp(prefix="systemd-demo-")
    try:
        export = os.path.join(tmp, "demo.export")
        with open(export, "wb") as f:
            f.write(EXPORT)
        path = os.path.join(tmp, "demo.journal")
        subprocess.run(["/lib/systemd/systemd-journal-remote", "-o", path, export],
                       check=True, capture_output=True)

        section("a journal file, read forward")
        with _reader._Reader(0, files=[path]) as r:
            while r._next():
                e = r._get_all()
                print(f"  {r._get_realtime()}  {text(e['SYSLOG_IDENTIFIER']):5} "
                      f"p{text(e['PRIORITY'])}  {text(e['MESSAGE'])}")

            section("matches: SYSLOG_IDENTIFIER=web and PRIORITY=6, newest first")
            r.add_match("SYSLOG_IDENTIFIER=web")
            r.add_match("PRIORITY=6")
            r.seek_tail()
            while r._previous():
                print(f"  {r._get('MESSAGE').decode()}  ({r._get_monotonic().timestamp} us)")
            r.flush_matches()

            section("fields and unique values")
            print("  fields:", ", ".join(sorted(r.enumerate_fields())))
            print("  identifiers:", ", ".join(sorted(v.decode() for v in r.query_unique("SYSLOG_IDENTIFIER"))))

        section("readiness notification to our own socket")
        sock_path = os.path.join(tmp, "notify")
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as s:
            s.bind(sock_path)
            os.environ["NOTIFY_SOCKET"] = sock_path
            sent = _daemon.notify("READY=1\nSTATUS=demo running")
            print(f"  sent: {sent}; received: {s.recv(100)!r}")
            del os.environ["NOTIFY_SOCKET"]
            print(f"  _is_socket_unix on it: {_daemon._is_socket_unix(s.fileno(), socket.SOCK_DGRAM)}")
        print(f"  booted under a service manager: {_daemon.booted()}")

        section("128-bit ids")
        print(f"  boot id:    {id128.get_boot()}")
        try:
            print(f"  machine id: {id128.get_machine()}")
        except OSError as e:
            print(f"  machine id: unusable ({e.strerror})")
        print(f"  random:     {id128.randomize()}")
        print(f"  SD_MESSAGE_JOURNAL_START = {id128.SD_MESSAGE_JOURNAL_START.hex}")

        section("login state of this machine")
        print(f"  seats: {login.seats()}  sessions: {login.sessions()}")
        print(f"  uids: {login.uids()}  machines: {login.machine_names()}")
        try:
            with login.Monitor() as m:
                print(f"  monitor: descriptor {m.fileno()}, poll events {m.get_events()}, "
                      f"timeout {m.get_timeout_ms()} ms")
        except OSError as e:
            print(f"  monitor: nothing to watch here ({e.strerror})")
    finally:
        shutil.rmtree(tmp)


if __name__ == "__main__":
    main()

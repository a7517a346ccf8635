"""The runtime's system services: logging to /dev/kmsg, pseudo-terminals,
directories, realpath, mount tables (also inside a private mount
namespace), the root-only user database, host names, address conversion
and reserved ports, and the boot-time calls' refusals."""

import errno
import os
import re
import secrets
import subprocess

import pytest

from results import key_values, plain_env, run_ok

DEVKMSG = "/proc/sys/kernel/printk_devkmsg"


@pytest.fixture
def kmsg():
    """A reader of the kernel-log records written from now on.  Writes to
    /dev/kmsg are let through unlimited meanwhile (with the default
    rate limit only 10 lines pass per 5 s and descriptor) and the setting
    is restored.  A setting fixed at boot cannot change (EINVAL): each
    program writes fewer lines than the limit anyway."""
    if os.geteuid() != 0 or not os.path.exists(DEVKMSG):
        pytest.skip("needs root and /dev/kmsg")
    with open(DEVKMSG) as f:
        old = f.read().strip()
    try:
        with open(DEVKMSG, "w") as f:
            f.write("on")
    except OSError as e:
        if e.errno != errno.EINVAL:
            raise
        old = None
    fd = os.open("/dev/kmsg", os.O_RDONLY | os.O_NONBLOCK)
    os.lseek(fd, 0, os.SEEK_END)

    def records():
        found = []
        while True:
            try:
                rec = os.read(fd, 16384).decode(errors="replace")
            except BlockingIOError:
                return found
            except BrokenPipeError:     # records overwritten meanwhile
                continue
            prefix, _, rest = rec.partition(";")
            found.append((int(prefix.split(",")[0]), rest.split("\n")[0]))
    try:
        yield records
    finally:
        os.close(fd)
        if old is not None:
            with open(DEVKMSG, "w") as f:
                f.write(old)


def our_lines(records, tag):
    return [(pri, text) for pri, text in records() if tag in text]


@pytest.mark.parametrize("ident,options,prefix", [
    ("app", 1, r"app\[\d+\]: "),            # LOG_PID
    ("app", 0, r"app: "),
    ("-", 0, r""),                          # no identity
    ("-", 1, r"\[\d+\]: "),
    ("i" * 40, 0, "i" * 31 + ": "),         # identity cut to 31 characters
], ids=["pid", "ident", "no-ident", "pid-no-ident", "long-ident"])
def test_syslog_lines_in_the_kernel_log(target, programs, kmsg, ident, options, prefix):
    tag = "tinsel-" + secrets.token_hex(6)
    done = target.run(programs("services"), "syslog", ident, options, tag)
    assert done.returncode == 0 and done.stderr == b""
    lines = our_lines(kmsg, tag)
    # The level is kept, the facility replaced by the kernel's user one;
    # a message's own newline is not doubled; %m is the text of errno.
    assert [pri for pri, _ in lines] == [8 | 3, 8 | 7, 8 | 4, 8 | 5]
    texts = [text for _, text in lines]
    for text, msg in zip(texts, [tag, tag + " with newline", tag + " number 42",
                                 tag + " No such file or directory, 100% %m"]):
        assert re.fullmatch(prefix + re.escape(msg), text), text


def test_syslog_copy_to_stderr_and_long_lines(target, programs, kmsg):
    tag = "tinsel-" + secrets.token_hex(6)
    done = target.run(programs("services"), "syslog", tag, 0x20, "long")
    # LOG_PERROR: the same line without its priority, on standard error.
    err = done.stderr.decode()
    line = tag + ": " + "".join(chr(ord("a") + i % 26) for i in range(2000))
    lines = our_lines(kmsg, tag)
    assert len(lines) == 1
    # Cut to 1023 characters with its newline; a kernel that takes fewer
    # bytes per write gets it again cut to 976.
    assert lines[0][1] in (line[:1020], line[:972])
    assert err == line[:1020] + "\n"


def test_pty_round_trip(target, programs):
    v = run_ok(target, programs("services"), "pty")
    assert v == {
        "master": "1", "grantpt": "0", "unlockpt": "0", "ptsname.matches": "1", "slave": "1",
        "isatty.slave": "1", "isatty.master": "1", "to_master.crlf": "1",
        "to_slave": "hello", "getpt.other": "1",
        "pipe.isatty": "0", "pipe.ptsname": "1", "pipe.unlockpt": "-1 errno=25",
        "pipe.grantpt": "-1 errno=22"}


@pytest.fixture(scope="module")
def many_entries(tmp_path_factory):
    """3,000 entries with names from 1 to 255 characters, more than one
    directory read holds."""
    d = tmp_path_factory.mktemp("many")
    for i in range(3000):
        name = f"{i:04d}" + "n" * (i % 252)
        if i % 7 == 0:
            (d / name).mkdir()
        else:
            (d / name).touch()
    (d / ".hidden").touch()
    return d


def test_scandir_and_readdir(target, programs, many_entries):
    done = target.run(programs("services"), "dir", many_entries)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    names = sorted(os.listdir(many_entries) + [".", ".."])
    assert lines[0] == f"sorted={len(names)}"
    assert [l[5:] for l in lines[1:1 + len(names)]] == names
    v = key_values(done.stdout)
    assert (v["filtered"], v["filtered.records"]) == ("3000", "3000")
    assert (v["readdir"], v["closedir"]) == (str(len(names)), "0")
    assert (v["missing"], v["opendir.file"]) == ("-1 errno=2", "1 errno=20")


@pytest.fixture
def link_tree(tmp_path):
    (tmp_path / "a" / "b").mkdir(parents=True)
    (tmp_path / "a" / "b" / "file").touch()
    (tmp_path / "link").symlink_to("a/b")
    (tmp_path / "chain").symlink_to("link/file")
    (tmp_path / "dangling").symlink_to("nowhere")
    (tmp_path / "loop1").symlink_to("loop2")
    (tmp_path / "loop2").symlink_to("loop1")
    return tmp_path


@pytest.mark.parametrize("path,err", [
    ("a/b/file", 0),
    ("./a/../a/b/../b/file", 0),
    ("link", 0),
    ("chain", 0),
    ("link/../..", 0),          # ".." after a link is taken in the link's target
    (".", 0),
    ("/", 0),
    ("a//b///", 0),
    ("dangling", errno.ENOENT),
    ("loop1", errno.ELOOP),
    ("a/b/file/", errno.ENOTDIR),
    ("missing/x", errno.ENOENT),
    ("", errno.ENOENT),
], ids=lambda v: str(v) or "empty")
def test_realpath(target, programs, link_tree, path, err):
    old = os.getcwd()
    os.chdir(link_tree)
    try:
        done = target.run(programs("services"), "realpath", path)
    finally:
        os.chdir(old)
    want = f"null errno={err}" if err else os.path.realpath(os.path.join(link_tree, path))
    assert done.stdout.decode() == want + "\n"


MOUNT_TABLE = (
    "# a comment\n"
    "\n"
    "dev1 /mnt/a ext4 rw,noatime 1 2\n"
    "dev2 /mnt/b xfs " + "o" * 1100 + " 0 0\n"
    "dev3\t/mnt/c\\040d vfat  defaults\n"
    "dev4 /mnt/e tmpfs\n"
    "dev5\n"
    "dev6 /mnt/f nfs ro 0 0\n")


@pytest.mark.parametrize("size,entries", [
    # getmntent's 1024-byte line: the over-long line's head is the entry,
    # its tail is dropped; a line without a type ends the table.
    (None, ["dev1|/mnt/a|ext4|rw,noatime|1|2",
            "dev2|/mnt/b|xfs|" + "o" * (1023 - 16) + "|0|0",
            "dev3|/mnt/c d|vfat|defaults|0|0",
            "dev4|/mnt/e|tmpfs||0|0"]),
    (40, ["dev1|/mnt/a|ext4|rw,noatime|1|2",
          "dev2|/mnt/b|xfs|" + "o" * (39 - 16) + "|0|0",
          "dev3|/mnt/c d|vfat|defaults|0|0",
          "dev4|/mnt/e|tmpfs||0|0"]),
    # A cut that leaves no type passes the line over.
    (12, []),
], ids=["getmntent", "small-buffer", "tiny-buffer"])
def test_mount_table_file(target, programs, tmp_path, size, entries):
    table = tmp_path / "fstab"
    table.write_text(MOUNT_TABLE)
    args = ["mounts", table] + ([size] if size else [])
    lines = target.run(programs("services"), *args).stdout.decode().splitlines()
    if size == 12:
        # "dev1 /mnt/a" and the like never reach a type: every line is cut
        # and passed over, so the table reads as empty.
        assert lines == ["endmntent=1"]
    else:
        assert lines == entries + ["endmntent=1"]


def unshared(*command):
    return subprocess.run(["unshare", "--mount", "--propagation", "private", *map(str, command)],
                          capture_output=True, env=plain_env(), timeout=120)


def decode(field):
    return re.sub(r"\\([0-3][0-7][0-7])", lambda m: chr(int(m.group(1), 8)), field)


@pytest.fixture
def private_mounts():
    if os.geteuid() != 0:
        pytest.skip("mount namespaces need root")


def test_proc_mounts_in_a_private_namespace(target, programs, tmp_path, private_mounts):
    # A mount point of over 1,024 characters, then one with a space.
    deep = tmp_path.joinpath(*["d" * 200] * 6)
    deep.mkdir(parents=True)
    spaced = tmp_path / "after dir"
    spaced.mkdir()
    before, after = tmp_path / "before", tmp_path / "after"
    runner = " ".join(target.runner)
    script = (f'mount -t tmpfs tinsel-long "{deep}" && mount -t tmpfs tinsel-after "{spaced}"'
              f' && cat /proc/self/mounts > "{before}"'
              f' && {runner} "{programs("services")}" mounts /proc/self/mounts'
              f' && cat /proc/self/mounts > "{after}"')
    # Mounts made on the machine meanwhile can still change the table
    # during a run; such a run is repeated.
    for _ in range(5):
        done = unshared("sh", "-c", script)
        assert done.returncode == 0, done.stderr
        if before.read_text() == after.read_text():
            break
    table = after.read_text().splitlines()
    assert any(len(l) > 1024 for l in table)
    expected = ["|".join(map(decode, l.split()[:4])) + "|" + "|".join(l.split()[4:6])
                for l in table if len(l) < 1023]
    lines = done.stdout.decode().splitlines()
    assert lines[-1] == "endmntent=1"
    assert lines[:-1] == expected
    assert lines[-2].startswith(f"tinsel-after|{spaced}|tmpfs|")


def test_mount_and_umount(target, programs, tmp_path, private_mounts):
    (tmp_path / "m").mkdir()
    done = unshared(*target.runner, programs("services"), "mount", tmp_path / "m")
    assert key_values(done.stdout) == {"mount": "0", "listed": "1", "umount": "0",
                                       "after": "0", "again": "-1 errno=22"}
    assert not os.path.ismount(tmp_path / "m")


def test_users_groups_and_host_names(target, programs):
    v = run_ok(target, programs("services"), "ids")
    assert v["pw"] == "root::0:0:root:/:/bin/sh" and v["pwuid0"] == "1"
    assert v["pw.other"] == v["pwuid1"] == "1 errno=2"
    # No members: an empty list, not a null one that callers walk into.
    assert v["gr"] == "root::0:0" and v["grgid0"] == "1"
    assert v["gr.other"] == v["grgid4"] == "1 errno=2"
    u = os.uname()
    assert v["host"] == f"0 {u.nodename}" and v["host.fits"] == "0"
    assert v["host.short"] == v["domain.short"] == "-1 errno=22"
    with open("/proc/sys/kernel/domainname") as f:
        assert v["domain"] == "0 " + f.read().strip()


# (call, expected output, whether the system's C library answers the same)
INET = [
    ("aton:1.2.3.4", "1 1.2.3.4", True),
    ("aton:255.255.255.255", "1 255.255.255.255", True),
    ("aton:0.0.0.0", "1 0.0.0.0", True),
    ("aton:256.1.1.1", "0 -", True),
    ("aton:300.1.1.1", "0 -", True),        # no wrapping to 44
    ("aton:1.2.3.4.5", "0 -", True),
    ("aton:1..2.3", "0 -", True),
    ("aton: 1.2.3.4", "0 -", False),
    ("aton:1.2.3", "0 -", False),           # four parts always
    ("aton:0x1.2.3.4", "0 -", False),       # decimal parts only
    ("aton:010.0.0.1", "1 10.0.0.1", False),
    ("aton:1.2.3.4 ", "0 -", False),
    ("aton:1.2.3.0004", "0 -", False),
    ("addr:10.0.0.1", "0a000001", True),
    ("addr:bad", "ffffffff", True),
    ("pton4:192.168.0.1", "1 c0a80001", True),
    ("pton4:1.2.3.256", "0", True),
    ("pton6:::1", "1 " + "00" * 15 + "01", True),
    ("pton6:::", "1 " + "00" * 16, True),
    ("pton6:1:2:3:4:5:6:7:8", "1 00010002000300040005000600070008", True),
    ("pton6:1::8", "1 00010000000000000000000000000008", True),
    ("pton6:fe80::0203:04ff:fe05:0607", "1 fe80000000000000020304fffe050607", True),
    ("pton6:ABCD:ef01:2345:6789:abcd:ef01:2345:6789", "1 abcdef0123456789abcdef0123456789",
     True),
    ("pton6:1:2:3:4:5:6::7", "1 00010002000300040005000600000007", True),
    ("pton6:1:2:3:4:5:6:7", "0", True),     # six colons and no "::"
    ("pton6:12345::1", "0", True),          # five digits in a group
    ("pton6::1:2:3:4:5:6:7", "0", True),    # single leading colon
    ("pton6:1:2:3:4:5:6:7:", "0", True),    # single trailing colon
    ("pton6::::", "0", True),
    ("pton6:1:::2", "0", True),
    ("pton6:1::2::3", "0", True),
    ("pton6:1:2:3:4:5:6:7:8:9", "0", True),
    ("pton6:", "0", True),
    ("pton6:::ffff:1.2.3.4", "0", False),   # no dotted tail
    ("pton6:::1:2:3:4:5:6:7", "0", False),  # at most seven colons
    ("ntop4:7f000001", "127.0.0.1 errno=0", True),
    ("ntop4:7f000001,10", "127.0.0.1 errno=0", True),
    ("ntop4:7f000001,9", "null errno=28", True),
    ("ntop6:" + "00" * 15 + "01", "0:0:0:0:0:0:0:1 errno=0", False),
    ("ntop6:" + "00" * 15 + "01,16", "0:0:0:0:0:0:0:1 errno=0", False),
    ("ntop6:" + "00" * 15 + "01,15", "null errno=28", False),
    ("ntop6:20010db8000000000000ff0000428329", "2001:db8:0:0:0:ff00:42:8329 errno=0", False),
    ("ntop6:abcdef0123456789abcdef0123456789",
     "abcd:ef01:2345:6789:abcd:ef01:2345:6789 errno=0", True),
    ("family:", "pton=-1 errno=97 ntop=1 errno=97", True),
]


def test_address_conversion(target, programs, system_programs):
    calls = [call for call, _, _ in INET]
    ours = target.run(programs("inet"), *calls).stdout.decode().splitlines()
    theirs = subprocess.run([system_programs("inet"), *calls], capture_output=True,
                            env=plain_env()).stdout.decode().splitlines()
    assert list(zip(calls, ours)) == [(call, want) for call, want, _ in INET]
    standard = [(call, want) for (call, want, std) in INET if std]
    assert [(c, t) for c, t in zip(calls, theirs) if (c, t) in standard] == standard


def test_bindresvport(target, programs):
    if os.geteuid() != 0:
        pytest.skip("reserved ports need root")
    v = run_ok(target, programs("services"), "resvport")
    assert v == {"first": "0", "second": "0", "ports.reserved": "1", "ports.differ": "1",
                 "given.port": "1", "family": "-1 errno=96"}


def test_boot_calls_refused(target, programs):
    # Only refusals: an unknown reboot command, too many kexec segments,
    # a module image that is no ELF file (or the kernel lacks the call).
    v = run_ok(target, programs("services"), "boot")
    assert v["reboot"] == "-1 errno=22"
    assert v["kexec_load"] in ("-1 errno=22", "-1 errno=1", "-1 errno=38")
    assert v["init_module"] in ("-1 errno=8", "-1 errno=1", "-1 errno=38")

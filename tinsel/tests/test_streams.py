"""Streams seen from outside: buffering through a terminal and a pipe, the
flush at exit, errors of /dev/full, seek/tell sequences, line reading,
whole-item reads and writes, and the printing family's results."""

import errno
import os
import pty
import subprocess

import pytest

from results import key_values, plain_env, run_ok


def run_on_pty(target, program, *args):
    """Runs program with standard output on a terminal and standard error
    on a pipe; returns (status, terminal output, error output)."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(list(target.runner) + [str(program), *args],
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE,
                                env=plain_env())
        os.close(slave)
        slave = None
        err = proc.stderr.read()
        status = proc.wait(timeout=120)
        out = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError as e:      # EIO: the terminal's other side is gone
                if e.errno != errno.EIO:
                    raise
                break
            if not chunk:
                break
            out += chunk
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    return status, out, err


# Raw writes ("|", "#") mark what had left the stream at that moment.
@pytest.mark.parametrize("where,expected", [
    ("terminal", b"a\r\n|bc#d\r\ntail"),     # line buffered: up to the last newline
    ("pipe", b"|a\nbc#d\ntail"),             # fully buffered: at fflush and at exit
])
def test_buffering_modes(target, programs, where, expected):
    if where == "terminal":
        status, out, err = run_on_pty(target, programs("streams"), "buffering")
    else:
        done = target.run(programs("streams"), "buffering")
        status, out, err = done.returncode, done.stdout, done.stderr
    assert (status, out) == (0, expected)
    assert err == b"e|"                        # standard error is unbuffered


def test_dev_full_errors_reach_fflush_and_fclose(target, programs):
    v = run_ok(target, programs("streams"), "full")
    assert (v["full.open"], v["full.fputs"]) == ("1", "4")    # accepted into the buffer
    assert (v["full.fflush"], v["full.fflush.errno"], v["full.ferror"]) == \
        ("-1", str(errno.ENOSPC), "1")
    assert v["full.fclose"] == "-1"            # the lost output is not hidden
    assert (v["full.fflush_all"], v["full.fclose_after"]) == ("-1", "-1")
    assert (v["missing.null"], v["missing.errno"]) == ("1", str(errno.ENOENT))


def test_exit_flush_to_dev_full_keeps_the_status(target, programs):
    with open("/dev/full", "wb") as full:
        done = subprocess.run(list(target.runner) + [str(programs("streams")), "buffering"],
                              stdout=full, stderr=subprocess.PIPE, env=plain_env(),
                              timeout=120)
    assert (done.returncode, done.stderr) == (0, b"e|")


def test_unbuffered_write_errors_are_reported_and_nothing_is_kept(target, programs, tmp_path):
    """Standard error on /dev/full: each write says it failed, and keeps
    nothing back that would come out later, once the descriptor works."""
    path = tmp_path / "err"
    with open("/dev/full", "wb") as full:
        done = subprocess.run(list(target.runner) + [str(programs("streams")), "unbuffered",
                                                     str(path)],
                              stdout=subprocess.PIPE, stderr=full, env=plain_env(),
                              timeout=120)
    assert done.returncode == 0
    v = key_values(done.stdout)
    assert (v["nobuf.fputc"], v["nobuf.fputs"], v["nobuf.fwrite"], v["nobuf.fprintf"],
            v["nobuf.ferror"]) == ("-1", "0", "0", "0", "1")
    assert v["nobuf.fputs_after"] == "5"
    assert path.read_bytes() == b"after"


def test_seek_and_tell(target, programs, tmp_path):
    v = run_ok(target, programs("streams"), "seek", tmp_path / "digits")
    assert v["seek.tell_after_write"] == "20"
    assert v["seek.ungetc_before_read"] == "-1"       # no room before the first read
    assert (v["seek.fread10"], v["seek.tell10"], v["seek.cur0"], v["seek.fd_offset"]) == \
        ("10", "10", "0", "10")
    assert (v["seek.getc_a"], v["seek.ungetc_z"], v["seek.tell_after_ungetc"],
            v["seek.getc_z"], v["seek.getc_b"]) == (str(ord("a")), str(ord("Z")), "10",
                                                    str(ord("Z")), str(ord("b")))
    assert (v["seek.end_minus3"], v["seek.getc_h"], v["seek.tell18"]) == \
        ("0", str(ord("h")), "18")
    assert (v["seek.read_to_end"], v["seek.eof"], v["seek.set5"], v["seek.eof_cleared"],
            v["seek.getc_5"]) == ("2", "1", "0", "0", str(ord("5")))
    assert (v["seek.bad_whence"], v["seek.ferror"], v["seek.rewind"],
            v["seek.ferror_cleared"], v["seek.getc_0"]) == ("-1", "1", "0", "0", str(ord("0")))
    # Writing after reading: the unread input is given back first.
    assert (v["seek.tell_mixed"], v["seek.mixed"]) == ("4", "01AB45")
    assert (v["seek.socket_line"], v["seek.socket_fputs"], v["seek.socket_fflush"],
            v["seek.socket_ferror"], v["seek.socket_reply"]) == ("hello", "6", "0", "0", "reply")
    assert (v["seek.pipe"], v["seek.pipe.errno"], v["seek.pipe_tell"]) == \
        ("-1", str(errno.ESPIPE), "-1")
    assert (v["seek.append_tell"], v["seek.append_plus_tell"]) == ("13", "14")
    assert (tmp_path / "digits").read_bytes() == b"01AB456789abcdefghij"


def test_fopen_modes(target, programs, tmp_path):
    v = run_ok(target, programs("streams"), "modes", tmp_path)
    results = {k[len("mode."):]: val for k, val in v.items() if k.startswith("mode.")}
    enoent, eexist = str(-errno.ENOENT), str(-errno.EEXIST)
    assert results == {
        "r_missing": enoent, "rplus_missing": enoent,               # r never creates
        "w_creates": "1", "w_creates.cloexec": "0", "w_creates.content": "W",
        "a_appends": "1", "a_appends.cloexec": "0", "a_appends.content": "WW",
        "rplus_overwrites": "1", "rplus_overwrites.cloexec": "0",
        "rplus_overwrites.content": "WW",
        "x_exists": eexist,
        "w_truncates_e": "1", "w_truncates_e.cloexec": "1", "w_truncates_e.content": "W",
        # 'r' after 'w' is read-only again: nothing written, nothing created.
        "r_resets_w": "0", "r_resets_w.cloexec": "0", "r_resets_w.content": "W",
        "r_resets_w_missing": enoent,
        "unknown_ignored": "1", "unknown_ignored.cloexec": "0", "unknown_ignored.content": "W",
    }


def test_fgets_keeps_a_last_line_without_newline(target, programs, tmp_path):
    path = tmp_path / "lines"
    path.write_bytes(b"one\ntwo\nlast")
    done = target.run(programs("streams"), "lines", path)
    assert done.returncode == 0, done.stderr
    out = done.stdout.decode()
    assert out.startswith("line0=one\n\nline1=two\n\nline2=last\nlines=3\n")
    v = key_values(done.stdout)
    assert (v["lines.eof"], v["lines.again_null"]) == ("1", "1")
    assert (v["lines.n0_is_buf"], v["lines.n0_untouched"]) == ("1", "keep")
    assert (v["lines.n1_is_buf"], v["lines.n1_len"]) == ("1", "0")
    assert (v["lines.negative_null"], v["lines.negative_untouched"]) == ("1", "keep")
    assert (v["lines.split_is_buf"], v["lines.split"]) == ("1", "on")
    assert (v["lines.dir_null"], v["lines.dir_ferror"]) == ("1", "1")   # a read error


@pytest.mark.parametrize("page_size", [None, 65536])
def test_long_formatted_output_is_written_whole(target, programs, page_size):
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    done = target.run(programs("streams"), "big", page_size=page_size)
    assert done.returncode == 0
    assert done.stdout == b"x" * 39999 + b"y" + b" " * 39999 + b"7"
    assert done.stderr == b"fprintf=40000 printf=40000\n"


def test_whole_items_and_large_transfers(target, programs, tmp_path):
    v = run_ok(target, programs("streams"), "sizes", tmp_path / "data")
    assert (v["sizes.fwrite0"], v["sizes.fread0"]) == ("0", "0")
    assert (v["sizes.fwrite_items"], v["sizes.fwrite_big"], v["sizes.tell"]) == \
        ("3", "40000", "40012")
    assert (v["sizes.fread_items"], v["sizes.fread_big"], v["sizes.same"], v["sizes.eof"]) == \
        ("3", "40000", "1", "1")
    assert v["sizes.fread_partial_items"] == str(40012 // 7)
    data = (tmp_path / "data").read_bytes()
    assert data[12:] == bytes((i * 7) & 0xff for i in range(40000))


def test_printing_family_results(target, programs):
    done = target.run(programs("streams"), "printf")
    assert done.returncode == 0
    v = key_values(done.stdout)
    assert (v["sprintf"], v["sprintf.text"]) == ("5", "ab-12")
    assert (v["asprintf"], v["asprintf.text"]) == ("6", "x/5/yz")
    eoverflow = str(errno.EOVERFLOW)
    assert (v["overflow.width"], v["overflow.width.errno"]) == ("-1", eoverflow)
    assert (v["overflow.total"], v["overflow.total.errno"], v["overflow.star"]) == \
        ("-1", eoverflow, "-1")
    assert v["max.width"] == "2147483647"
    assert (v["overflow.asprintf"], v["overflow.asprintf.errno"],
            v["overflow.asprintf_null"]) == ("-1", eoverflow, "1")
    assert (v["strerror0"], v["strerror5"], v["strerror41"], v["strerror133"],
            v["strerror200"], v["strerror_negative"]) == \
        ("error 0", "I/O error", "error 41", "Memory page has hardware error", "error 200",
         "error 4294967295")
    assert (v["isatty0"], v["isatty1"], v["isatty_bad"]) == ("0", "0", "0")
    assert (v["fclose_stdin"], v["malloc_after_fclose"]) == ("0", "1")
    assert done.stderr == b"perror says: No such file or directory\n"


def test_isatty_on_a_terminal(target, programs):
    status, out, _ = run_on_pty(target, programs("streams"), "printf")
    assert status == 0
    assert b"isatty1=1\r\n" in out

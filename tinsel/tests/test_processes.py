"""Running programs: the exec family's PATH search, system's statuses and
signal handling, daemon; natively and under qemu-ppc64le (whose programs
exec host tools: the shell and shell scripts)."""

import os
import signal
import time

import pytest

from results import key_values, plain_env, run_ok


def script(path, text, mode=0o755):
    path.write_text(text)
    path.chmod(mode)
    return path


@pytest.fixture
def path_world(tmp_path):
    """Directories to search: one whose 'prog' cannot be executed, one
    whose 'prog' is no program at all, and one with a working 'prog'; the
    current directory has its own 'prog', 'true' and 'only-here'."""
    for d in ("noexec", "garbage", "good", "cwd"):
        (tmp_path / d).mkdir()
    script(tmp_path / "noexec" / "prog", "#!/bin/sh\necho noexec\n", 0o644)
    script(tmp_path / "garbage" / "prog", "\x7fnot a program\x00\x01\x02\n")
    script(tmp_path / "good" / "prog", "#!/bin/sh\necho good \"$1\"\n")
    cwd = tmp_path / "cwd"
    script(cwd / "prog", "#!/bin/sh\necho cwd \"$1\"\n")
    script(cwd / "true", "#!/bin/sh\necho dot-true\n")
    script(cwd / "only-here", "#!/bin/sh\necho only-here \"$1\"\n")
    return tmp_path


def run_in(target, program, cwd, env, *args):
    old = os.getcwd()
    os.chdir(cwd)
    try:
        return target.run(program, *args, env=env)
    finally:
        os.chdir(old)


@pytest.mark.parametrize("path,name,output,status", [
    # PATH unset: /bin and /usr/bin come before the current directory.
    (None, "only-here", "only-here a\n", 0),
    (None, "true", "", 0),
    ("{w}/noexec:{w}/good", "prog", "good a\n", 0),      # EACCES: search on
    ("{w}/garbage:{w}/good", "prog", "execvp=-1\nerrno=8\n", 0),  # ENOEXEC ends it
    ("/nonexistent::{w}/good", "prog", "cwd a\n", 0),     # an empty entry is "."
    ("{w}/good/:/bin", "prog", "good a\n", 0),            # no second '/'
    ("/" + "d" * 4100 + ":{w}/good", "prog", "good a\n", 0),  # over-long: skipped
    ("{w}/noexec", "missing", "execvp=-1\nerrno=2\n", 0),
    ("{w}/noexec", "prog", "execvp=-1\nerrno=13\n", 0),
    # A file found but not executable is reported over later misses.
    ("{w}/noexec:/nonexistent", "prog", "execvp=-1\nerrno=13\n", 0),
    ("/bin", "./prog", "cwd a\n", 0),                     # with '/': no search
    ("/bin", "", "execvp=-1\nerrno=2\n", 0),              # an empty name names nothing
], ids=["unset-path-dot-last", "unset-path-bin-first", "not-executable", "enoexec",
        "empty-entry", "trailing-slash", "over-long", "not-found", "only-eacces",
        "eacces-then-missing", "slash-name", "empty-name"])
def test_execvp_path_search(target, programs, path_world, path, name, output, status):
    env = {k: v for k, v in plain_env().items() if k != "PATH"}
    if path is not None:
        env["PATH"] = path.format(w=path_world)
    done = run_in(target, programs("process"), path_world / "cwd", env, "execvp", name, "a")
    assert (done.stdout.decode(), done.returncode) == (output, status), done.stderr


def test_exec_forms_pass_arguments_and_environment(target, programs):
    env = dict(plain_env(), PATH="/usr/bin:/bin")
    env.pop("X", None)
    out = target.run(programs("process"), "direct", env=env).stdout.decode()
    assert out.splitlines() == [
        "l none", "execl.status=0", "le from-env", "execle.status=0",
        "lp none", "execlp.status=0", "ls from-env", "execle_search.status=0",
        "v none", "execv.status=0"]


def test_system_statuses_and_signals(target, programs):
    done = target.run(programs("process"), "system")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    v = key_values(done.stdout)
    assert "exit3=768 exited=1 code=3 signalled=0 sig=0" in lines
    assert "true=0 exited=1 code=0 signalled=0 sig=0" in lines
    assert "missing=32512 exited=1 code=127 signalled=0 sig=0" in lines
    assert "killed=15 exited=0 code=0 signalled=1 sig=15" in lines
    assert v["null"] == "1"
    # SIGINT sent to the caller while the shell runs is ignored; the
    # caller's handler and mask are back afterwards.
    assert "sigint=1280 exited=1 code=5 signalled=0 sig=0" in lines
    assert (v["sigint.caught"], v["sigint.restored"], v["chld.blocked"],
            v["sigint.after"]) == ("0", "1", "0", "2")
    # Meanwhile the caller holds SIGCHLD back; the command gets the
    # caller's dispositions, so it ignores neither SIGINT nor SIGQUIT.
    assert int(v["during.blocked"], 16) & 1 << (signal.SIGCHLD - 1)
    ignored = int(v["command.ignored"], 16)
    assert ignored & (1 << (signal.SIGINT - 1) | 1 << (signal.SIGQUIT - 1)) == 0
    # A signal that interrupts the wait does not end it.
    assert "eintr=1024 exited=1 code=4 signalled=0 sig=0" in lines
    assert v["eintr.caught"] == "14"
    # When the shell cannot be waited for, the result is -1 with errno.
    assert lines[-2].startswith("reaped=-1 ") and v["reaped.errno"] == "10"


def read_when_written(path, timeout=10):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if path.exists():
            text = path.read_text()
            if text.endswith("fd3=" + str(path) + "\n"):
                return text
        time.sleep(0.05)
    raise AssertionError(f"the daemon wrote no complete {path}")


@pytest.mark.parametrize("closed", [False, True], ids=["open-stdin", "closed-stdin"])
def test_daemon(target, programs, tmp_path, closed):
    report = tmp_path / "daemon.txt"
    done = target.run(programs("process"), "daemon", report, *(["closed"] if closed else []))
    assert done.stdout.decode() == "parent.status=0\n"
    v = key_values(read_when_written(report).encode())
    # 0 on success, in a new session, at "/", with 0-2 on /dev/null and
    # its own /dev/null descriptor closed (3 is free for the next open);
    # with 0 closed beforehand, /dev/null lands on 0 and stays there.
    assert v == {"result": "0", "new_process": "1", "leader": "1", "cwd": "/",
                 "fd0": "/dev/null", "fd1": "/dev/null", "fd2": "/dev/null",
                 "fd3": str(report)}

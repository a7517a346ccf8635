"""Ordinary command-line tools written in plain C against the runtime
(tests/programs/tools/) behave like the system's own on the same input:
a cat, an echo, a wc, an ls, a mount-table lister and a shell-command
runner."""

import os
import subprocess

import pytest

from results import plain_env

C_ENV = dict(plain_env(), LC_ALL="C")


def run(command, stdin=b"", cwd=None):
    done = subprocess.run([str(c) for c in command], input=stdin, capture_output=True,
                          env=C_ENV, cwd=cwd, timeout=60)
    return done.returncode, done.stdout, done.stderr


@pytest.fixture(scope="module")
def tool(target, programs):
    def command(name, *args):
        return list(target.runner) + [programs(f"tools/{name}")] + list(args)
    return command


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("tool-files")
    (d / "text").write_text("one two  three\n\tfour\n\nfive six")
    (d / "empty").write_bytes(b"")
    (d / "binary").write_bytes(bytes(range(256)) * 7)
    (d / "big").write_bytes(os.urandom(1 << 20))
    (d / "lines").write_text("".join(f"line {i} of the file\n" for i in range(5000)))
    return d


@pytest.mark.parametrize("args,stdin", [
    (["text"], b""),
    (["text", "empty", "binary", "big"], b""),
    ([], b"from standard input\n"),
    (["text", "-", "lines"], b"in the middle\n"),
    (["missing", "text"], b""),             # message, status 1, goes on
], ids=["one", "several", "stdin", "dash", "missing"])
def test_cat(tool, files, args, stdin):
    assert run(tool("cat", *args), stdin, files) == run(["cat", *args], stdin, files)


@pytest.mark.parametrize("args", [
    [], ["hello"], ["two", "words"], ["-n", "no", "newline"], ["-n"], ["", "empty", ""],
    ["tab\there", "*", "$HOME"],
], ids=["none", "one", "two", "no-newline", "only-n", "empty-args", "verbatim"])
def test_echo(tool, args):
    assert run(tool("echo", *args)) == run(["echo", *args])


def counts(output):
    return [line.split() for line in output.decode().splitlines()]


@pytest.mark.parametrize("args,stdin", [
    (["text"], b""),
    (["-l", "lines"], b""),
    (["-w", "-c", "text", "lines", "empty"], b""),
    (["-lw", "text"], b""),
    ([], b"  spaced   words\nand\ttabs\n\n"),
    (["text", "missing"], b""),
], ids=["all-counts", "lines", "several", "combined-options", "stdin", "missing"])
def test_wc(tool, files, args, stdin):
    ours = run(tool("wc", *args), stdin, files)
    theirs = run(["wc", *args], stdin, files)
    # The counts and names, whatever the column widths.
    assert (ours[0], counts(ours[1]), ours[2]) == (theirs[0], counts(theirs[1]), theirs[2])


@pytest.fixture(scope="module")
def listing(tmp_path_factory):
    d = tmp_path_factory.mktemp("listing")
    for name in ["b", "a", "B", "_x", ".hidden", "z" * 200, "10", "9", "dir.d"]:
        (d / name).touch()
    (d / "sub").mkdir()
    return d


@pytest.mark.parametrize("args", [[], ["-a"], ["{d}/sub"], ["/nonexistent"]],
                         ids=["plain", "all", "empty-dir", "missing"])
def test_ls(tool, listing, args):
    args = [a.format(d=listing) for a in args]
    ours = run(tool("ls", *args), cwd=listing)
    theirs = run(["ls", *args], cwd=listing)
    assert ours == theirs


def test_mount_lister(tool):
    assert run(tool("mounts")) == run(["mount"])


@pytest.mark.parametrize("command", [
    "echo hello; exit 0",
    "exit 3",
    "printf 'a\\nb\\n' | wc -l",
    "echo to-stderr >&2; false",
    "kill -TERM $$",
    "/nonexistent/program 2>/dev/null",
], ids=["output", "status", "pipeline", "stderr", "signal", "not-found"])
def test_shell_command_runner(tool, command):
    assert run(tool("run", command)) == run(["/bin/sh", "-c", command])

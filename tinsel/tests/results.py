"""Reading what the test programs print, and the environment to run them in."""

import os


def key_values(output):
    """The key=value lines a test program prints, as a dict of strings."""
    values = {}
    for line in output.decode(errors="replace").splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values[key] = value
    return values


def run_ok(target, prog, *args, **kw):
    done = target.run(prog, *args, **kw)
    assert done.returncode == 0, (done.returncode, done.stdout, done.stderr)
    return key_values(done.stdout)


def plain_env():
    """This environment without the sanitizer preload of make check-asan,
    which is for the interpreter, not for the programs or the emulator."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

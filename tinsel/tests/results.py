"""Reading what the test programs print."""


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

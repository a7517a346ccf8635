"""Run a snippet in a child interpreter, for tests that need libapt-pkg's
per-process state fresh (before init, after a changed configuration) or
that may abort the process."""

import json
import os
import subprocess
import textwrap
from dataclasses import dataclass

from .paths import IMPORT_ROOT, MANIFEST, PYTHON

_MARK = "\n@@child-result@@"

_PROLOGUE = f"""\
import sys as _sys
_sys.path.insert(0, {str(IMPORT_ROOT)!r})
result = None
"""

# Fails the child if it imported any module of ours from elsewhere.
_EPILOGUE = f"""
import json as _json, os as _os
_root = _os.path.realpath({str(IMPORT_ROOT)!r})
with open({str(MANIFEST)!r}) as _f:
    _ours = [l.strip() for l in _f if l.strip()]
for _name in _ours:
    _mod = _sys.modules.get(_name)
    _file = getattr(_mod, "__file__", None)
    if _mod is not None and not _os.path.realpath(_file or "").startswith(_root + _os.sep):
        _sys.stderr.write(f"child imported {{_name}} from {{_file}}\\n")
        _sys.exit(97)
_sys.stdout.flush()
_sys.stdout.write({_MARK!r} + _json.dumps(result))
"""


@dataclass
class ChildResult:
    returncode: int
    stdout: str
    stderr: str
    result: object = None


def run_python(code, env=None, timeout=120, check=True):
    """Run code (dedented) in /usr/bin/python3 with our import root first.

    The snippet may set `result` to a JSON-serialisable value, which comes
    back as ChildResult.result.  With check (the default) a child that
    fails raises AssertionError showing its standard error."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    source = _PROLOGUE + textwrap.dedent(code) + _EPILOGUE
    proc = subprocess.run([PYTHON, "-c", source], env=full_env, capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)
    out, _, tail = proc.stdout.partition(_MARK)
    res = ChildResult(proc.returncode, out, proc.stderr)
    if tail:
        res.result = json.loads(tail)
    if check and proc.returncode != 0:
        raise AssertionError(f"child exited with {proc.returncode}:\n{proc.stderr}")
    return res


def start_python(code, env=None):
    """Start code (dedented) in /usr/bin/python3 with our import root first,
    without waiting: a Popen whose stdin and stdout are text pipes, for
    tests where two processes meet (locks).  The caller talks to it line
    by line and waits for it."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.Popen([PYTHON, "-c", _PROLOGUE + textwrap.dedent(code)], env=full_env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, bufsize=1)

"""A real terminal for full-screen programs: a private tmux server runs one
Python script in a window of fixed size; keys are typed with send-keys and
the screen is read with capture-pane.

The script gets our import root first on its path and the path of a result
file in TESSEL_RESULT; `done(value)` (defined in its prologue) writes value
there as JSON.  The pane stays after the script exits, so the screen it
left behind can still be read."""

import json
import os
import shlex
import shutil
import subprocess
import tempfile
import textwrap
import time
import uuid

from .paths import IMPORT_ROOT, PYTHON

_PROLOGUE = f"""\
import json as _json, os as _os, sys as _sys
_sys.path.insert(0, {str(IMPORT_ROOT)!r})
def done(value):
    with open(_os.environ["TESSEL_RESULT"] + ".tmp", "w") as _f:
        _json.dump(value, _f)
    _os.rename(_os.environ["TESSEL_RESULT"] + ".tmp", _os.environ["TESSEL_RESULT"])
"""

# Fails loudly if the module came from anywhere but the build under test.
_CHECK = f"""
import _tessel as _t
if not _os.path.realpath(_t.__file__).startswith(_os.path.realpath({str(IMPORT_ROOT)!r}) + _os.sep):
    done({{"error": "_tessel imported from " + _t.__file__}})
    _sys.exit(97)
"""


class Terminal:
    def __init__(self, width=80, height=24, workdir=None):
        self.width = width
        self.height = height
        self.socket = f"tessel-{os.getpid()}-{uuid.uuid4().hex[:8]}"
        self.dir = tempfile.mkdtemp(prefix="tessel-term-", dir=workdir)
        self.result_path = os.path.join(self.dir, "result.json")
        self.stderr_path = os.path.join(self.dir, "stderr.txt")
        self.status_path = os.path.join(self.dir, "status")
        self._conf = os.path.join(self.dir, "tmux.conf")
        with open(self._conf, "w") as f:
            # A terminal type that every machine's terminfo knows; the pane
            # stays after the program ends; no status line eats a row.
            f.write("set -g default-terminal screen\n"
                    "set -g remain-on-exit on\n"
                    "set -g status off\n"
                    "set -g escape-time 0\n")
        self.started = False

    def _tmux(self, *args, check=True):
        # tmux itself runs without the sanitizer preload: only our module
        # is instrumented.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        return subprocess.run(["tmux", "-L", self.socket, "-f", self._conf, *args],
                              env=env, capture_output=True, text=True, check=check,
                              stdin=subprocess.DEVNULL)

    def start(self, code, env=None):
        """Run code (dedented, after the prologue) in the terminal."""
        script = os.path.join(self.dir, "script.py")
        with open(script, "w") as f:
            f.write(_PROLOGUE + _CHECK + textwrap.dedent(code))
        child_env = {"TESSEL_RESULT": self.result_path, "TERM": "screen", "LANG": "C.UTF-8"}
        for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if name in os.environ:
                child_env[name] = os.environ[name]
        child_env.update(env or {})
        assigns = " ".join(shlex.quote(f"{k}={v}") for k, v in child_env.items())
        command = (f"env {assigns} {PYTHON} {shlex.quote(script)}"
                   f" 2>{shlex.quote(self.stderr_path)};"
                   f" echo $? >{shlex.quote(self.status_path)}.tmp;"
                   f" mv {shlex.quote(self.status_path)}.tmp {shlex.quote(self.status_path)}")
        self._tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                   "-s", "main", command)
        self.started = True
        return self

    def screen(self):
        return self._tmux("capture-pane", "-p", "-t", "main").stdout

    def wait_for(self, *texts, timeout=15):
        """The screen once every one of texts shows on it.

        A program draws a screen in several writes, and the terminal may be
        read between them: wait for everything a test looks at, not for one
        part of it."""
        deadline = time.monotonic() + timeout
        while True:
            screen = self.screen()
            missing = [text for text in texts if text not in screen]
            if not missing:
                return screen
            if time.monotonic() > deadline:
                raise AssertionError(f"{missing!r} did not show within {timeout} s; screen:\n"
                                     f"{screen}\nstderr:\n{self.stderr()}")
            time.sleep(0.05)

    def keys(self, *keys):
        """send-keys names ("Tab", "Enter", "F12", "Space", "C-z", ...)."""
        for key in keys:
            self._tmux("send-keys", "-t", "main", key)
            time.sleep(0.05)

    def type(self, text):
        self._tmux("send-keys", "-t", "main", "-l", text)
        time.sleep(0.05)

    def result(self, timeout=15):
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.result_path):
            if time.monotonic() > deadline:
                raise AssertionError(f"no result within {timeout} s; screen:\n{self.screen()}\n"
                                     f"stderr:\n{self.stderr()}")
            time.sleep(0.05)
        with open(self.result_path) as f:
            value = json.load(f)
        if isinstance(value, dict) and "error" in value:
            raise AssertionError(f"the script failed: {value['error']}\nstderr:\n{self.stderr()}")
        return value

    def exited(self, timeout=15):
        """The exit status of the script, once it has ended."""
        deadline = time.monotonic() + timeout
        while not os.path.exists(self.status_path):
            if time.monotonic() > deadline:
                raise AssertionError(f"the script did not end; screen:\n{self.screen()}")
            time.sleep(0.05)
        with open(self.status_path) as f:
            return int(f.read())

    def stderr(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def close(self):
        if self.started:
            self._tmux("kill-server", check=False)
            self.started = False
        # The pane's shell may still be writing the status file as the
        # server goes down.
        for _ in range(40):
            shutil.rmtree(self.dir, ignore_errors=True)
            if not os.path.exists(self.dir):
                break
            time.sleep(0.05)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

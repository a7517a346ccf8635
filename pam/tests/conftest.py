"""Fixtures of the PAM suite: service files in /etc/pam.d stacking real
modules, and the quiz module of the build that converses as a script says.

Service names are unique to the test process and every file is removed
afterwards; no test touches the machine's users or passwords."""

import itertools
import os
import stat
import uuid
from pathlib import Path

import pytest

from testsupport.paths import BUILD_DIR

PAM_DIR = Path("/etc/pam.d")
QUIZ_MODULE = BUILD_DIR / "pam" / "pam_quiz.so"

_RUN = uuid.uuid4().hex[:8]
_counter = itertools.count()


def pytest_collection_modifyitems(items):
    if os.geteuid() != 0:
        skip = pytest.mark.skip(reason="PAM tests write service files to /etc/pam.d as root")
        for item in items:
            if Path(str(item.fspath)).parent == Path(__file__).parent:
                item.add_marker(skip)


def write_service(text, prefix="pytest-pam"):
    """Write a service file and return its name."""
    name = f"{prefix}-{os.getpid()}-{_RUN}-{next(_counter)}"
    (PAM_DIR / name).write_text(text)
    return name


@pytest.fixture
def service():
    """service(text) writes /etc/pam.d/<unique name> and returns the name;
    the files go when the test ends."""
    made = []

    def make(text):
        name = write_service(text)
        made.append(name)
        return name

    yield make
    for name in made:
        (PAM_DIR / name).unlink(missing_ok=True)


class Quiz:
    """Scripts for the quiz module and what it wrote down."""

    def __init__(self, directory):
        self.directory = directory
        self.count = 0
        self.logs = []

    def line(self, script, kind="auth", control="required", options=""):
        """A service-file line running the quiz module on script (lines of
        its script language)."""
        self.count += 1
        script_file = self.directory / f"quiz{self.count}.script"
        log_file = self.directory / f"quiz{self.count}.log"
        script_file.write_text(script)
        log_file.touch()
        self.logs.append(log_file)
        return (f"{kind} {control} {QUIZ_MODULE} script={script_file} "
                f"log={log_file} {options}\n")

    def log(self, number=1):
        """What the module noted, as a list of (kind, fields...) tuples."""
        entries = []
        for line in self.logs[number - 1].read_text().splitlines():
            kind, _, rest = line.partition(" ")
            if kind == "resp":
                index, code, text = rest.split(" ", 2)
                entries.append(("resp", int(index), int(code), text))
            elif kind in ("conv", "end", "endconv"):
                entries.append((kind, int(rest)))
            else:
                entries.append((kind,))
        return entries


@pytest.fixture
def quiz(tmp_path):
    assert QUIZ_MODULE.is_file(), f"{QUIZ_MODULE} is missing: build first"
    return Quiz(tmp_path)


@pytest.fixture
def script_file(tmp_path):
    """script_file(shell_text) writes an executable shell script for
    pam_exec and returns its path."""
    count = itertools.count()

    def make(body):
        path = tmp_path / f"exec{next(count)}.sh"
        path.write_text("#!/bin/sh\n" + body)
        path.chmod(stat.S_IRWXU)
        return path

    return make

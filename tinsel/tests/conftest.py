"""Fixtures of the tinsel suite: each target's compiler wrapper and how to
run what it builds (natively, or under qemu-ppc64le), and programs built
from tests/programs/ once per target."""

import os
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

import pytest

from testsupport.paths import BUILD_DIR

# The reader of the programs' key=value output is shared by the test modules.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from results import plain_env  # noqa: E402

PROGRAMS = Path(__file__).parent / "programs"
TINSEL_BUILD = BUILD_DIR / "tinsel"


@dataclass
class Target:
    arch: str
    cc: Path
    image: Path
    syms: Path
    runner: tuple
    objdump: str
    readelf: str

    def build(self, out_dir, source, *flags):
        out = Path(out_dir) / f"{Path(source).stem}-{self.arch}"
        subprocess.run([str(self.cc), "-O2", "-Wall", "-Wextra", "-Werror", *flags, "-o",
                        str(out), str(source)], check=True, capture_output=True, text=True)
        return out

    def run(self, program, *args, page_size=None, env=None, user=None, timeout=120):
        runner = list(self.runner)
        if page_size and runner:
            runner += ["-p", str(page_size)]
        if env is None:
            env = plain_env()
        return subprocess.run(runner + [str(program), *map(str, args)], capture_output=True,
                              env=env, timeout=timeout, user=user)


def _targets():
    found = {}
    x86 = TINSEL_BUILD / "bin" / "tinsel-cc"
    found["x86_64"] = Target("x86_64", x86, TINSEL_BUILD / "x86_64" / "tinsel",
                             TINSEL_BUILD / "x86_64" / "tinsel.syms", (), "objdump", "readelf")
    ppc = TINSEL_BUILD / "bin" / "tinsel-ppc64le-cc"
    qemu = shutil.which("qemu-ppc64le")
    found["ppc64le"] = Target("ppc64le", ppc, TINSEL_BUILD / "ppc64le" / "tinsel",
                              TINSEL_BUILD / "ppc64le" / "tinsel.syms", (qemu or "qemu-ppc64le",),
                              "powerpc64le-linux-gnu-objdump", "powerpc64le-linux-gnu-readelf")
    return found


TARGETS = _targets()


@pytest.fixture(scope="session", params=list(TARGETS))
def target(request):
    t = TARGETS[request.param]
    if not t.cc.exists():
        pytest.skip(f"no {t.arch} image was built (its cross compiler is missing)")
    if t.runner and shutil.which(t.runner[0]) is None:
        pytest.skip(f"{t.runner[0]} is needed to run {t.arch} programs")
    return t


@pytest.fixture(scope="session")
def programs(target, tmp_path_factory):
    """Builds tests/programs/NAME.c for the target on first use."""
    out_dir = tmp_path_factory.mktemp(f"tinsel-{target.arch}")
    built = {}

    def get(name, *flags):
        if name not in built:
            built[name] = target.build(out_dir, PROGRAMS / f"{name}.c", *flags)
        return built[name]
    return get


@pytest.fixture(scope="session")
def system_programs(tmp_path_factory):
    """Builds tests/programs/NAME.c against the system's C library, for
    the cases where C defines what the image must do."""
    out_dir = tmp_path_factory.mktemp("tinsel-system")
    built = {}

    def get(name):
        if name not in built:
            out = out_dir / f"{name}-system"
            subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", str(out),
                            str(PROGRAMS / f"{name}.c")], check=True, capture_output=True,
                           text=True, env=plain_env())
            built[name] = out
        return built[name]
    return get

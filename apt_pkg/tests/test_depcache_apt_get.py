"""Marks made through DepCache, Policy and ProblemResolver against what
apt-get -s reports for the same world and the same request.

The world's packages are real archives built with dpkg-deb and indexed
with dpkg-scanpackages, in two repositories ("stable" and "extra").  Its
variants share the repositories and differ in the installed state (dpkg
status and auto-installed flags) or in the preferences files; each one
has its own APT configuration, which both sides use.  Our side runs in a
child interpreter per variant, opening a fresh Cache for every request
so that each starts from no marks."""

import json
import re
import subprocess
import textwrap

import pytest

from testsupport.aptworld import AptWorld
from testsupport.child import run_python

INSTALLED = "install ok installed"


def control(name, version, **fields):
    c = {"Package": name, "Version": version, "Architecture": "amd64",
         "Maintainer": "Test Maintainer <test@example.invalid>", "Installed-Size": "10",
         "Priority": "optional", "Section": "misc"}
    c.update({k.replace("_", "-").title(): v for k, v in fields.items()})
    c["Description"] = f"{name} of the scenario world\n long text of {name}"
    return c


# The archives of each repository.
STABLE = [
    control("base", "1.0"),
    control("app", "1.0", depends="lib1", recommends="rec"),
    control("lib1", "1.0", depends="lib2"),
    control("lib2", "1.0"),
    control("rec", "1.0"),
    control("appold", "1.0", depends="libold"),
    control("libold", "1.0"),
    control("upg", "2.0"),
    control("upgnew", "2.0", depends="newdep"),
    control("newdep", "1.0"),
    control("upgrm", "2.0", conflicts="victim"),
    control("victim", "1.0"),
    control("down", "1.0"),
    control("missinglib", "2.0"),
    control("broken", "1.0", depends="missinglib (>= 2)"),
]
EXTRA = [
    control("upg", "1.5"),
    control("down", "0.5"),
]

# The installed packages of the plain variant.
STATUS = [
    control("base", "1.0", status=INSTALLED),
    control("appold", "1.0", depends="libold", status=INSTALLED),
    control("libold", "1.0", status=INSTALLED),
    control("upg", "1.0", status=INSTALLED),
    control("upgnew", "1.0", status=INSTALLED),
    control("upgrm", "1.0", status=INSTALLED),
    control("victim", "1.0", status=INSTALLED),
    control("down", "1.0", status=INSTALLED),
]


def stanzas(records):
    return "".join("".join(f"{k}: {v}\n" for k, v in r.items()) + "\n" for r in records)


def auto_states(*names):
    return "".join(f"Package: {n}\nArchitecture: amd64\nAuto-Installed: 1\n\n" for n in names)


def with_status(records, name, status):
    return [dict(r, Status=status) if r["Package"] == name else r for r in records]


PIN_FILE = """\
Package: upg
Pin: version 1.5
Pin-Priority: 990

Package: down
Pin: version 0.5
Pin-Priority: 1001
"""

# name: (dpkg status records, auto-installed packages, preferences text)
VARIANTS = {
    "plain": (STATUS, ["libold"], ""),
    "held": (with_status(STATUS, "upgrm", "hold ok installed"), ["libold"], ""),
    "autoflip": (STATUS, ["appold"], ""),
    "pinned": (STATUS, ["libold"], PIN_FILE),
    "broken": (STATUS + [control("broken", "1.0", depends="missinglib (>= 2)",
                                 status=INSTALLED)], ["libold"], ""),
}


def build_repository(world, name, suite, records, label):
    """Archives built with dpkg-deb under the repository's pool, their
    Packages list made by dpkg-scanpackages."""
    repo = world.root / "repos" / name
    pool = repo / "pool"
    for r in records:
        tree = world.root / "build" / f"{r['Package']}_{r['Version']}"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN" / "control").write_text(stanzas([r]))
        pool.mkdir(parents=True, exist_ok=True)
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Znone", "--build", str(tree),
                        str(pool / f"{r['Package']}_{r['Version']}_amd64.deb")],
                       check=True, capture_output=True)
    packages = subprocess.run(["dpkg-scanpackages", "--multiversion", "pool", "/dev/null"],
                              cwd=repo, check=True, capture_output=True, text=True).stdout
    world.add_repository(name, suite, {"amd64": packages},
                         release={"Origin": "QuillonDeb", "Label": label})


class Variant:
    """One installed state (and preferences) of the world, with its own
    APT configuration."""

    def __init__(self, world, name, status, auto, preferences):
        self.name = name
        d = world.root / "variants" / name
        (d / "preferences.d").mkdir(parents=True)
        (d / "status").write_text(stanzas(status))
        (d / "extended_states").write_text(auto_states(*auto))
        (d / "preferences.d" / "pins").write_text(preferences)
        self.pin_file = d / "preferences.d" / "pins"
        self.config = d / "apt.conf"
        self.config.write_text(world.config_text(f"""\
Dir::State::status "{d}/status";
Dir::State::extended_states "{d}/extended_states";
Dir::Etc::preferences "{d}/preferences";
Dir::Etc::preferencesparts "{d}/preferences.d";
"""))
        self.world = world

    @property
    def env(self):
        return {"APT_CONFIG": str(self.config)}

    def apt_get(self, *args):
        env = dict(self.world.env, **self.env)
        done = subprocess.run(["apt-get", "-s", "-q", *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120,
                              env={**__import__("os").environ, **env, "LC_ALL": "C.UTF-8"})
        return done.returncode, done.stdout + done.stderr


@pytest.fixture(scope="module")
def variants(tmp_path_factory):
    world = AptWorld(tmp_path_factory.mktemp("debworld"), architectures=("amd64",))
    build_repository(world, "stable", "stable", STABLE, "Stable")
    build_repository(world, "extra", "extra", EXTRA, "Extra")
    world.update()
    return {name: Variant(world, name, *spec) for name, spec in VARIANTS.items()}

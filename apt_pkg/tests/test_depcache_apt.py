"""Marks made through DepCache, Policy and ProblemResolver against what
apt-get -s reports for the same world and the same request, and pins
against apt-cache policy.

The world's packages are real archives built with dpkg-deb and indexed
with dpkg-scanpackages, in two repositories ("stable" and "extra").  Its
variants share the repositories and differ in the installed state (dpkg
status and auto-installed flags) or in the preferences files; each one
has its own APT configuration, which both sides use.  Our side runs in a
child interpreter per variant, opening a fresh Cache for every request
so that each starts from no marks."""

import json
import os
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
    control("needy", "1.0", depends="upg (>= 2.0)"),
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
Package: *
Pin: release a=extra
Pin-Priority: 200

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

    def tool(self, program, *args):
        """Exit status and output of apt-get or apt-cache in this variant."""
        env = dict(os.environ, **self.env, LC_ALL="C.UTF-8")
        done = subprocess.run([program, *args], capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=120, env=env)
        return done.returncode, done.stdout + done.stderr

    def apt_get(self, *args):
        return self.tool("apt-get", "-s", "-q", *args)


@pytest.fixture(scope="module")
def variants(tmp_path_factory):
    world = AptWorld(tmp_path_factory.mktemp("debworld"), architectures=("amd64",))
    build_repository(world, "stable", "stable", STABLE, "Stable")
    build_repository(world, "extra", "extra", EXTRA, "Extra")
    world.update()
    return {name: Variant(world, name, *state) for name, state in VARIANTS.items()}


# What our side reports after a request: every package with a change, the
# packages nothing needs any more, the new installs marked automatic, and
# the dependency cache's counters.
CHILD = """
import json
import traceback
import apt_pkg

apt_pkg.init()


def state(cache, dep):
    changes, garbage, auto = {}, [], []
    for p in cache.packages:
        name, cur = p.get_fullname(True), p.current_ver
        if dep.marked_delete(p) and cur is not None:
            changes[name] = ["Remv", cur.ver_str]
        elif (dep.marked_install(p) or dep.marked_upgrade(p) or dep.marked_downgrade(p)
              or dep.marked_reinstall(p)):
            changes[name] = ["Inst", dep.get_candidate_ver(p).ver_str]
            if dep.marked_install(p) and dep.is_auto_installed(p):
                auto.append(name)
        elif dep.is_garbage(p) and cur is not None:
            garbage.append(name)
    counts = [dep.inst_count, dep.del_count, dep.keep_count, dep.broken_count]
    return {"changes": changes, "garbage": sorted(garbage), "auto": sorted(auto),
            "counts": counts}


def run(ops):
    cache = apt_pkg.Cache(None)
    dep = apt_pkg.DepCache(cache)
    pkg = cache.__getitem__

    def ver(name, ver_str):
        [v] = [v for v in pkg(name).version_list if v.ver_str == ver_str]
        return v

    try:
        exec(ops, {"apt_pkg": apt_pkg, "cache": cache, "dep": dep, "pkg": pkg, "ver": ver})
    except Exception:
        return {"error": traceback.format_exc()}
    return state(cache, dep)


result = {sid: run(ops) for sid, ops in json.loads(SCENARIOS).items()}
"""

# id: (variant for apt-get, its arguments, variant for our side, our request)
SCENARIOS = {
    "install-with-dependencies": ("plain", ["install", "app"], "plain",
                                  "dep.mark_install(pkg('app'))"),
    "remove-with-reverse-dependencies": ("plain", ["remove", "libold"], "plain", """
dep.mark_delete(pkg('libold'))
fix = apt_pkg.ProblemResolver(dep)
fix.protect(pkg('libold'))
fix.remove(pkg('libold'))
assert fix.resolve(True)
"""),
    "purge": ("plain", ["purge", "victim"], "plain", "dep.mark_delete(pkg('victim'), True)"),
    "remove-leaves-auto-installed-garbage": ("plain", ["remove", "appold"], "plain",
                                             "dep.mark_delete(pkg('appold'))"),
    "upgrade": ("plain", ["upgrade"], "plain", "assert dep.upgrade()"),
    "dist-upgrade": ("plain", ["dist-upgrade"], "plain", "assert dep.upgrade(True)"),
    "hold-keeps-back": ("held", ["dist-upgrade"], "held", "assert dep.upgrade(True)"),
    "mark-keep-keeps-back": ("held", ["dist-upgrade"], "plain", """
assert dep.upgrade(True)
dep.mark_keep(pkg('upgrm'))
dep.mark_keep(pkg('victim'))
"""),
    "auto-flags-read": ("autoflip", ["autoremove"], "autoflip", """
for p in [p for p in cache.packages if dep.is_garbage(p)]:
    dep.mark_delete(p)
"""),
    "mark-auto-and-manual": ("autoflip", ["autoremove"], "plain", """
dep.mark_auto(pkg('appold'), True)
dep.mark_auto(pkg('libold'), False)
for p in [p for p in cache.packages if dep.is_garbage(p)]:
    dep.mark_delete(p)
"""),
    "pins-upgrade-and-downgrade": ("pinned", ["upgrade"], "pinned", "assert dep.upgrade()"),
    "pins-dist-upgrade": ("pinned", ["dist-upgrade"], "pinned", "assert dep.upgrade(True)"),
    "pin-file-read-later": ("pinned", ["upgrade"], "plain", """
dep.read_pinfile(PIN_FILE)
dep.init()
assert dep.upgrade()
"""),
    "candidate-version": ("plain", ["install", "upg=1.5"], "plain", """
assert dep.set_candidate_ver(pkg('upg'), ver('upg', '1.5'))
dep.mark_install(pkg('upg'))
"""),
    "candidate-release": ("plain", ["install", "upg/extra"], "plain", """
assert dep.set_candidate_release(pkg('upg'), ver('upg', '1.5'), 'extra')
dep.mark_install(pkg('upg'))
"""),
    "reinstall": ("plain", ["install", "--reinstall", "appold"], "plain", """
dep.set_reinstall(pkg('appold'), True)
"""),
    "fix-broken": ("broken", ["install", "-f"], "broken", "assert dep.fix_broken()"),
    "resolve-broken": ("broken", ["install", "-f"], "broken", """
dep.mark_install(pkg('broken'), False, False)
assert dep.broken_count == 1
fix = apt_pkg.ProblemResolver(dep)
fix.protect(pkg('broken'))
assert fix.resolve()
"""),
    "resolve-conflict-by-removal": ("plain", ["install", "upgrm"], "plain", """
dep.mark_install(pkg('upgrm'), False)
assert dep.broken_count == 1
fix = apt_pkg.ProblemResolver(dep)
fix.protect(pkg('upgrm'))
assert fix.resolve()
"""),
    "resolve-by-keep-keeps-conflict-back": ("plain", ["upgrade"], "plain", """
with apt_pkg.ActionGroup(dep):
    for p in [p for p in cache.packages if p.current_ver and dep.is_upgradable(p)]:
        dep.mark_install(p, False)
assert dep.broken_count == 2
assert apt_pkg.ProblemResolver(dep).resolve_by_keep()
"""),
}

SECTIONS = {"additional": "The following additional packages will be installed:",
            "garbage": "no longer required:"}
COUNTS = re.compile(r"^(\d+) upgraded, (\d+) newly installed, (?:(\d+) downgraded, )?"
                    r"(?:(\d+) reinstalled, )?(\d+) to remove and (\d+) not upgraded\.$")


def parse_apt_get(text):
    """The changes apt-get -s would make, its package lists and its counts."""
    changes, sections, counts, current = {}, {k: [] for k in SECTIONS}, None, None
    for line in text.splitlines():
        if line.startswith("  ") and current:
            sections[current] += line.split()
            continue
        current = next((k for k, head in SECTIONS.items() if line.endswith(head)), None)
        if m := re.match(r"^Inst (\S+) (?:\[\S+\] )?\((\S+) ", line):
            changes[m[1]] = ["Inst", m[2]]
        elif m := re.match(r"^(?:Remv|Purg) (\S+) \[(\S+)\]", line):
            changes[m[1]] = ["Remv", m[2]]
        elif m := COUNTS.match(line):
            up, new, down, re_, remove, kept = (int(g or 0) for g in m.groups())
            counts = [up + new + down + re_, remove, kept, 0]
    return changes, {k: sorted(v) for k, v in sections.items()}, counts


@pytest.fixture(scope="module")
def ours(variants):
    """Our state after every scenario, from one child per variant."""
    by_variant = {}
    for sid, (_, _, variant, ops) in SCENARIOS.items():
        by_variant.setdefault(variant, {})[sid] = ops
    result = {}
    for variant, scenarios in by_variant.items():
        prologue = (f"SCENARIOS = {json.dumps(scenarios)!r}\n"
                    f"PIN_FILE = {str(variants['pinned'].pin_file)!r}\n")
        code = prologue + textwrap.dedent(CHILD).replace(
            "exec(ops, {", "exec(ops, {'PIN_FILE': PIN_FILE, ")
        result.update(run_python(code, env=variants[variant].env).result)
    return result


@pytest.mark.parametrize("sid", SCENARIOS)
def test_marks_match_apt_get(variants, ours, sid):
    apt_variant, args, _, _ = SCENARIOS[sid]
    rc, out = variants[apt_variant].apt_get(*args)
    assert rc == 0, out
    changes, sections, counts = parse_apt_get(out)
    state = ours[sid]
    assert "error" not in state, state.get("error")
    assert state["changes"] == changes, out
    assert changes, "the request changes nothing"
    assert state["garbage"] == sections["garbage"], out
    assert state["counts"] == counts, out
    if args[0] == "install":
        assert state["auto"] == sections["additional"], out


def parse_policy(text):
    """Candidates, package-file priorities by archive, and pinned versions
    from apt-cache policy (with and without package names)."""
    candidates, files, pinned, name, prio = {}, {}, {}, None, None
    for line in text.splitlines():
        if m := re.match(r"^(\S+):$", line):
            name = m[1]
        elif m := re.match(r"^  Candidate: (\S+)$", line):
            candidates[name] = None if m[1] == "(none)" else m[1]
        elif m := re.match(r"^ (-?\d+) \S", line):
            prio = int(m[1])
        elif m := re.match(r"^     release (?:.*,)?a=([^,]+)", line):
            files[m[1]] = prio
        elif m := re.match(r"^     (\S+) -> (\S+) with priority", line):
            pinned[m[1]] = m[2]
    return candidates, files, pinned


NAMES = ["upg", "down", "app", "upgrm", "victim", "missinglib", "base"]

POLICY_CHILD = """
import apt_pkg

apt_pkg.init()
cache = apt_pkg.Cache(None)


def report(policy):
    pkgs = [cache[n] for n in NAMES]
    cand = {p.name: v.ver_str if (v := policy.get_candidate_ver(p)) else None for p in pkgs}
    match = {p.name: v.ver_str for p in cache.packages if (v := policy.get_match(p))}
    files = {f.archive: policy.get_priority(f) for f in cache.file_list}
    return {"candidates": cand, "files": files, "pinned": match,
            "package_priority": {p.name: policy.get_priority(p) for p in pkgs}}
"""


def policy_child(variant, code):
    return run_python(f"NAMES = {NAMES!r}\n" + textwrap.dedent(POLICY_CHILD)
                      + textwrap.dedent(code), env=variant.env).result


@pytest.fixture(scope="module")
def pinned_policy(variants):
    """What apt-cache policy says in the pinned variant."""
    v = variants["pinned"]
    _, files, pinned = parse_policy(v.tool("apt-cache", "policy")[1])
    candidates = parse_policy(v.tool("apt-cache", "policy", *NAMES)[1])[0]
    # The library gives packages themselves no priority.
    return {"candidates": candidates, "files": files, "pinned": pinned,
            "package_priority": dict.fromkeys(NAMES, 0)}


@pytest.mark.parametrize("how, variant", [
    ("result = report(cache.policy)", "pinned"),
    ("result = report(apt_pkg.DepCache(cache).policy)", "pinned"),
    ("p = apt_pkg.Policy(cache)\nassert p.read_pinfile(PIN_FILE)\nresult = report(p)", "plain"),
    ("p = apt_pkg.Policy(cache)\nassert p.read_pindir(PIN_DIR)\nresult = report(p)", "plain"),
    ("p = cache.policy\nassert p.read_pinfile(PIN_FILE)\nresult = report(p)", "plain"),
], ids=["cache-policy", "depcache-policy", "read-pinfile", "read-pindir", "pins-added-to-cache"])
def test_policy_matches_apt_cache_policy(variants, pinned_policy, how, variant):
    pins = variants["pinned"].pin_file
    got = policy_child(variants[variant],
                       f"PIN_FILE = {str(pins)!r}\nPIN_DIR = {str(pins.parent)!r}\n{how}")
    assert got == pinned_policy


RESOLVER_CHILD = """
import apt_pkg

apt_pkg.init()
cache = apt_pkg.Cache(None)
dep = apt_pkg.DepCache(cache)
pkg = cache.__getitem__


def marks():
    return {p.name: [dep.marked_upgrade(p), dep.marked_delete(p)]
            for p in (pkg("upgrm"), pkg("victim"))}


dep.mark_install(pkg("upgrm"), False)
fix = apt_pkg.ProblemResolver(dep)
"""


@pytest.mark.parametrize("flags, expected", [
    ("", {"upgrm": [True, False], "victim": [False, True]}),
    ("fix.remove(pkg('victim'))", {"upgrm": [True, False], "victim": [False, True]}),
    ("fix.protect(pkg('victim'))", {"upgrm": [False, False], "victim": [False, False]}),
    # clear drops the resolver's flag, but the dependency cache keeps the
    # package protected, for this resolver and any later one: the
    # conflict can then be solved neither way.
    ("fix.protect(pkg('victim')); fix.clear(pkg('victim'))", "breaks"),
    ("fix.protect(pkg('victim')); fix.clear(pkg('victim'));"
     "fix = apt_pkg.ProblemResolver(dep)", "breaks"),
], ids=["plain", "remove", "protect", "protect-then-clear", "later-resolver"])
def test_resolver_flags_steer_a_conflict(variants, flags, expected):
    got = run_python(textwrap.dedent(RESOLVER_CHILD) + flags + """
try:
    assert fix.resolve() is True
    result = marks()
except apt_pkg.Error as e:
    result = str(e)
""", env=variants["plain"].env).result
    if expected == "breaks":
        assert got == ("E:Error, pkgProblemResolver::Resolve generated breaks, this may be "
                       "caused by held packages.")
    else:
        assert got == expected


def test_minimize_upgrade_keeps_back_what_is_not_needed(variants):
    got = run_python("""
        import apt_pkg

        apt_pkg.init()
        cache = apt_pkg.Cache(None)
        dep = apt_pkg.DepCache(cache)
        dep.mark_install(cache["upgnew"])
        dep.mark_install(cache["needy"])
        before = sorted(p.name for p in cache.packages if dep.marked_upgrade(p))
        assert dep.minimize_upgrade() is True
        after = sorted(p.name for p in cache.packages if dep.marked_upgrade(p))
        result = [before, after, dep.marked_install(cache["newdep"])]
    """, env=variants["plain"].env).result
    # needy needs upg 2.0; nothing needs upgnew 2.0, whose new dependency
    # stays marked.
    assert got == [["needy", "newdep", "upg", "upgnew"], ["needy", "newdep", "upg"], True]

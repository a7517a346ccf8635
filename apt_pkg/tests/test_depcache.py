"""DepCache, ActionGroup, Policy and ProblemResolver in the suite's package
world: marks and queries, candidates and pins, objects of another cache,
argument errors, ownership and cyclic collection."""

import gc
import re
import sys

import pytest


@pytest.fixture
def fresh(apt_system):
    """A Cache of its own, so that marks made in one test never show in
    another, with its DepCache."""
    cache = apt_system.Cache(None)
    return cache, apt_system.DepCache(cache)


def counts(dep):
    return dep.inst_count, dep.del_count, dep.keep_count, dep.broken_count


def version(pkg, ver_str):
    [v] = [v for v in pkg.version_list if v.ver_str == ver_str]
    return v


def test_depcaches_of_one_cache_share_marks(apt_system, fresh):
    cache, dep = fresh
    other = apt_system.DepCache(cache)
    dep.mark_install(cache["helper"])
    assert other.marked_install(cache["helper"])
    assert counts(other) == counts(dep)
    assert other.inst_count == 1


def test_objects_hold_what_they_work_on(apt_system):
    cache = apt_system.Cache(None)
    base = sys.getrefcount(cache)
    dep = apt_system.DepCache(cache)
    policy = cache.policy
    assert sys.getrefcount(cache) == base + 2
    before = sys.getrefcount(dep)
    group, fix = apt_system.ActionGroup(dep), apt_system.ProblemResolver(dep)
    assert sys.getrefcount(dep) == before + 2
    pkg = cache["app"]
    del cache
    # The Cache lives on in its DepCache and Policy.
    assert policy.get_candidate_ver(pkg).ver_str == "2.1"
    assert dep.get_candidate_ver(pkg).ver_str == "2.1"
    del group, fix


def test_candidate_version_is_owned_by_the_package(fresh):
    cache, dep = fresh
    pkg = cache["app"]
    before = sys.getrefcount(pkg)
    cands = [dep.get_candidate_ver(pkg), dep.policy.get_candidate_ver(pkg),
             cache.policy.get_candidate_ver(pkg)]
    assert [v.ver_str for v in cands] == ["2.1"] * 3
    assert sys.getrefcount(pkg) == before + 3


@pytest.mark.parametrize("call, message", [
    (lambda a, c: a.DepCache(object()), "argument 1 must be apt_pkg.Cache, not object"),
    (lambda a, c: a.ActionGroup(c), "argument 1 must be apt_pkg.DepCache, not apt_pkg.Cache"),
    (lambda a, c: a.ProblemResolver(c),
     "argument 1 must be apt_pkg.DepCache, not apt_pkg.Cache"),
    (lambda a, c: a.Policy(object()), "`cache` must be a apt_pkg.Cache()."),
    (lambda a, c: a.DepCache(c).mark_install("app"),
     "argument 1 must be apt_pkg.Package, not str"),
    (lambda a, c: a.DepCache(c).marked_install(None),
     "argument 1 must be apt_pkg.Package, not None"),
    (lambda a, c: a.DepCache(c).set_candidate_ver(c["app"], c["app"]),
     "argument 2 must be apt_pkg.Version, not apt_pkg.Package"),
    (lambda a, c: a.ProblemResolver(a.DepCache(c)).protect(c["app"].version_list[0]),
     "argument 1 must be apt_pkg.Package, not apt_pkg.Version"),
    (lambda a, c: c.policy.get_priority(c["app"].version_list[0]),
     "Argument must be of Package() or PackageFile()."),
    (lambda a, c: c.policy.get_candidate_ver(c.file_list[0]), "Argument must be of Package()."),
    (lambda a, c: c.policy.get_match("app"), "Argument must be of Package()."),
    (lambda a, c: c.policy.read_pinfile(1), "expected str or bytes, not int"),
    (lambda a, c: c.policy.read_pindir(None), "expected str or bytes, not NoneType"),
    (lambda a, c: c.policy.create_pin("Version", "app", "2.1"), None),
], ids=["depcache-of-object", "actiongroup-of-cache", "resolver-of-cache", "policy-of-object",
        "mark-install-name", "query-none", "candidate-package", "protect-version",
        "priority-of-version", "candidate-of-file", "match-of-name", "pinfile-int",
        "pindir-none", "create-pin-short"])
def test_wrong_arguments_raise_type_error(apt_system, cache, call, message):
    with pytest.raises(TypeError) as info:
        call(apt_system, cache)
    if message is not None:
        assert str(info.value) == message


# Every method that takes a package, version or package file, given one
# of another cache: (object, method, arguments) with "pkg", "ver" and
# "file" standing for the other cache's objects, "own_pkg" and "own_ver"
# for this cache's.
QUERIES = ["is_upgradable", "is_now_broken", "is_inst_broken", "is_garbage",
           "is_auto_installed", "marked_install", "marked_upgrade", "marked_downgrade",
           "marked_delete", "marked_keep", "marked_reinstall"]
MISMATCHES = [
    ("depcache", "get_candidate_ver", ["pkg"]),
    ("depcache", "set_candidate_ver", ["pkg", "own_ver"]),
    ("depcache", "set_candidate_ver", ["own_pkg", "ver"]),
    ("depcache", "set_candidate_release", ["own_pkg", "ver", "stable"]),
    ("depcache", "mark_keep", ["pkg"]),
    ("depcache", "mark_delete", ["pkg"]),
    ("depcache", "mark_delete", ["pkg", True]),
    ("depcache", "mark_install", ["pkg"]),
    ("depcache", "mark_install", ["pkg", False, False]),
    ("depcache", "mark_auto", ["pkg", True]),
    ("depcache", "set_reinstall", ["pkg", True]),
    *[("depcache", q, ["pkg"]) for q in QUERIES],
    *[(policy, method, [arg]) for policy in ("cache.policy", "depcache.policy", "Policy")
      for method, arg in [("get_priority", "pkg"), ("get_priority", "file"),
                          ("get_candidate_ver", "pkg"), ("get_match", "pkg")]],
    ("resolver", "protect", ["pkg"]),
    ("resolver", "remove", ["pkg"]),
    ("resolver", "clear", ["pkg"]),
]
MISMATCH_TYPE = {"depcache": "DepCache", "resolver": "ProblemResolver"}


@pytest.fixture(scope="module")
def two_caches(apt_system):
    return apt_system.Cache(None), apt_system.Cache(None)


@pytest.mark.parametrize("target, method, args", MISMATCHES,
                         ids=[f"{t}.{m}({','.join(map(str, a))})" for t, m, a in MISMATCHES])
def test_objects_of_another_cache_raise_mismatch(apt_system, two_caches, target, method, args):
    ours, theirs = two_caches
    dep = apt_system.DepCache(ours)
    targets = {"depcache": dep, "resolver": apt_system.ProblemResolver(dep),
               "cache.policy": ours.policy, "depcache.policy": dep.policy,
               "Policy": apt_system.Policy(ours)}
    objects = {"pkg": theirs["app"], "ver": version(theirs["app"], "2.1"),
               "file": theirs.file_list[0], "own_pkg": ours["app"],
               "own_ver": version(ours["app"], "2.1")}
    before = counts(dep)
    with pytest.raises(apt_system.CacheMismatchError) as info:
        getattr(targets[target], method)(*[objects.get(a, a) for a in args])
    kind = MISMATCH_TYPE.get(target, "Policy")
    assert str(info.value) == (
        f"Object of different cache passed as argument to apt_pkg.{kind} method")
    assert counts(dep) == before
    assert dep.get_candidate_ver(ours["app"]).ver_str == "2.1"


def test_mismatch_error_is_a_value_error(apt_system):
    assert issubclass(apt_system.CacheMismatchError, ValueError)


def test_set_candidate_ver_of_another_package(fresh):
    cache, dep = fresh
    with pytest.raises(ValueError, match="^Version does not belong to package$"):
        dep.set_candidate_ver(cache["app"], cache["helper"].version_list[0])


def test_set_candidate_ver_changes_what_is_installed(fresh):
    cache, dep = fresh
    app = cache["app"]
    assert dep.set_candidate_ver(app, version(app, "3.0~beta1")) is True
    assert dep.get_candidate_ver(app).ver_str == "3.0~beta1"
    dep.mark_install(app)
    assert dep.marked_upgrade(app)
    # The policy itself is unchanged: only the dependency cache's choice.
    assert dep.policy.get_candidate_ver(app).ver_str == "2.1"


@pytest.mark.parametrize("purge", [False, True])
def test_mark_delete(fresh, purge):
    cache, dep = fresh
    app = cache["app"]
    assert dep.marked_keep(app) and not dep.marked_delete(app)
    dep.mark_delete(app, purge)
    assert dep.marked_delete(app) and not dep.marked_keep(app)
    assert dep.del_count == 1
    dep.mark_keep(app)
    assert dep.marked_keep(app) and dep.del_count == 0


def test_new_install_and_upgrade_are_told_apart(fresh):
    cache, dep = fresh
    helper, app = cache["helper"], cache["app"]
    dep.mark_install(helper)
    dep.mark_install(app)
    assert dep.marked_install(helper) and dep.marked_upgrade(helper)
    assert dep.marked_upgrade(app) and not dep.marked_install(app)
    assert not dep.marked_downgrade(app)
    assert not dep.is_auto_installed(helper)


@pytest.mark.parametrize("auto_inst", [True, False])
def test_mark_install_with_and_without_dependencies(fresh, auto_inst):
    cache, dep = fresh
    app, lib = cache["app"], cache["libfoo1"]
    # app 2.1 needs libfoo1 (>= 1.1) and a mail transport agent.
    dep.mark_install(app, auto_inst)
    assert dep.marked_upgrade(app)
    assert dep.marked_upgrade(lib) is auto_inst
    assert dep.is_inst_broken(app) is not auto_inst


def test_from_user_decides_the_auto_flag(fresh):
    cache, dep = fresh
    dep.mark_install(cache["helper"], True, False)
    dep.mark_install(cache["mta-basic"], True, True)
    assert dep.is_auto_installed(cache["helper"])
    assert not dep.is_auto_installed(cache["mta-basic"])


def test_sizes_of_a_new_install(fresh):
    cache, dep = fresh
    assert (dep.usr_size, dep.deb_size) == (0, 0)
    dep.mark_install(cache["helper"])
    assert (dep.usr_size, dep.deb_size) == (10 * 1024, 500)
    dep.mark_delete(cache["app"])
    assert dep.usr_size == 10 * 1024 - 200 * 1024


def test_now_and_inst_broken(fresh):
    cache, dep = fresh
    # broken needs a package that does not exist, app a mail transport
    # agent that is not installed.
    for name in ("broken", "app"):
        assert dep.is_now_broken(cache[name]) and dep.is_inst_broken(cache[name])
    assert dep.broken_count == 2
    assert not dep.is_now_broken(cache["base-files"])
    dep.mark_install(cache["mta-basic"])
    assert dep.is_now_broken(cache["app"]) and not dep.is_inst_broken(cache["app"])
    assert dep.broken_count == 1


def test_reinstall_marks(fresh):
    cache, dep = fresh
    base, lib = cache["base-files"], cache["libfoo1"]
    # The flag alone asks for the installed version again; the mode stays
    # keep.
    dep.set_reinstall(base, True)
    assert dep.marked_reinstall(base) and dep.marked_keep(base)
    dep.set_reinstall(base, False)
    assert not dep.marked_reinstall(base)
    dep.set_reinstall(lib, True)
    dep.mark_delete(lib)
    assert not dep.marked_reinstall(lib)


def test_init_drops_every_mark(apt_system, fresh):
    cache, dep = fresh
    dep.mark_install(cache["helper"])
    dep.mark_delete(cache["app"])
    for arg in [(), (None,)]:
        dep.init(*arg)
        assert counts(dep)[:2] == (0, 0)
        assert dep.marked_keep(cache["app"])
        dep.mark_install(cache["helper"])


def test_init_inside_an_action_group_with_a_resolver(apt_system, fresh):
    cache, dep = fresh
    lib, app = cache["libfoo1"], cache["app"]
    fix = apt_system.ProblemResolver(dep)
    fix.protect(app)
    with apt_system.ActionGroup(dep):
        dep.mark_delete(app)
        # init() builds the per-package state anew under the open group.
        dep.init()
        assert dep.marked_keep(app) and counts(dep)[:2] == (0, 0)
        dep.mark_auto(lib, True)
        dep.mark_delete(app)
        assert not dep.is_garbage(lib)
    assert dep.is_garbage(lib)
    # The resolver made before init() works on the new state: it keeps
    # the protected removal and removes the package broken from the start.
    assert fix.resolve() is True
    assert [p.name for p in cache.packages if dep.marked_delete(p)] == ["app", "broken"]


def test_garbage_waits_for_the_action_group(apt_system, fresh):
    cache, dep = fresh
    lib, app = cache["libfoo1"], cache["app"]
    dep.mark_auto(lib, True)
    assert dep.is_auto_installed(lib) and not dep.is_garbage(lib)
    with apt_system.ActionGroup(dep) as group:
        assert isinstance(group, apt_system.ActionGroup)
        dep.mark_delete(app)
        assert not dep.is_garbage(lib)
    assert dep.is_garbage(lib)
    dep.mark_keep(app)
    assert not dep.is_garbage(lib)

    group = apt_system.ActionGroup(depcache=dep)
    dep.mark_delete(app)
    assert not dep.is_garbage(lib)
    assert group.release() is None
    assert dep.is_garbage(lib)
    group.release()
    assert group.__exit__(None, None, None) is False


def test_action_group_never_swallows_exceptions(apt_system, fresh):
    _, dep = fresh
    with pytest.raises(KeyError):
        with apt_system.ActionGroup(dep):
            raise KeyError("inside")


def test_commit_takes_both_progress_objects(fresh):
    _, dep = fresh
    with pytest.raises(TypeError):
        dep.commit()
    with pytest.raises(TypeError):
        dep.commit(None)


# Version pins made with create_pin on a Policy of its own: the type word
# in capitals makes a pin that matches nothing.
@pytest.mark.parametrize("kind, data, candidate, match", [
    ("Version", "3.0~beta1", "3.0~beta1", "3.0~beta1"),
    ("version", "3.0~beta1", "3.0~beta1", "3.0~beta1"),
    ("VERSION", "3.0~beta1", "2.1", None),
    ("Release", "a=experimental", "3.0~beta1", "3.0~beta1"),
    ("release", "n=beta", "3.0~beta1", "3.0~beta1"),
    ("Version", "2.0", "2.0", "2.0"),
], ids=["Version", "version", "VERSION", "Release", "release", "installed"])
def test_create_pin(apt_system, cache, kind, data, candidate, match):
    app = cache["app"]
    policy = apt_system.Policy(cache)
    assert policy.get_match(app) is None
    assert policy.create_pin(kind, "app", data, 990) is None
    assert policy.get_candidate_ver(app).ver_str == candidate
    got = policy.get_match(app)
    assert (got.ver_str if got else None) == match
    # The Cache's own policy is not changed.
    assert cache.policy.get_candidate_ver(app).ver_str == "2.1"
    assert cache.policy.get_match(app) is None


def test_policy_of_a_subclass_is_a_plain_policy(apt_system, cache):
    class Mine(apt_system.Policy):
        pass
    assert type(Mine(cache=cache)) is apt_system.Policy


def test_priorities(apt_system, cache):
    policy = cache.policy
    files = {f.archive: policy.get_priority(f) for f in cache.file_list}
    assert files == {"now": 100, "stable": 500, "experimental": 1}
    # Packages have no priority of their own in this libapt-pkg.
    assert policy.get_priority(cache["app"]) == 0
    assert policy.get_candidate_ver(cache["mail-transport-agent"]) is None
    assert policy.get_match(cache["mail-transport-agent"]) is None


def test_pin_files_that_do_not_exist(apt_system, cache, tmp_path):
    policy = apt_system.Policy(cache)
    assert policy.read_pinfile(str(tmp_path / "missing")) is True
    assert policy.read_pindir(bytes(tmp_path / "missing")) is True


def test_resolver_flags(apt_system, fresh):
    cache, dep = fresh
    fix = apt_system.ProblemResolver(depcache=dep)
    app = cache["app"]
    for call in (fix.protect, fix.remove, fix.clear):
        assert call(app) is None
    assert fix.install_protect() is None
    with pytest.raises(TypeError):
        fix.resolve_by_keep(True)


# Garbage cycles through DepCache, ActionGroup, ProblemResolver and Policy
# objects.  In each, the collector frees every object, and an action
# group is released while its dependency cache still exists.  Where the
# cycle does not pass through the Cache, the test keeps the Cache, and
# the group's clean-up shows in the garbage state of a package.
CYCLES = {
    "cache-holds-group": "c = C(None); d = apt_pkg.DepCache(c); c.g = apt_pkg.ActionGroup(d)",
    "group-holds-cache": "c = C(None); d = apt_pkg.DepCache(c); g = G(d); g.c = c; c.g = g",
    "policies-on-cache": "c = C(None); c.p = apt_pkg.Policy(c); c.q = c.policy; "
                         "d = apt_pkg.DepCache(c); c.r = d.policy; c.d = d",
    "depcache-holds-group": "c = apt_pkg.Cache(None); d = D(c); d.g = apt_pkg.ActionGroup(d)",
    "list-holds-group": "c = apt_pkg.Cache(None); d = D(c); d.l = [apt_pkg.ActionGroup(d)]",
    "group-holds-itself": "c = apt_pkg.Cache(None); d = apt_pkg.DepCache(c); g = G(d); "
                          "g.me = g",
    "resolver-holds-itself": "c = apt_pkg.Cache(None); d = apt_pkg.DepCache(c); "
                             "r = R(d); r.c = c; r.me = r",
}


@pytest.mark.parametrize("shape", CYCLES)
def test_cycles_are_collected(child, shape):
    got = child(f"""
        import gc
        import apt_pkg

        apt_pkg.init()
        class C(apt_pkg.Cache): pass
        class D(apt_pkg.DepCache): pass
        class G(apt_pkg.ActionGroup): pass
        class R(apt_pkg.ProblemResolver): pass
        kinds = (apt_pkg.Cache, apt_pkg.DepCache, apt_pkg.ActionGroup,
                 apt_pkg.ProblemResolver, apt_pkg.Policy)

        def collect(keep):
            {CYCLES[shape]}
            d.mark_auto(c["libfoo1"], True)
            d.mark_delete(c["app"])
            kept = c if keep and not isinstance(c, C) else None
            del c, d
            g = r = None  # noqa: F841
            gc.collect()
            left = [type(o).__name__ for o in gc.get_objects()
                    if isinstance(o, kinds) and o is not kept]
            garbage = apt_pkg.DepCache(kept).is_garbage(kept["libfoo1"]) if kept else None
            return [left, garbage]

        result = [collect(False), collect(True)]
    """).result
    assert got[0] == [[], None]
    if CYCLES[shape].startswith("c = C("):
        assert got[1] == [[], None]
    else:
        assert got[1] == [[], True]


def test_cache_and_depcache_share_one_policy(apt_system, fresh):
    cache, dep = fresh
    app = cache["app"]
    cache.policy.create_pin("Version", "app", "3.0~beta1", 990)
    assert dep.policy.get_match(app).ver_str == "3.0~beta1"
    assert dep.policy.get_candidate_ver(app).ver_str == "3.0~beta1"
    # The dependency cache took its candidates when it was built; init()
    # takes them again from the policy.
    assert dep.get_candidate_ver(app).ver_str == "2.1"
    dep.init()
    assert dep.get_candidate_ver(app).ver_str == "3.0~beta1"


def test_a_bad_pin_file(apt_system, fresh, tmp_path):
    cache, dep = fresh
    bad = tmp_path / "bad.pref"
    bad.write_text("Package: app\nPin: version 2.1\n")
    message = re.escape("E:No priority (or zero) specified for pin")
    # Policy.read_pinfile only answers False; the library's message waits
    # for the next call that reports errors.
    policy = apt_system.Policy(cache)
    assert policy.read_pinfile(str(bad)) is False
    with pytest.raises(apt_system.Error, match=f"^{message}$"):
        policy.create_pin("Version", "app", "2.0", 500)
    with pytest.raises(apt_system.Error, match=f"^{message}$"):
        dep.read_pinfile(str(bad))


@pytest.mark.parametrize("args, error, message", [
    ((), TypeError, "function takes at least 1 argument (0 given)"),
    (("app", 1, 1, 1), TypeError, "function takes at most 3 arguments (4 given)"),
    (("helper",), TypeError, "argument 1 must be apt_pkg.Package, not str"),
    ((None, "x"), TypeError, "argument 1 must be apt_pkg.Package, not None"),
    (("app", "x"), TypeError, "'str' object cannot be interpreted as an integer"),
    (("app", 1.0), TypeError, "'float' object cannot be interpreted as an integer"),
    (("app", True, -1), OverflowError, "unsigned byte integer is less than minimum"),
    (("app", 256), OverflowError, "unsigned byte integer is greater than maximum"),
], ids=["none", "four", "name", "none-first", "str-flag", "float-flag", "negative", "wide"])
def test_mark_install_arguments(fresh, args, error, message):
    cache, dep = fresh
    args = [cache[a] if a in ("app",) else a for a in args]
    with pytest.raises(error) as info:
        dep.mark_install(*args)
    assert str(info.value) == message
    assert dep.inst_count == 0


def test_mark_install_flags_are_small_integers(fresh):
    cache, dep = fresh
    dep.mark_install(cache["helper"], 255, 0)
    assert dep.marked_install(cache["helper"]) and dep.is_auto_installed(cache["helper"])
    with pytest.raises(TypeError):
        dep.mark_install(pkg=cache["helper"])

"""The package cache: opening, lookups by name and architecture, the lazy
package and group lists, groups and packages, and the owner chain that
keeps the cache's memory alive."""

import gc
import re
import sys
import warnings
import weakref

import pytest


def names(pkgs):
    return [p.get_fullname() for p in pkgs]


def test_open_silently_and_with_text_progress(child):
    res = child("""
        import sys
        import apt_pkg
        apt_pkg.init()
        apt_pkg.Cache(None)
        print("|", flush=True)
        apt_pkg.Cache()
        sys.stdout.flush()
    """)
    silent, _, text = res.stdout.partition("|\n")
    assert silent == ""
    assert "Reading package lists" in text


# Standard output of the child is, in turn, a pipe, a file and a terminal:
# the text that Cache() writes there when it opens.
OPEN_TEXT = """
    import os, pty, tempfile
    import apt_pkg
    apt_pkg.init()
    kind = {kind!r}
    if kind == "terminal":
        reader, target = pty.openpty()
    elif kind == "file":
        output = tempfile.TemporaryFile()
        reader = target = output.fileno()
    else:
        reader, target = os.pipe()
    saved = os.dup(1)
    os.dup2(target, 1)
    apt_pkg.Cache()
    os.dup2(saved, 1)
    if kind == "file":
        os.lseek(reader, 0, os.SEEK_SET)
    else:
        os.close(target)
    chunks = []
    while True:
        try:
            chunk = os.read(reader, 65536)
        except OSError:      # a terminal whose other side is closed
            break
        if not chunk:
            break
        chunks.append(chunk)
    result = b"".join(chunks).decode()
"""

PHASES = ["Reading package lists...", "Building dependency tree..."]


@pytest.mark.parametrize("kind", ["pipe", "file"])
def test_text_progress_into_a_pipe_or_file_writes_a_line_per_phase(child, kind):
    assert child(OPEN_TEXT.format(kind=kind)).result.splitlines() == PHASES


def test_text_progress_on_a_terminal_updates_its_line(child):
    text = child(OPEN_TEXT.format(kind="terminal")).result
    assert "\rReading package lists... 0%" in text
    assert "\rBuilding dependency tree... Done" in text


@pytest.mark.parametrize("quiet, expected", [("1", PHASES), ("2", [])], ids=["quiet", "very-quiet"])
def test_text_progress_keeps_the_quiet_setting(child, quiet, expected):
    code = OPEN_TEXT.format(kind="pipe").replace(
        "apt_pkg.init()", f"apt_pkg.init()\n    apt_pkg.config.set('quiet', {quiet!r})")
    assert child(code).result.splitlines() == expected


def test_open_before_init_system(child):
    res = child("""
        import apt_pkg
        try:
            apt_pkg.Cache(None)
        except ValueError as e:
            result = str(e)
    """)
    assert res.result == "_system not initialized"


@pytest.mark.parametrize("progress, message", [
    (type("P", (), {"update": lambda self: None})(), "OpProgress object must implement done()"),
    (type("P", (), {"done": lambda self: None})(), "OpProgress object must implement update()"),
], ids=["no-done", "no-update"])
def test_progress_objects_need_done_and_update(apt_system, progress, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        apt_system.Cache(progress)


def test_failed_open_raises_and_releases_the_cache_file(child, apt_world, tmp_path):
    status = tmp_path / "status"
    status.write_text("Package: x\nVersion: 1\nStatus: install ok installed\n"
                      "Architecture: amd64\n\nthis is not a field\n")
    conf = tmp_path / "apt.conf"
    conf.write_text(apt_world.config_text(f'Dir::State::status "{status}";'))
    # Bytes in use by malloc before and after many failed opens: each
    # cache file left behind would keep some tens of kilobytes.
    res = child(f"""
        import ctypes, os
        import apt_pkg
        class MallInfo2(ctypes.Structure):
            _fields_ = [(n, ctypes.c_size_t) for n in (
                "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks",
                "uordblks", "fordblks", "keepcost")]
        libc = ctypes.CDLL(None)
        libc.mallinfo2.restype = MallInfo2
        def in_use():
            return libc.mallinfo2().uordblks + libc.mallinfo2().hblkhd
        os.environ["APT_CONFIG"] = {str(conf)!r}
        apt_pkg.init()
        def fail():
            try:
                apt_pkg.Cache(None)
            except apt_pkg.Error as e:
                return str(e)
        first = fail()
        before = in_use()
        messages = {{fail() for _ in range(100)}}
        result = [first, sorted(messages), in_use() - before]
    """)
    first, messages, growth = res.result
    assert first.startswith("E:Unable to parse package file") and messages == [first]
    assert growth < 512 * 1024


def test_len_and_counters(cache):
    assert len(cache) == cache.package_count == len(cache.packages) == 20
    assert cache.group_count == len(cache.groups) == 17
    assert cache.is_multi_arch
    assert cache.package_file_count == len(cache.file_list) == 4
    for attr in ("version_count", "depends_count", "ver_file_count", "provides_count"):
        assert getattr(cache, attr) > 0


@pytest.mark.parametrize("key, fullname", [
    ("app", "app:amd64"),
    (("app", "amd64"), "app:amd64"),
    ("libfoo1:i386", "libfoo1:i386"),
    (("libfoo1", "i386"), "libfoo1:i386"),
    ("mail-transport-agent", "mail-transport-agent:amd64"),
], ids=["name", "native-pair", "qualified", "foreign-pair", "virtual"])
def test_lookup(cache, key, fullname):
    assert key in cache
    pkg = cache[key]
    assert pkg.get_fullname() == fullname


def test_native_name_and_pair_find_the_same_package(cache):
    assert cache["app"].id == cache["app", "amd64"].id == cache["app:amd64"].id


@pytest.mark.parametrize("key", ["no-such-package", ("app", "armel"), ("nope", "amd64")])
def test_missing_package_raises_key_error_with_the_key(cache, key):
    assert key not in cache
    with pytest.raises(KeyError) as info:
        cache[key]
    assert info.value.args == (key,)


@pytest.mark.parametrize("key", [("app",), ("app", "amd64", "x"), 42, None, ("app", 1),
                                 ("a\0b", "amd64")],
                         ids=["one-tuple", "three-tuple", "int", "none", "int-arch", "nul"])
def test_bad_keys(cache, key):
    with pytest.raises(TypeError, match="^Expected a string or a pair of strings$"):
        cache[key]
    assert (key in cache) is False


def test_undecodable_key_is_not_contained(cache):
    assert ("\udc80" in cache) is False
    with pytest.raises(UnicodeEncodeError):
        cache["\udc80"]


def test_cache_is_not_iterable_or_integer_indexed(cache):
    with pytest.raises(TypeError):
        iter(cache)
    with pytest.raises(TypeError):
        cache[0]


def test_package_list_walks_forward_and_restarts(cache):
    everything = names(cache.packages)
    assert len(everything) == len(set(everything)) == len(cache)
    packages = cache.packages
    assert packages[0].get_fullname() == everything[0]
    assert packages[5].get_fullname() == everything[5]
    assert packages[2].get_fullname() == everything[2]
    assert packages[-1].get_fullname() == everything[-1]
    groups = [names(g) for g in cache.groups]
    assert len(groups) == len(cache.groups)
    assert sorted(n for g in groups for n in g) == sorted(everything)
    assert names(cache.groups[3]) == groups[3]


@pytest.mark.parametrize("index", [20, 2**32, 2**32 + 1, 2**63 - 1, -21, 2**64],
                         ids=["length", "2**32", "2**32+1", "max", "below-minus-length",
                              "2**64"])
@pytest.mark.parametrize("attr", ["packages", "groups"])
def test_list_index_out_of_range(cache, attr, index):
    lst = getattr(cache, attr)
    with pytest.raises(IndexError):
        lst[index + (len(lst) - 20 if 0 <= index <= 20 else 0)]
    # The list is still usable afterwards.
    assert lst[0] is not None


def test_groups(cache, apt_system):
    group = apt_system.Group(cache, "libfoo1")
    members = names(group)
    assert members == ["libfoo1:amd64", "libfoo1:i386"]
    assert group[0].get_fullname() == group[-1].get_fullname() == "libfoo1:amd64"
    assert group[1].get_fullname() == "libfoo1:i386"
    assert group[0].get_fullname() == "libfoo1:amd64"  # backwards after forwards
    with pytest.raises(IndexError, match="^Out of range: 2$"):
        group[2]
    assert group[1].get_fullname() == "libfoo1:i386"
    assert group.find_package("i386").get_fullname() == "libfoo1:i386"
    assert group.find_package("armel") is None
    assert group.find_preferred_package().get_fullname() == "libfoo1:amd64"
    # A purely virtual package is the group's only choice either way.
    virtual = apt_system.Group(cache, name="mail-transport-agent")
    assert virtual.find_preferred_package().name == "mail-transport-agent"
    assert virtual.find_preferred_package(prefer_non_virtual=False).name == "mail-transport-agent"


def test_group_lookup_errors(cache, apt_system):
    with pytest.raises(KeyError) as info:
        apt_system.Group(cache, "no-such-group")
    assert info.value.args == ("no-such-group",)
    with pytest.raises(TypeError):
        apt_system.Group("not a cache", "app")


@pytest.mark.parametrize("name, current, essential, state, selected", [
    ("base-files", "12.4", True, "CURSTATE_INSTALLED", "SELSTATE_INSTALL"),
    ("app", "2.0", False, "CURSTATE_INSTALLED", "SELSTATE_INSTALL"),
    ("leftover", None, False, "CURSTATE_CONFIG_FILES", "SELSTATE_DEINSTALL"),
    ("oldapp", None, False, "CURSTATE_NOT_INSTALLED", "SELSTATE_UNKNOWN"),
    ("mail-transport-agent", None, False, "CURSTATE_NOT_INSTALLED", "SELSTATE_UNKNOWN"),
])
def test_package_state(cache, apt_system, name, current, essential, state, selected):
    pkg = cache[name]
    ver = pkg.current_ver
    assert (ver.ver_str if ver else None) == current
    assert pkg.essential is essential
    assert pkg.important is essential
    assert pkg.current_state == getattr(apt_system, state)
    assert pkg.selected_state == getattr(apt_system, selected)
    assert pkg.inst_state == apt_system.INSTSTATE_OK


def test_package_attributes(cache):
    pkg = cache["libfoo1", "i386"]
    assert (pkg.name, pkg.architecture) == ("libfoo1", "i386")
    assert pkg.get_fullname() == pkg.get_fullname(pretty=False) == "libfoo1:i386"
    assert cache["app"].get_fullname(True) == "app"
    assert isinstance(pkg.id, int)
    assert pkg.has_versions and not pkg.has_provides
    virtual = cache["mail-transport-agent"]
    assert not virtual.has_versions and virtual.has_provides
    assert virtual.version_list == [] and virtual.current_ver is None
    assert repr(pkg) == f"<apt_pkg.Package object: name:'libfoo1' id:{pkg.id}>"


def test_package_section_is_deprecated(cache):
    with pytest.warns(DeprecationWarning, match="Package.section is deprecated, use "
                      "Version.section instead"):
        assert cache["mta-basic"].section == "mail"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert cache["mail-transport-agent"].section == ""
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            cache["app"].section


def test_objects_outlive_the_cache(child):
    res = child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        cache = apt_pkg.Cache(None)
        pkg = cache["app"]
        ver = pkg.current_ver
        deps = cache["libfoo1"].rev_depends_list
        files = cache.file_list
        packages = cache.packages
        group = apt_pkg.Group(cache, "tool")
        del cache
        gc.collect()
        # Churn the allocator, so that freed memory would be reused.
        junk = [bytes(4096) for _ in range(2000)]
        result = [pkg.get_fullname(), ver.ver_str, ver.parent_pkg.name,
                  [d.parent_pkg.name for d in deps], sorted(f.archive for f in files),
                  len(packages), packages[3].name == list(packages)[3].name,
                  [p.architecture for p in group]]
    """)
    assert res.result == ["app:amd64", "2.0", "app",
                          ["app", "libfoo1", "libfoo1", "app", "app"],
                          ["experimental", "now", "stable", "stable"], 20, True,
                          ["amd64", "i386"]]


def test_cache_goes_with_its_last_object(apt_system):
    class WeakCache(apt_system.Cache):
        pass

    cache = WeakCache(None)
    gone = weakref.ref(cache)
    pkg = cache["app"]
    before = sys.getrefcount(cache)
    ver = pkg.current_ver
    assert sys.getrefcount(cache) == before + 1
    del cache, ver
    gc.collect()
    assert gone() is not None
    del pkg
    gc.collect()
    assert gone() is None


def test_cache_subclass(apt_system):
    class MyCache(apt_system.Cache):
        pass

    cache = MyCache(progress=None)
    assert type(cache) is MyCache and "app" in cache

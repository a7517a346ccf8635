"""Versions, dependencies, reverse dependencies, provides, descriptions and
package files, as reached from the packages of the world's cache."""

import gc
import sys
import weakref

import pytest


def version(cache, key, ver_str):
    [ver] = [v for v in cache[key].version_list if v.ver_str == ver_str]
    return ver


def test_version_attributes(cache, apt_system):
    ver = version(cache, "app", "2.1")
    assert (ver.ver_str, ver.section, ver.arch) == ("2.1", "utils", "amd64")
    assert ver.parent_pkg.get_fullname() == "app:amd64"
    assert (ver.size, ver.installed_size) == (2100, 210 * 1024)
    assert ver.priority == apt_system.PRI_OPTIONAL and ver.priority_str == "optional"
    assert ver.multi_arch == apt_system.Version.MULTI_ARCH_NO
    assert ver.downloadable
    assert isinstance(ver.hash, int) and isinstance(ver.id, int)
    assert repr(ver) == (
        f"<apt_pkg.Version object: Pkg:'app' Ver:'2.1' Section:'utils'  Arch:'amd64' "
        f"Size:2100 ISize:215040 Hash:{ver.hash} ID:{ver.id} Priority:4>")


@pytest.mark.parametrize("key, ver_str, arch, multi_arch, downloadable", [
    ("helper", "1.0", "all", "MULTI_ARCH_ALL_FOREIGN", True),
    (("libfoo1", "i386"), "1.1-1", "i386", "MULTI_ARCH_SAME", True),
    ("tool", "3.0", "amd64", "MULTI_ARCH_ALLOWED", True),
    ("app", "2.0", "amd64", "MULTI_ARCH_NO", False),
], ids=["all", "same", "allowed", "installed-only"])
def test_version_architecture(cache, apt_system, key, ver_str, arch, multi_arch, downloadable):
    ver = version(cache, key, ver_str)
    assert ver.arch == arch
    assert ver.multi_arch == getattr(apt_system.Version, multi_arch)
    assert ver.downloadable is downloadable


def test_version_order_and_comparison(cache):
    newer, middle, installed = cache["app"].version_list
    assert [v.ver_str for v in (newer, middle, installed)] == ["3.0~beta1", "2.1", "2.0"]
    assert installed < middle < newer and newer > installed and middle >= middle
    assert installed <= cache["app"].current_ver
    # Two objects of one record; and equal strings in different packages.
    assert cache["app"].current_ver == installed and not installed != cache["app"].current_ver
    assert version(cache, "helper", "1.0") == version(cache, "mta-basic", "1.0")
    assert installed != "2.0" and not installed == "2.0"
    with pytest.raises(TypeError):
        installed < "3.0"
    with pytest.raises(TypeError):
        hash(installed)


def test_versions_without_section_or_description(cache):
    ver = cache["broken"].current_ver
    assert ver.section == "misc"
    # No description at all: None rather than a Description of nothing.
    assert ver.translated_description is None
    desc = cache["app"].current_ver.translated_description
    assert desc.language_code == ""
    assert len(desc.md5) == 32
    assert repr(desc) == f"<apt_pkg.Description object: language_code:'' md5:'{desc.md5}'>"
    [(file, index)] = desc.file_list
    assert isinstance(file, type(cache.file_list[0])) and isinstance(index, int)


def test_depends_list_groups_alternatives_by_type(cache):
    deps = cache["app"].current_ver.depends_list
    assert list(deps) == ["PreDepends", "Depends", "Conflicts", "Breaks", "Recommends"]
    assert [[d.target_pkg.name for d in group] for group in deps["Depends"]] == [
        ["libfoo1"], ["mail-transport-agent", "mta-basic"]]
    assert cache["app"].current_ver.depends_list_str == {
        "PreDepends": [[("base-files", "12", ">=")]],
        "Depends": [[("libfoo1", "1.0", ">=")], [("mail-transport-agent", "", ""),
                                                 ("mta-basic", "", "")]],
        "Conflicts": [[("oldapp", "1.0", "<")]],
        "Breaks": [[("app-plugin", "2.0", "<")]],
        "Recommends": [[("helper", "", "")]],
    }
    assert version(cache, "helper", "1.0").depends_list == {}
    assert version(cache, "helper", "1.0").depends_list_str == {}


@pytest.mark.parametrize("key, ver_str, dep_type, target, comp, comp_deb, enum", [
    ("app", "2.0", "Breaks", "app-plugin", "<", "<<", "TYPE_DPKG_BREAKS"),
    ("tool", "3.0", "Depends", "app", ">", ">>", "TYPE_DEPENDS"),
    ("app", "2.0", "PreDepends", "base-files", ">=", ">=", "TYPE_PREDEPENDS"),
    ("app", "2.0", "Recommends", "helper", "", "", "TYPE_RECOMMENDS"),
    ("tool", "3.0", "Enhances", "app", "", "", "TYPE_ENHANCES"),
    ("tool", "3.0", "Replaces", "oldapp", "", "", "TYPE_REPLACES"),
    ("app-plugin", "1.5", "Suggests", "extra-data", "", "", "TYPE_SUGGESTS"),
], ids=["breaks", "strictly-greater", "pre-depends", "recommends", "enhances", "replaces",
        "suggests"])
def test_dependency_attributes(cache, apt_system, key, ver_str, dep_type, target, comp, comp_deb,
                               enum):
    ver = version(cache, key, ver_str)
    [[dep]] = ver.depends_list[dep_type]
    assert dep.target_pkg.name == target
    assert (dep.comp_type, dep.comp_type_deb) == (comp, comp_deb)
    assert dep.dep_type_untranslated == dep_type
    assert dep.dep_type_enum == getattr(apt_system.Dependency, enum)
    assert dep.dep_type == dep_type
    assert dep.parent_ver == ver and dep.parent_ver.parent_pkg.name == key
    assert dep.parent_pkg.get_fullname() == ver.parent_pkg.get_fullname()
    assert isinstance(dep.id, int)
    assert repr(dep) == (f"<apt_pkg.Dependency object: pkg:'{target}' ver:'{dep.target_ver}' "
                         f"comp:'{comp}'>")


def test_all_targets(cache):
    [_, [mta, basic]] = cache["app"].current_ver.depends_list["Depends"]
    # A virtual package is satisfied by what provides it.
    assert [v.parent_pkg.name for v in mta.all_targets()] == ["mta-basic"]
    assert [v.ver_str for v in basic.all_targets()] == ["1.0"]
    [[missing]] = cache["broken"].current_ver.depends_list["Depends"]
    assert missing.all_targets() == [] and missing.target_ver == "3"
    [[libfoo]] = version(cache, "app", "2.1").depends_list["Depends"][:1]
    assert [v.ver_str for v in libfoo.all_targets()] == ["1.1-1"]
    with pytest.raises(TypeError):
        libfoo.all_targets(1)


def test_reverse_dependencies(cache):
    rdeps = cache["app"].rev_depends_list
    assert len(rdeps) == 3
    found = sorted((d.parent_pkg.name, d.dep_type_untranslated) for d in rdeps)
    assert found == [("app-plugin", "Depends"), ("tool", "Depends"), ("tool", "Enhances")]
    assert rdeps[len(rdeps) - 1].parent_pkg.name == list(rdeps)[-1].parent_pkg.name
    assert rdeps[-1].parent_pkg.name == list(rdeps)[-1].parent_pkg.name
    assert rdeps[0].target_pkg.name == "app"
    for index in (3, 2**32, 2**32 + 1, -4):
        with pytest.raises(IndexError):
            rdeps[index]
    # Backwards after forwards restarts the walk.
    assert [rdeps[i].id for i in (2, 0, 1)] == [list(rdeps)[i].id for i in (2, 0, 1)]
    assert len(cache["extra-data"].rev_depends_list) == 1
    assert len(cache["helper"].rev_depends_list) == 2
    assert list(cache["leftover"].rev_depends_list) == []


def test_provides(cache):
    [(name, ver_str, ver)] = cache["mail-transport-agent"].provides_list
    assert (name, ver_str, ver.parent_pkg.name) == ("mail-transport-agent", None, "mta-basic")
    assert sorted((n, v, p.ver_str) for n, v, p in cache["app-virtual"].provides_list) == [
        ("app-virtual", "2.0", "2.0"), ("app-virtual", "2.1", "2.1")]
    provided = sorted((n, v) for n, v, _ in cache["app"].current_ver.provides_list)
    assert provided == [("app-virtual", "2.0"), ("editor", None)]
    assert all(p == cache["app"].current_ver for _, _, p in cache["app"].current_ver.provides_list)
    assert version(cache, "oldapp", "0.9").provides_list == []
    assert cache["oldapp"].provides_list == []


def test_version_in_two_files(cache):
    ver = version(cache, "libfoo1", "1.1-1")
    files = ver.file_list
    assert sorted(f.archive for f, _ in files) == ["experimental", "stable"]
    indexes = [i for _, i in files]
    assert len(set(indexes)) == 2 and all(isinstance(i, int) and i > 0 for i in indexes)


def test_package_files(cache):
    files = {f.archive: f for f in cache.file_list if f.architecture != "i386"}
    status, stable, experimental = files["now"], files["stable"], files["experimental"]

    assert status.filename.endswith("/var/lib/dpkg/status")
    assert status.component == "now" and status.index_type == "Debian dpkg status file"
    for attr in ("codename", "version", "origin", "label", "site", "architecture"):
        assert getattr(status, attr) == ""
    assert status.not_source and not status.not_automatic
    assert repr(status) == (
        f"<apt_pkg.PackageFile object: filename:'{status.filename}'  a=now,c=now,v=,o=,l= "
        f"arch='' site='' IndexType='Debian dpkg status file' Size={status.size} "
        f"ID:{status.id}>")

    assert (stable.origin, stable.label, stable.codename, stable.version, stable.component,
            stable.architecture) == ("QuillonTest", "Stable Test", "alpha", "1.0", "main",
                                     "amd64")
    assert stable.index_type == "Debian Package Index" and stable.site == ""
    assert not stable.not_source and not stable.not_automatic
    assert stable.size == len(open(stable.filename, "rb").read())

    assert (experimental.origin, experimental.label, experimental.version) == (
        "QuillonTest", "Experimental Test", "")
    assert experimental.not_automatic and not experimental.not_source
    assert sorted(f.id for f in cache.file_list) == list(range(4))


def test_derived_objects_keep_the_cache_alive(child):
    res = child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        cache = apt_pkg.Cache(None)
        ver = cache["app"].version_list[1]
        [[dep]] = ver.depends_list["Breaks"]
        desc = ver.translated_description
        pfile, index = ver.file_list[0]
        prov = cache["editor"].provides_list
        del cache
        gc.collect()
        junk = [bytes(4096) for _ in range(2000)]
        result = [ver.ver_str, dep.target_pkg.name, dep.parent_ver.ver_str, desc.language_code,
                  pfile.archive, [(n, p.ver_str) for n, _, p in prov]]
    """)
    assert res.result == ["2.1", "app-plugin", "2.1", "", "stable",
                          [["editor", "2.0"], ["editor", "2.1"]]]


def test_objects_take_part_in_cyclic_collection(apt_system):
    import weakref

    class WeakCache(apt_system.Cache):
        pass

    cache = WeakCache(None)
    gone = weakref.ref(cache)
    # A cycle through a Python attribute of the cache: only the collector
    # can free it, and only if every holder reports its owner.
    cache.keep = [cache["app"], cache["app"].current_ver,
                  cache["app"].current_ver.depends_list, cache.packages, cache.file_list,
                  cache["app"].rev_depends_list, cache["app"].current_ver.translated_description]
    del cache
    gc.collect()
    assert gone() is None


@pytest.mark.parametrize("type_name", ["Version", "Dependency", "DependencyList", "Description",
                                       "PackageFile", "Package", "PackageList", "GroupList"])
def test_types_cannot_be_made_from_python(apt_system, type_name):
    with pytest.raises(TypeError):
        getattr(apt_system, type_name)()


# One getter for each type whose dropped objects' memory is reused for new
# ones of the same type.
REUSED = {
    "Package": lambda cache: cache["app"],
    "Version": lambda cache: cache["app"].current_ver,
    "Dependency": lambda cache: cache["app"].current_ver.depends_list["Depends"][0][0],
    "Description": lambda cache: cache["app"].current_ver.translated_description,
    "PackageFile": lambda cache: cache["app"].current_ver.file_list[0][0],
}


@pytest.mark.parametrize("kind", sorted(REUSED))
def test_objects_made_after_many_were_dropped_are_as_new(apt_system, kind):
    class WeakCache(apt_system.Cache):
        pass

    make = REUSED[kind]
    cache = WeakCache(None)
    expected = repr(make(cache))
    refs = sys.getrefcount(cache)
    # Far more objects than are kept for reuse, then dropped at once: each
    # releases its hold on the cache.
    many = [make(cache) for _ in range(3000)]
    assert sys.getrefcount(cache) == refs + 3000
    del many
    assert sys.getrefcount(cache) == refs
    again = [make(cache) for _ in range(1000)]
    assert sys.getrefcount(cache) == refs + 1000
    assert all(type(obj).__name__ == kind for obj in again)
    assert all(gc.is_tracked(obj) and repr(obj) == expected for obj in again)
    # They take part in cyclic collection like new objects.
    cache.keep = again
    gone = weakref.ref(cache)
    del cache, again
    gc.collect()
    assert gone() is None

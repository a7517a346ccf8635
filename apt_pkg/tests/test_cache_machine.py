"""This machine's own package cache, read only: every package, version,
dependency, description and package file is reachable, every attribute
reads without error, and walking it leaks nothing."""

WALK = r"""
import gc, os, sys, warnings
os.environ["APT_CONFIG"] = CONFIG
import apt_pkg
apt_pkg.init()
cache = apt_pkg.Cache(None)

PACKAGE = ("name", "architecture", "id", "selected_state", "inst_state", "current_state",
           "essential", "important", "has_versions", "has_provides")
VERSION = ("ver_str", "section", "arch", "size", "installed_size", "hash", "id", "priority",
           "priority_str", "multi_arch", "downloadable")
DEPENDENCY = ("target_ver", "comp_type", "comp_type_deb", "dep_type", "dep_type_untranslated",
              "dep_type_enum", "id")
PACKAGE_FILE = ("filename", "archive", "component", "codename", "version", "origin", "label",
                "site", "architecture", "index_type", "size", "id", "not_source",
                "not_automatic")

def read(obj, names):
    for name in names:
        getattr(obj, name)
    repr(obj)

def walk():
    counts = dict(packages=0, versions=0, dependencies=0, rdepends=0, provides=0, files=0,
                  groups=0)
    for f in cache.file_list:
        read(f, PACKAGE_FILE)
    for pkg in cache.packages:
        counts["packages"] += 1
        read(pkg, PACKAGE)
        pkg.get_fullname(True)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pkg.section
        pkg.current_ver
        for dep in pkg.rev_depends_list:
            counts["rdepends"] += 1
            dep.parent_pkg
        for name, prov_ver, ver in pkg.provides_list:
            counts["provides"] += 1
        for ver in pkg.version_list:
            counts["versions"] += 1
            read(ver, VERSION)
            ver.parent_pkg
            ver.provides_list
            desc = ver.translated_description
            if desc is not None:
                read(desc, ("language_code", "md5"))
                desc.file_list
            for f, index in ver.file_list:
                counts["files"] += 1
            ver.depends_list_str
            for groups in ver.depends_list.values():
                for group in groups:
                    for dep in group:
                        counts["dependencies"] += 1
                        read(dep, DEPENDENCY)
                        dep.target_pkg, dep.parent_ver, dep.parent_pkg
                        dep.all_targets()
    for group in cache.groups:
        counts["groups"] += 1
        list(group)
        group.find_preferred_package()
    return counts

def state():
    gc.collect()
    return [sys.getallocatedblocks(), sys.getrefcount(cache), sys.getrefcount(None),
            sys.getrefcount(True), sys.getrefcount(False)]

first = walk()
before = state()
second = walk()
after = state()
result = [first, second, before, after, len(cache), cache.version_count, cache.depends_count,
          cache.group_count]
"""


def test_walk_the_machine_cache(child, tmp_path):
    # The machine's configuration, with the cache kept in memory only.
    conf = tmp_path / "apt.conf"
    conf.write_text('Dir::Cache::pkgcache "";\nDir::Cache::srcpkgcache "";\n')
    res = child(f"CONFIG = {str(conf)!r}\n" + WALK, timeout=600)
    first, second, before, after, packages, versions, depends, groups = res.result
    assert first == second
    assert first["packages"] == packages and first["versions"] == versions
    assert first["groups"] == groups
    # Each dependency is reached once from its version and once from its
    # target, counting the or-groups' members.
    assert first["dependencies"] == first["rdepends"] == depends
    assert first["packages"] > 0
    blocks_before, *refs_before = before
    blocks_after, *refs_after = after
    assert refs_after == refs_before
    assert abs(blocks_after - blocks_before) < 100

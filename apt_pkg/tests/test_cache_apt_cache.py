"""The cache as the package tools see it: what apt-cache reports for the
same world (same APT_CONFIG) must match what the Cache objects say."""

import re

import pytest

NAMES = ["app", "libfoo1", "libfoo1:i386", "tool", "tool:i386", "helper", "mta-basic",
         "oldapp", "app-plugin", "base-files", "broken", "leftover", "mail-transport-agent",
         "app-virtual", "editor", "missing-lib"]

MULTI_ARCH = {"no": "MULTI_ARCH_NO", "same": "MULTI_ARCH_SAME",
              "foreign": "MULTI_ARCH_FOREIGN", "allowed": "MULTI_ARCH_ALLOWED"}
DEP_FIELDS = {"Depends": "Depends", "Pre-Depends": "PreDepends", "Recommends": "Recommends",
              "Suggests": "Suggests", "Conflicts": "Conflicts", "Breaks": "Breaks",
              "Replaces": "Replaces", "Enhances": "Enhances"}


def implicit(dep):
    """Whether dep is one the library adds for multi-arch, not read from a
    record: relations between the architectures of one package, and the
    negative relations that a record states once and the library applies
    to every architecture."""
    target, parent = dep.target_pkg, dep.parent_pkg
    if target.name == parent.name:
        return True
    negative = dep.dep_type_untranslated in ("Conflicts", "Breaks", "Replaces", "Obsoletes")
    return negative and target.architecture != parent.architecture


def parse_stanzas(text):
    records = []
    for block in text.strip().split("\n\n"):
        fields, key = {}, None
        for line in block.splitlines():
            if line[:1] in (" ", "\t") and key:
                fields[key] += "\n" + line
            elif ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        if fields:
            records.append(fields)
    return records


def parse_policy(text):
    """{name: (installed, candidate, [(version, [file line, ...]), ...])}"""
    result, name, table = {}, None, None
    for line in text.splitlines():
        if not line.startswith(" "):
            name = line.rstrip(":")
            result[name] = [None, None, []]
            table = result[name][2]
        elif line.startswith("  Installed:"):
            result[name][0] = line.split(":", 1)[1].strip()
        elif line.startswith("  Candidate:"):
            result[name][1] = line.split(":", 1)[1].strip()
        elif re.match(r"^ (\*\*\*|   ) \S+ -?\d+$", line):
            table.append((line[5:].split()[0], []))
        elif line.startswith("        ") and table:
            table[-1][1].append(line.split(None, 1)[1])
    return {n: (None if i == "(none)" else i, None if c == "(none)" else c, t)
            for n, (i, c, t) in result.items()}


@pytest.fixture(scope="module")
def policy(apt_world):
    return parse_policy(apt_world.tool("apt-cache", "policy", *NAMES))


def find_version(pkg, ver_str):
    [ver] = [v for v in pkg.version_list if v.ver_str == ver_str]
    return ver


@pytest.mark.parametrize("name", NAMES)
def test_versions_and_their_files_match_policy(cache, policy, name):
    installed, _, table = policy[name]
    pkg = cache[name]
    assert (pkg.current_ver.ver_str if pkg.current_ver else None) == installed
    assert [v.ver_str for v in pkg.version_list] == [ver for ver, _ in table]
    for ver, (_, files) in zip(pkg.version_list, table):
        ours = sorted(f.filename for f, _ in ver.file_list)
        theirs = sorted(files)
        assert len(ours) == len(theirs)
        for mine, line in zip(ours, theirs):
            if mine.endswith("/var/lib/dpkg/status"):
                assert line.endswith("/var/lib/dpkg/status")
            else:
                assert "Packages" in line


def test_package_files_match_policy(cache, apt_world):
    text = apt_world.tool("apt-cache", "policy")
    entries = re.findall(r"^ *(-?\d+) (\S+)(?: (\S+) (\S+) Packages)?\n +release (.*)$",
                         text.split("Pinned packages:")[0], re.M)
    theirs = []
    for prio, where, _suite, arch, release in entries:
        fields = dict(kv.split("=", 1) for kv in release.split(",") if "=" in kv)
        theirs.append((fields.get("a"), fields.get("c", "now" if not arch else ""),
                       arch, fields.get("o", ""), fields.get("l", ""), fields.get("n", ""),
                       fields.get("v", ""), int(prio) == 1))
    ours = [(f.archive, f.component, f.architecture, f.origin, f.label, f.codename, f.version,
             f.not_automatic) for f in cache.file_list]
    assert sorted(ours) == sorted(theirs)
    assert len(ours) == 4


@pytest.mark.parametrize("name", [n for n in NAMES if n not in
                                  ("mail-transport-agent", "app-virtual", "editor",
                                   "missing-lib")])
def test_records_match_show(cache, apt_system, apt_world, name):
    records = parse_stanzas(apt_world.tool("apt-cache", "show", name))
    pkg = cache[name]
    assert len(records) == len(pkg.version_list)
    for rec in records:
        ver = find_version(pkg, rec["Version"])
        assert ver.section == rec["Section"]
        assert ver.priority_str == rec["Priority"]
        assert ver.installed_size == int(rec["Installed-Size"]) * 1024
        assert ver.size == int(rec.get("Size", 0))
        assert ver.arch == rec["Architecture"]
        multi_arch = getattr(apt_system.Version, MULTI_ARCH[rec.get("Multi-Arch", "no")])
        assert ver.multi_arch & ~apt_system.Version.MULTI_ARCH_ALL == multi_arch
        assert pkg.essential == (rec.get("Essential") == "yes")
        # Implicit provides of the package's own name (name:any) are the
        # library's, not the record's.
        provides = [(n, v or "") for n, v, _ in ver.provides_list if n.split(":")[0] != pkg.name]
        assert sorted(provides) == sorted(
            (n, v) for [(n, v, _)] in apt_system.parse_depends(rec.get("Provides", "")))
        expected = {DEP_FIELDS[k]: apt_system.parse_depends(v)
                    for k, v in rec.items() if k in DEP_FIELDS}
        # A negative relation the record states once is applied to every
        # architecture of its target: one or-group per architecture.
        ours = {}
        for kind, groups in ver.depends_list.items():
            for g in groups:
                item = [(d.target_pkg.name, d.target_ver, d.comp_type) for d in g]
                if g[0].target_pkg.name != pkg.name and item not in ours.get(kind, []):
                    ours.setdefault(kind, []).append(item)
        assert ours == expected
        assert ver.depends_list_str == {
            k: [[(d.target_pkg.name, d.target_ver, d.comp_type) for d in g] for g in groups]
            for k, groups in ver.depends_list.items()}
        if "Description" in rec:
            assert ver.translated_description.md5 == rec["Description-md5"]


def parse_depends_tool(text):
    """apt-cache depends output: {type: [[target, ...] or-group, ...]}"""
    result, group = {}, None
    for line in text.splitlines()[1:]:
        m = re.match(r"^ ( |\|)(\w+): <?([^>]+)>?$", line)
        if not m:
            continue  # the providers of a virtual target
        alt, kind, target = m.groups()
        if group is None:
            group = []
            result.setdefault(kind, []).append(group)
        group.append(target)
        if alt != "|":
            group = None
    return result


@pytest.mark.parametrize("name", ["app", "app-plugin", "tool", "tool:i386", "broken",
                                  "libfoo1", "helper"])
def test_dependencies_match_depends(cache, policy, apt_world, name):
    text = apt_world.tool("apt-cache", "depends", name)
    candidate = find_version(cache[name], policy[name][1])
    ours = {}
    for kind, groups in candidate.depends_list.items():
        groups = [[d.target_pkg.get_fullname(True) for d in g] for g in groups
                  if not implicit(g[0])]
        if groups:
            ours[kind] = groups
    assert ours == parse_depends_tool(text)


@pytest.mark.parametrize("name", ["app", "libfoo1", "libfoo1:i386", "oldapp", "helper",
                                  "base-files", "mta-basic", "leftover"])
def test_reverse_dependencies_match_rdepends(cache, apt_world, name):
    text = apt_world.tool("apt-cache", "rdepends", name)
    theirs = sorted(line.strip(" |") for line in text.splitlines()[2:])
    pkg = cache[name]
    ours = sorted(d.parent_pkg.get_fullname(True) for d in pkg.rev_depends_list
                  if not implicit(d))
    assert ours == theirs


def test_available_records_match_dumpavail(cache, apt_world):
    records = parse_stanzas(apt_world.tool("apt-cache", "dumpavail"))
    assert sorted((r["Package"], r["Architecture"]) for r in records) == [
        ("app", "amd64"), ("app-plugin", "amd64"), ("helper", "all"), ("libfoo1", "amd64"),
        ("libfoo1", "i386"), ("mta-basic", "amd64"), ("oldapp", "amd64"), ("tool", "amd64"),
        ("tool", "i386")]
    for rec in records:
        arch = rec["Architecture"]
        pkg = cache[rec["Package"], "amd64" if arch == "all" else arch]
        ver = find_version(pkg, rec["Version"])
        assert ver.downloadable
        assert (ver.size, ver.installed_size, ver.section, ver.priority_str) == (
            int(rec["Size"]), int(rec["Installed-Size"]) * 1024, rec["Section"],
            rec["Priority"])
        assert any(not f.not_source for f, _ in ver.file_list)


def test_counts_match_stats(cache, apt_world):
    text = apt_world.tool("apt-cache", "stats")

    def stat(label):
        return int(re.search(rf"^ *{re.escape(label)}: (\d+)", text, re.M).group(1))

    assert cache.group_count == stat("Total package names")
    assert cache.package_count == stat("Total package structures")
    assert cache.version_count == stat("Total distinct versions")
    assert cache.depends_count == stat("Total dependencies")
    assert cache.ver_file_count == stat("Total ver/file relations")
    assert cache.provides_count == stat("Total Provides mappings")

    # What a walk reaches adds up to the same counts.
    packages = list(cache.packages)
    versions = [v for p in packages for v in p.version_list]
    assert len(versions) == cache.version_count
    assert sum(len(g) for v in versions for gs in v.depends_list.values()
               for g in gs) == cache.depends_count
    assert sum(len(p.rev_depends_list) for p in packages) == cache.depends_count
    assert sum(len(v.provides_list) for v in versions) == cache.provides_count
    assert sum(len(p.provides_list) for p in packages) == cache.provides_count
    assert sum(len(v.file_list) for v in versions) == cache.ver_file_count

    assert sum(p.has_versions for p in packages) == stat("Normal packages")
    assert sum(not p.has_versions and not p.has_provides for p in packages) == stat("Missing")
    assert sum(not p.has_versions and p.has_provides for p in packages) == (
        stat("Pure virtual packages") + stat("Single virtual packages")
        + stat("Mixed virtual packages"))

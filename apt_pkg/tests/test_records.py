"""PackageRecords and SourceRecords against the private worlds: every
field of every package equal to what apt-cache show and apt-cache showsrc
print, and the record text equal to the index stanza itself."""

import textwrap

import pytest

from testsupport.aptworld import AptWorld
from testsupport.child import run_python

# Run in this process (the main world) or in a child (the source world):
# for every file entry of every version, the record's attributes and
# whether the record text is the index file's own stanza.
GATHER = textwrap.dedent("""
    def stanza_of(path, name, version, arch):
        with open(path, encoding="utf-8") as f:
            for text in f.read().split("\\n\\n"):
                lines = text.strip("\\n").splitlines()
                if ({f"Package: {name}", f"Version: {version}"} <= set(lines)
                        and any(l in (f"Architecture: {arch}", "Architecture: all")
                                for l in lines)):
                    return text.strip("\\n")

    def gather(apt_pkg, cache):
        records = apt_pkg.PackageRecords(cache)
        out = []
        for pkg in cache.packages:
            for ver in pkg.version_list:
                for pf, index in ver.file_list:
                    assert records.lookup((pf, index)) is True
                    fields = {a: getattr(records, a) for a in (
                        "name", "source_pkg", "source_ver", "maintainer", "homepage",
                        "filename", "short_desc", "long_desc", "md5_hash", "sha1_hash",
                        "sha256_hash")}
                    fields["hashes"] = sorted(str(h) for h in records.hashes)
                    own = stanza_of(pf.filename, pkg.name, ver.ver_str, ver.arch)
                    out.append([pkg.name, ver.ver_str, pkg.architecture, fields,
                                own is not None and records.record.strip("\\n") == own])
        return out
""")


def parse_stanzas(text):
    """The stanzas of control-file text, as dicts of field -> value."""
    stanzas = []
    for block in text.strip("\n").split("\n\n"):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith(" ") and key:
                fields[key] += "\n" + line
            else:
                key, _, value = line.partition(":")
                fields[key] = value.removeprefix(" ")
        stanzas.append(fields)
    return stanzas


def expected_fields(stanza):
    source = stanza.get("Source", "")
    source_pkg, _, source_ver = source.partition(" (")
    description = stanza.get("Description", "")
    hashes = [f"{t}:{stanza[f]}" for t, f in (("MD5Sum", "MD5sum"), ("SHA1", "SHA1"),
                                                ("SHA256", "SHA256")) if f in stanza]
    if "Size" in stanza:
        hashes.append(f"Checksum-FileSize:{stanza['Size']}")
    return {"name": stanza["Package"], "source_pkg": source_pkg,
            "source_ver": source_ver.rstrip(")"), "maintainer": stanza["Maintainer"],
            "homepage": stanza.get("Homepage", ""), "filename": stanza.get("Filename", ""),
            "short_desc": description.split("\n")[0], "long_desc": description,
            "md5_hash": stanza.get("MD5sum"), "sha1_hash": stanza.get("SHA1"),
            "sha256_hash": stanza.get("SHA256"), "hashes": sorted(hashes)}


def check_against_apt_cache(world, gathered):
    shown = {}
    for name, arch in sorted({(name, arch) for name, _, arch, *_ in gathered}):
        for s in parse_stanzas(world.tool("apt-cache", "show", f"{name}:{arch}")):
            shown[name, s["Version"], arch] = s
    assert gathered
    for name, version, arch, fields, own_stanza in gathered:
        key = (name, version, arch)
        assert own_stanza, key
        assert fields == expected_fields(shown[key]), key


def test_package_records_equal_apt_cache_show(apt_system, cache, apt_world):
    scope = {}
    exec(GATHER, scope)
    check_against_apt_cache(apt_world, scope["gather"](apt_system, cache))


def test_package_records_with_hashes_and_sources(source_world, source_child):
    source_world.update()
    r = source_child(GATHER + textwrap.dedent("""
        import apt_pkg
        apt_pkg.init()
        result = gather(apt_pkg, apt_pkg.Cache(None))
    """))
    check_against_apt_cache(source_world, r.result)
    alpha = next(f for name, ver, _, f, _ in r.result if (name, ver) == ("alpha", "1.0"))
    assert alpha["source_pkg"] == "alpha-src" and alpha["sha256_hash"]
    assert alpha["homepage"] == "https://example.invalid/alpha"


def test_package_records_refuse_bad_lookups(apt_system, cache):
    records = apt_system.PackageRecords(cache)
    with pytest.raises(AttributeError, match="^Record$"):
        records.record
    ver = cache["app"].version_list[0]
    pf, index = ver.file_list[0]
    other = next(f for f in cache.file_list if f.filename != pf.filename)
    for bad in [(pf, -1), (pf, 1 << 40), (other, index)]:
        with pytest.raises(IndexError):
            records.lookup(bad)
    with pytest.raises(AttributeError, match="^Name$"):
        records.name
    with pytest.raises(TypeError):
        records.lookup((index, pf))
    assert records.lookup((pf, index)) and records.name == "app"
    # A failed lookup keeps the record reached before.
    with pytest.raises(IndexError):
        records.lookup((pf, -1))
    assert records.name == "app"


def test_package_records_keep_their_cache(apt_system):
    cache = apt_system.Cache(None)
    records = apt_system.PackageRecords(cache)
    pf, index = cache["app"].version_list[0].file_list[0]
    del cache
    import gc
    gc.collect()
    assert records.lookup((pf, index)) and records.name == "app"


def test_source_records_equal_apt_cache_showsrc(source_world, source_child):
    source_world.update()
    r = source_child("""
        import apt_pkg
        apt_pkg.init()
        src = apt_pkg.SourceRecords()
        out = []
        while src.step():
            out.append({
                "package": src.package, "version": src.version,
                "maintainer": src.maintainer, "section": src.section,
                "binaries": src.binaries, "record": src.record,
                "files": [list(f) for f in src.files],
                "file_attrs": [[f.path, f.type, f.size, [str(h) for h in f.hashes]]
                               for f in src.files],
                "build_depends": src.build_depends,
                "index": src.index.describe})
        result = out
    """)
    shown = {(s["Package"], s["Version"]): (s, text) for s, text in zip(
        parse_stanzas(source_world.tool("apt-cache", "showsrc", "alpha-src", "beta")),
        source_world.tool("apt-cache", "showsrc", "alpha-src", "beta").strip("\n")
        .split("\n\n"))}
    assert sorted((s["package"], s["version"]) for s in r.result) == sorted(shown)
    for rec in r.result:
        stanza, text = shown[rec["package"], rec["version"]]
        assert rec["record"].strip("\n") == text
        assert [rec["maintainer"], rec["section"], ", ".join(rec["binaries"])] == [
            stanza["Maintainer"], stanza.get("Section", ""), stanza["Binary"]]
        sha256 = dict(line.split()[::2][::-1] for line in
                      stanza["Checksums-Sha256"].strip().splitlines())
        expected = []
        for line in stanza["Files"].strip().splitlines():
            md5, size, name = line.split()
            path = f"{stanza['Directory']}/{name}"
            kind = "dsc" if name.endswith(".dsc") else "tar"
            expected.append([md5, int(size), path, kind])
            attrs = next(a for a in rec["file_attrs"] if a[0] == path)
            assert attrs[1:3] == [kind, int(size)]
            assert {f"MD5Sum:{md5}", f"SHA256:{sha256[name]}"} <= set(attrs[3])
        assert sorted(rec["files"]) == sorted(expected)
        assert "stable/main Sources" in rec["index"] or "next/main Sources" in rec["index"]
    alpha = next(s for s in r.result if (s["package"], s["version"]) == ("alpha-src", "1.0"))
    assert alpha["build_depends"] == {
        "Build-Depends": [[["debhelper", "12", ">="]],
                          [["libfoo-dev", "", ""], ["libbar-dev", "2", "<"]]],
        "Build-Depends-Indep": [[["python3", "", ""]]],
        "Build-Conflicts": [[["badtool", "", ""]]]}


def test_source_lookup_walks_every_match_then_restarts(source_world, source_child):
    source_world.update()
    r = source_child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        src = apt_pkg.SourceRecords()
        def walk(name):
            found = []
            while src.lookup(name):
                found.append(src.version)
            try:
                src.package
            except AttributeError as e:
                found.append(str(e))
            return found
        out = [walk("alpha-src"), walk("alpha-src"), walk("alpha-doc"), walk("absent")]
        src.lookup("beta")
        src.restart()
        out.append(src.package)
        index = src.index
        del src
        gc.collect()
        out.append(index.label)
        f = apt_pkg.SourceRecordFiles()
        out.append([list(f), f.path, f.size])
        try:
            f[4]
        except IndexError:
            out.append("IndexError")
        out.append(f[-1])
        result = out
    """)
    assert r.result == [["1.0", "1.1", "Package"], ["1.0", "1.1", "Package"],
                        # restart() rewinds the parser of the record reached:
                        # it stands on the first record of beta's index.
                        ["1.0", "Package"], ["Package"], "alpha-src", "Debian Source Index",
                        [["", 0, "", ""], "", 0], "IndexError", ""]


def test_source_records_need_deb_src_entries(apt_system):
    with pytest.raises(apt_system.Error, match="deb-src"):
        apt_system.SourceRecords()


def test_build_depends_raise_apt_error_when_the_library_throws(tmp_path):
    # Two blanks inside an architecture list make the library's dependency
    # parser throw a C++ exception (std::length_error).
    world = AptWorld(tmp_path / "world")
    repo = tmp_path / "repo"
    (repo / "dists/stable/main/source").mkdir(parents=True)
    (repo / "dists/stable/main/source/Sources").write_text(
        "Package: src\nBinary: bin\nVersion: 1.0\nMaintainer: M <m@example.com>\n"
        "Build-Depends: x [a  b]\nArchitecture: any\nFiles:\n"
        " d41d8cd98f00b204e9800998ecf8427e 0 src_1.0.tar.gz\n")
    (repo / "dists/stable/Release").write_text("Suite: stable\nComponents: main\n")
    world.add_source("repo", f"deb-src [trusted=yes] file:{repo} stable main")
    world.update()
    r = run_python("""
        import apt_pkg
        apt_pkg.init()
        src = apt_pkg.SourceRecords()
        assert src.lookup("src")
        try:
            src.build_depends
        except apt_pkg.Error:
            result = [src.package, src.files[0].path]
    """, env=world.env)
    assert r.result == ["src", "src_1.0.tar.gz"]

"""SourceList, MetaIndex and IndexFile over a world whose sources name the
loopback repository in the one-line form (with options) and the deb822
form; Cache.update against it, checked against apt-get update.

Each test runs in a child: the library reads the source list named by
the configuration it was initialised with."""

import subprocess
import textwrap

import pytest

from testsupport.aptworld import AptWorld, tool_env
from testsupport.child import run_python

# The lists the library fetched, by file name, and the versions a Cache
# opened afterwards lists for each package.
LISTS_AND_VERSIONS = textwrap.dedent("""
    import os
    def lists():
        d = apt_pkg.config.find_dir("Dir::State::lists")
        return sorted(n for n in os.listdir(d) if n not in ("lock", "partial", "auxfiles"))
    def versions():
        c = apt_pkg.Cache(None)
        return sorted((p.name, sorted(v.ver_str for v in p.version_list))
                      for p in c.packages if p.has_versions)
""")


def test_list_reads_one_line_and_deb822_entries_with_options(source_child, source_world):
    r = source_child("""
        import apt_pkg
        apt_pkg.init()
        sl = apt_pkg.SourceList()
        empty = sl.list
        ok = sl.read_main_list()
        result = [empty, ok, [
            (m.uri, m.dist, m.is_trusted, repr(m).split(" uri:")[0],
             sorted((i.label, i.describe.split(" (")[0], i.exists, i.has_packages)
                    for i in m.index_files))
            for m in sl.list]]
    """)
    url = host = source_world.url
    assert r.result == [[], True, [
        # arch=amd64 keeps the foreign i386 out; signed-by is read, but
        # no Release is known yet, so the entry is not trusted yet.
        [f"{url}/", "stable", False, "<apt_pkg.MetaIndex object: type='deb',",
         [["Debian Package Index", f"{host} stable/main all Packages", False, True],
          ["Debian Package Index", f"{host} stable/main amd64 Packages", False, True],
          ["Debian Source Index", f"{host} stable/main Sources", False, False]]],
        # Trusted: yes in the deb822 file.
        [f"{url}/", "next", True, "<apt_pkg.MetaIndex object: type='deb',",
         [["Debian Package Index", f"{host} next/main all Packages", False, True],
          ["Debian Package Index", f"{host} next/main amd64 Packages", False, True],
          ["Debian Package Index", f"{host} next/main i386 Packages", False, True],
          ["Debian Source Index", f"{host} next/main Sources", False, False]]],
    ]]


@pytest.mark.parametrize("name, text", [
    ("bad.list", "deb http://127.0.0.1:9/\n"),
    ("bad.list", "deb [arch=amd64 http://127.0.0.1:9/ stable main\n"),
    ("bad.list", "dep http://127.0.0.1:9/ stable main\n"),
    ("bad.sources", "Types: deb\nSuites: stable\nComponents: main\n"),
    ("bad.sources", "Types: nonsense\nURIs: http://127.0.0.1:9/\nSuites: stable\n"),
], ids=["no-suite", "unclosed-options", "unknown-type", "deb822-no-uris",
        "deb822-unknown-type"])
def test_invalid_entries_raise_the_library_text(tmp_path, name, text):
    world = AptWorld(tmp_path / "world", architectures=("amd64",))
    (world.etc / "sources.list.d" / name).write_text(text)
    r = run_python("""
        import apt_pkg
        apt_pkg.init()
        try:
            apt_pkg.SourceList().read_main_list()
        except apt_pkg.Error as e:
            result = str(e)
    """, env=world.env)
    done = subprocess.run(["apt-get", "update"], env=tool_env(**world.env, LC_ALL="C.UTF-8"),
                          capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    tool_errors = [line[3:] for line in done.stderr.splitlines() if line.startswith("E: ")]
    assert r.result is not None and r.result.startswith("E:"), r.result
    assert r.result[2:].split(", E:")[0] == tool_errors[0]


def test_get_indexes_queues_changed_or_all_indexes_and_fetches_them(source_child,
                                                                     source_world):
    r = source_child("""
        import apt_pkg
        apt_pkg.init()
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        changed, every = apt_pkg.Acquire(), apt_pkg.Acquire()
        queued = [sl.get_indexes(changed), sl.get_indexes(every, True)]
        uris = [sorted(i.desc_uri.rsplit("/dists/", 1)[1] for i in a.items)
                for a in (changed, every)]
        changed.get_lock(apt_pkg.config.find_dir("Dir::State::lists"))
        run = changed.run()
        result = [queued, uris, run,
                  sorted((i.desc_uri.split("/dists/")[-1], i.status) for i in changed.items)]
    """)
    queued, (changed, every), run, fetched = r.result
    assert queued == [True, True]
    # Without all the release files come first and name their indexes.
    assert changed == ["next/InRelease", "stable/InRelease"]
    assert every == sorted(["next/InRelease", "stable/InRelease"] + [
        f"{suite}/main/{index}.xz" for suite in ("stable", "next")
        for index in ("source/Sources", "binary-amd64/Packages", "binary-all/Packages")]
        + ["next/main/binary-i386/Packages.xz"])
    assert run == 0
    lists = {p.name for p in (source_world.root / "var/lib/apt/lists").iterdir()}
    host = source_world.url.removeprefix("http://")
    assert {f"{host}_dists_stable_InRelease", f"{host}_dists_next_main_source_Sources",
            f"{host}_dists_stable_main_binary-amd64_Packages"} <= lists
    assert ["stable/InRelease", 2] in fetched


def test_update_then_a_new_cache_sees_what_apt_get_update_gives(source_child,
                                                                  make_source_world):
    r = source_child(LISTS_AND_VERSIONS + textwrap.dedent("""
        import apt_pkg
        apt_pkg.init()
        class Progress:
            def __init__(self):
                self.calls, self.acquires = [], []
            def pulse(self, acquire):
                self.acquires.append(acquire)
                return True
            def ims_hit(self, desc):
                self.calls.append(("ims_hit", desc.shortdesc))
            def done(self, desc):
                self.calls.append(("done", desc.shortdesc))
                self.desc = desc
            def start(self):
                self.calls.append(("start",))
            def stop(self):
                self.calls.append(("stop",))
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        cache = apt_pkg.Cache(None)
        before = versions()
        first = Progress()
        updated = cache.update(first, sl)
        after, files = versions(), lists()
        again = Progress()
        cache.update(again, sl, 100000)
        # The Acquire handed to pulse() wrapped the update's own fetcher.
        try:
            first.acquires[-1].items
        except ValueError as e:
            gone = [str(e)]
        # So did the items of the descriptors it reported; the copies of
        # the descriptors themselves stay readable.
        try:
            first.desc.owner.status
        except ValueError as e:
            gone.append(first.desc.shortdesc)
        result = [before, updated, after, files, first.calls[0], first.calls[-1],
                  sorted(set(c for c in again.calls if c[0] == "ims_hit")), gone,
                  len(cache.packages)]
    """))
    before, updated, after, files, start, stop, hits, gone, old_count = r.result
    assert before == [] and updated is True and old_count == 0
    assert after == [["alpha", ["1.0", "1.1"]], ["beta", ["2.0"]], ["gamma", ["0.1"]]]
    assert (start, stop) == (["start"], ["stop"])
    assert ["ims_hit", "InRelease"] in hits
    assert gone[0] == "this Acquire's fetcher is gone: the call that ran it has ended"
    assert len(gone) == 2 and gone[1]

    twin = make_source_world("twin")
    twin.update()
    t = run_python(LISTS_AND_VERSIONS + textwrap.dedent("""
        import apt_pkg
        apt_pkg.init()
        result = [versions(), lists()]
    """), env=twin.env)
    assert t.result == [after, files]


def test_update_reports_a_failed_fetch(source_child, source_world):
    (source_world.etc / "sources.list.d" / "gone.list").write_text(
        f"deb [trusted=yes] {source_world.url}/ missing main\n")
    r = source_child("""
        import apt_pkg
        apt_pkg.init()
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        try:
            result = apt_pkg.Cache(None).update(None, sl)
        except apt_pkg.Error as e:
            result = str(e)
    """)
    assert "missing" in r.result and "Release" in r.result


@pytest.mark.parametrize("args", [("p", None), (None, "sources")], ids=["none", "str"])
def test_update_wants_a_source_list(apt_system, cache, args):
    with pytest.raises(TypeError):
        cache.update(*args)


def test_views_outlive_rereading_and_dropping_the_list(source_child, source_world):
    """Every view keeps the records it shows: re-reading the list and
    dropping it leave MetaIndex and IndexFile objects (and the items a
    fetcher queued from it) valid."""
    source_world.update()
    r = source_child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        cache = apt_pkg.Cache(None)
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        metas = sl.list
        index = metas[0].index_files[1]
        found = {f.filename.rsplit("/", 1)[1]: sl.find_index(f) for f in cache.file_list}
        acq = apt_pkg.Acquire()
        sl.get_indexes(acq, True)
        before = [repr(m) for m in metas] + [repr(index)]
        sl.read_main_list()
        second = sl.list
        sl.read_main_list()
        del sl
        gc.collect()
        after = [repr(m) for m in metas] + [repr(index)]
        acq.get_lock(apt_pkg.config.find_dir("Dir::State::lists"))
        run = acq.run()
        result = [before == after, len(second), run,
                  sorted(k for k, v in found.items() if v is None),
                  sorted(v.describe.rsplit("/", 1)[1] for v in found.values() if v)]
        del metas, acq
        index.describe
    """)
    same, second, run, unfound, described = r.result
    assert same and second == 2 and run == 0
    assert unfound == ["status"]
    host = source_world.url.removeprefix("http://")
    assert described == [f"{host}_dists_next_main_binary-amd64_Packages)",
                         f"{host}_dists_stable_main_binary-amd64_Packages)"]


def test_queued_indexes_outlive_their_list(source_child, source_world):
    """The items get_indexes queued point at the list's records: with the
    list re-read and dropped and no view left, the Acquire alone keeps
    them for the run (ASan)."""
    source_world.update()
    r = source_child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        acq = apt_pkg.Acquire()
        sl.get_indexes(acq, True)
        sl.read_main_list()
        del sl
        gc.collect()
        acq.get_lock(apt_pkg.config.find_dir("Dir::State::lists"))
        result = [acq.run(), [i.status == i.STAT_DONE for i in acq.items]]
    """)
    run, done = r.result
    assert run == 0 and True in done


def test_update_survives_a_progress_that_rereads_the_list(source_child, source_world):
    """A pulse that reads the list again (and drops the views of the old
    contents) leaves the records the running fetch works on alone (ASan)."""
    r = source_child("""
        import gc
        import apt_pkg
        apt_pkg.init()
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        class Progress:
            def __init__(self):
                self.views, self.rereads = sl.list, 0
            def pulse(self, acquire):
                if self.views:
                    sl.read_main_list()
                    self.views = None
                    self.rereads += 1
                    gc.collect()
                return True
        p = Progress()
        result = [apt_pkg.Cache(None).update(p, sl, 1000), p.rereads, len(sl.list)]
    """)
    assert r.result == [True, 1, 2]

"""Cdrom against directories laid out as installation media: ident()
equal to apt-cdrom's identifier, add() writing the cdrom: source into the
world's list, and the CD-ROM progress answers."""

import re
import textwrap

from testsupport.child import run_python

# A recording CD-ROM progress; change and name are what change_cdrom and
# ask_cdrom_name answer.
PROGRESS = textwrap.dedent("""
    import apt_pkg
    apt_pkg.init()
    class Progress:
        def __init__(self, change=True, name=None):
            self.calls, self.change, self.name = [], change, name
        def update(self, text, current):
            self.calls.append(["update", text, current, self.total_steps])
        def change_cdrom(self):
            self.calls.append(["change_cdrom"])
            return self.change
        def ask_cdrom_name(self):
            self.calls.append(["ask_cdrom_name"])
            return self.name
""")


def run(world, code):
    return run_python(PROGRESS + textwrap.dedent(code), env=world.env).result


def test_ident_equals_apt_cdrom(cdrom_world):
    world = cdrom_world()
    ident, calls = run(world, """
        p = Progress()
        result = [apt_pkg.Cdrom().ident(p), p.calls]
    """)
    shown = world.tool("apt-cdrom", "-d", str(world.media), "-m", "ident")
    assert re.search(r"Identifying\.\.\. \[(.*)\]", shown).group(1) == ident
    assert ["update", f"[{ident}]\n", 0, 10] in calls
    assert calls[0] == ["update", f"Using CD-ROM mount point {world.media}/\n", 1, 10]


def test_add_writes_the_cdrom_source_and_its_lists(cdrom_world):
    world = cdrom_world()
    added, calls, metas = run(world, """
        p = Progress()
        added = apt_pkg.Cdrom().add(p)
        sl = apt_pkg.SourceList()
        sl.read_main_list()
        result = [added, p.calls, [(m.uri, m.dist) for m in sl.list]]
    """)
    label = "Quillon Test Disc 1.0 (20270102)"
    line = f"deb cdrom:[{label}]/ stable main"
    assert added is True
    assert (world.etc / "sources.list").read_text().strip() == line
    assert metas == [[f"cdrom://{label}/", "stable"]]
    lists = world.root / "var/lib/apt/lists"
    assert (lists / "Quillon%20Test%20Disc%201.0%20(20270102)_dists_stable_main_binary-amd64_"
            "Packages").read_text().startswith("Package: discpkg\n")
    # The label came from the medium: nobody was asked.
    assert ["ask_cdrom_name"] not in calls and ["change_cdrom"] not in calls
    assert ["update", line + "\n", 0, 10] in calls


def test_add_asks_for_the_name_of_an_unlabelled_medium(cdrom_world):
    named = cdrom_world("unlabelled")
    added, calls = run(named, """
        p = Progress(name="Named Disc")
        result = [apt_pkg.Cdrom().add(p), p.calls]
    """)
    assert added is True and ["ask_cdrom_name"] in calls
    assert (named.etc / "sources.list").read_text().strip() == \
        "deb cdrom:[Named Disc]/ stable main"


def test_add_without_a_name_or_with_the_medium_refused(cdrom_world):
    unnamed = cdrom_world("unlabelled")
    r = run_python(PROGRESS + textwrap.dedent("""
        out = []
        for progress in (Progress(name=None), Progress(name=42)):
            try:
                out.append(apt_pkg.Cdrom().add(progress))
            except apt_pkg.Error as e:
                out.append(str(e))
            out.append(progress.calls[-1])
        result = out
    """), env=unnamed.env)
    # None: no name, the scan ends.  42 cannot be read: the name stays
    # empty, and going on would only make the library ask again for ever.
    assert r.result == [False, ["ask_cdrom_name"], False, ["ask_cdrom_name"]]
    assert r.stderr.count("ask_cdrom_name: result could not be parsed") == 1
    assert (unnamed.etc / "sources.list").read_text() == ""

    # The library asks for the medium only when it mounts the drive; a
    # refusal ends the scan before any mount.
    world = cdrom_world(mount=True)
    added, calls = run(world, """
        p = Progress(change=False)
        try:
            added = apt_pkg.Cdrom().add(p)
        except apt_pkg.Error as e:
            added = str(e)
        result = [added, p.calls]
    """)
    assert calls[-1] == ["change_cdrom"] and added is False
    assert (world.etc / "sources.list").read_text() == ""


def test_ident_without_a_medium(cdrom_world, tmp_path):
    world = cdrom_world()
    world.write_config(f'Acquire::cdrom::mount "{tmp_path}/absent/";\n'
                       'APT::CDROM::NoMount "true";\nAcquire::cdrom::AutoDetect "false";\n')
    r = run(world, """
        try:
            result = apt_pkg.Cdrom().ident(Progress())
        except apt_pkg.Error as e:
            result = str(e)
    """)
    assert r is None or r.startswith("E:")


def test_add_ends_when_a_rejected_name_is_followed_by_an_exception(cdrom_world):
    # The library rejects a name with brackets or quotes and asks again;
    # an answer that cannot be read (here Ctrl-C in the dialogue) must end
    # the scan rather than keep the rejected name and loop for ever.
    world = cdrom_world("unlabelled")
    r = run_python(PROGRESS + textwrap.dedent("""
        class Interrupted(Progress):
            def ask_cdrom_name(self):
                super().ask_cdrom_name()
                if self.calls.count(["ask_cdrom_name"]) == 1:
                    return "Disc [1]"
                raise KeyboardInterrupt
        p = Interrupted()
        result = [apt_pkg.Cdrom().add(p), p.calls.count(["ask_cdrom_name"])]
    """), env=world.env, timeout=60)
    assert r.result == [False, 2]
    assert (world.etc / "sources.list").read_text() == ""

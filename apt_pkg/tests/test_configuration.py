"""Configuration trees, subtree views, the configuration readers and the
command-line parser."""

import subprocess
import uuid

import pytest

import apt_pkg


@pytest.fixture
def root():
    """A top-level key no configuration on the machine uses."""
    return "Test" + uuid.uuid4().hex[:12]


@pytest.fixture
def abc():
    c = apt_pkg.Configuration()
    c["A"] = "1"
    c["B"] = "2"
    c["B::C"] = "3"
    return c


def machine_dump(path, root):
    out = subprocess.run(["apt-config", "-c", str(path), "dump", root],
                         capture_output=True, text=True, check=True).stdout
    return out.splitlines()


SNIPPETS = {
    "nested-scopes": """
        ROOT { A "1"; B { C "two words"; D::E "deep"; }; };
        ROOT::B::F "after";
    """,
    "clear": """
        ROOT { Keep "k"; Gone { X "1"; Y "2"; }; };
        #clear ROOT::Gone;
        ROOT::Gone::Z "3";
    """,
    "include": """
        ROOT::Before "b";
        #include "INCLUDED";
        ROOT::After "a";
    """,
    "lists": """
        ROOT::List { "one"; "two"; };
        ROOT::List:: "three";
        ROOT::Other { "x"; };
    """,
    "quoting": """
        // a comment
        ROOT::Spaces "a b  c";
        ROOT::Empty "";
        ROOT::Semi "x;y";  /* block comment */
        ROOT::Slash "//not a comment";
        ROOT::Hash "#not a comment";
    """,
}


@pytest.mark.parametrize("snippet", SNIPPETS.values(), ids=SNIPPETS.keys())
def test_read_config_file_agrees_with_apt_config(tmp_path, root, snippet):
    included = tmp_path / "included.conf"
    included.write_text(f'{root}::Included "yes";\n{root}::Before "overridden";\n')
    path = tmp_path / "snippet.conf"
    path.write_text(snippet.replace("ROOT", root).replace("INCLUDED", str(included)))

    c = apt_pkg.Configuration()
    apt_pkg.read_config_file(c, str(path))

    expected = machine_dump(path, root)
    assert c.dump().splitlines() == expected
    assert c.keys(root) == [line.split(" ", 1)[0] for line in expected]


def test_read_config_file_isc_and_dir(tmp_path, root):
    isc = tmp_path / "named.conf"
    isc.write_text(f'{root} "v" {{ Opt "1"; }};\n')
    c = apt_pkg.Configuration()
    apt_pkg.read_config_file_isc(c, str(isc))
    assert c[f"{root}::v::Opt"] == "1"

    d = tmp_path / "conf.d"
    d.mkdir()
    (d / "20second").write_text(f'{root}::X "2";\n')
    (d / "10first").write_text(f'{root}::X "1"; {root}::Y "y";\n')
    c = apt_pkg.Configuration()
    apt_pkg.read_config_dir(c, str(d).encode())
    assert (c[f"{root}::X"], c[f"{root}::Y"]) == ("2", "y")


@pytest.mark.parametrize("func", [apt_pkg.read_config_file, apt_pkg.read_config_file_isc,
                                  apt_pkg.read_config_dir])
def test_readers_errors(tmp_path, func):
    with pytest.raises(TypeError, match=r"^argument 1: expected Configuration\.$"):
        func({}, str(tmp_path))
    with pytest.raises(apt_pkg.Error, match="^E:"):
        func(apt_pkg.Configuration(), str(tmp_path / "missing"))


def test_syntax_error_is_raised(tmp_path):
    path = tmp_path / "bad.conf"
    path.write_text('A "1"\nB }\n')
    with pytest.raises(apt_pkg.Error, match="^E:.*bad.conf"):
        apt_pkg.read_config_file(apt_pkg.Configuration(), str(path))


def test_list_and_keys(abc):
    assert abc.list() == ["A", "B"]
    assert abc.list("A") == []
    assert abc.list("B") == ["B::C"]
    assert abc.value_list() == ["1", "2"]
    assert abc.value_list("B") == ["3"]
    assert abc.keys() == ["A", "B", "B::C"]
    assert abc.keys("B") == ["B", "B::C"]
    assert abc.keys("A") == ["A"]
    assert abc.keys("Missing") == []
    empty = apt_pkg.Configuration()
    assert (empty.list(), empty.keys(), empty.my_tag()) == ([], [], "")


def test_find_family():
    c = apt_pkg.Configuration()
    c["Dir"] = "/srv/"
    c["Dir::Etc"] = "etc"
    c["Dir::Etc::main"] = "apt.conf"
    c["Num"] = "42"
    c["Flag"] = "yes"
    assert c.find_file("Dir::Etc::main") == "/srv/etc/apt.conf"
    assert c.find_dir("Dir::Etc") == "/srv/etc/"
    assert c.find_dir("Nothing", "/x") == "/x/"
    assert c.find_i("Num") == 42 and c.find_i("Nope", 7) == 7
    assert c.find_b("Flag") is True and c.find_b("Nope", 1) is True
    assert c.find("Nope") == "" and c.get("Nope", "d") == "d"
    assert c.find("Num") == c.get("Num") == "42"


def test_mapping_protocol(abc):
    assert abc["B::C"] == "3"
    assert "B::C" in abc and "Z" not in abc
    with pytest.raises(KeyError) as err:
        abc["Z"]
    assert err.value.args == ("Z",)
    del abc["Z"]  # missing: not an error
    del abc["B"]
    assert "B::C" not in abc
    with pytest.raises(TypeError):
        len(abc)


@pytest.mark.parametrize("action", [
    lambda c: c[1],
    lambda c: c.__setitem__("A", 1),
    lambda c: c.__setitem__(1, "x"),
    lambda c: c.__delitem__(1),
    lambda c: 1 in c,
    lambda c: apt_pkg.Configuration(1),
    lambda c: apt_pkg.Configuration(x=1),
], ids=["get-int", "set-int-value", "set-int-key", "del-int", "contains-int", "ctor-arg",
        "ctor-kwarg"])
def test_type_errors(abc, action):
    with pytest.raises(TypeError):
        action(abc)


def test_subclass_and_dump():
    class Mine(apt_pkg.Configuration):
        pass

    c = Mine()
    c.set("A::B", "v")
    assert c.dump() == 'A "";\nA::B "v";\n'
    assert type(c.subtree("A")) is apt_pkg.Configuration


def test_subtree_is_a_view(abc):
    sub = abc.subtree("B")
    assert sub.my_tag() == "B"
    assert sub["C"] == "3" and sub.list() == ["C"] and sub.keys() == ["C"]
    sub["D"] = "4"
    assert abc["B::D"] == "4"
    with pytest.raises(KeyError) as err:
        abc.subtree("Missing")
    assert err.value.args == ("Missing",)
    assert apt_pkg.config.my_tag() == ""


def test_subtree_keys_stay_in_the_view():
    c = apt_pkg.Configuration()
    for key in ["A::X", "A::X::Deep", "B::Y", "C"]:
        c[key] = "v"
    # A has siblings: the walk must not go on into B and C.
    assert c.subtree("A").keys() == ["X", "X::Deep"]
    assert c.subtree("A").keys("X") == ["X", "X::Deep"]
    assert c.subtree("B").keys() == ["Y"]


def test_subtree_survives_clear_of_its_parent():
    c = apt_pkg.Configuration()
    c["X::Y::Z"] = "1"
    c["X::W"] = "2"
    x, xy = c.subtree("X"), c.subtree("X::Y")
    nested = x.subtree("Y")
    c.clear("X")
    # The item of X stays; those below it are gone.
    assert x.keys() == []
    for view in (xy, nested):
        with pytest.raises(KeyError):
            view.find("Z")
        with pytest.raises(KeyError):
            view.keys()
    # Set again, the key's new item is found.
    c["X::Y::N"] = "5"
    assert xy.keys() == ["N"] and nested["N"] == "5"
    xy["M"] = "6"
    assert c["X::Y::M"] == "6"


def test_view_keeps_its_parent_alive():
    c = apt_pkg.Configuration()
    c["A::B"] = "1"
    sub = c.subtree("A")
    del c
    import gc
    gc.collect()
    assert sub["B"] == "1"


OPTIONS = [
    ("h", "help", "Test::Help"),
    ("q", "quiet", "Test::Quiet", "IntLevel"),
    ("o", "option", "", "ArbItem"),
    ("c", "config-file", "", "ConfigFile"),
    ("n", "name", "Test::Name", "hasarg"),  # type names match case-insensitively
    ("y", None, "Test::Yes", "Boolean"),
    (0, "no-thing", "Test::Thing", "InvBoolean"),
]


def test_parse_commandline(tmp_path):
    conf = tmp_path / "extra.conf"
    conf.write_text('Test::FromFile "loaded";\n')
    c = apt_pkg.Configuration()
    opts = [o if o[0] != 0 else ("\0",) + o[1:] for o in OPTIONS]
    rest = apt_pkg.parse_commandline(
        c, opts, ["prog", "-h", "file1", "-qq", "--name", "joe", "-o", "Test::Arb=1",
                  "-c", str(conf), "-y", "--no-thing", "file2"])
    assert rest == ["file1", "file2"]
    assert c.find_b("Test::Help") and c.find_i("Test::Quiet") == 2
    assert c["Test::Name"] == "joe" and c["Test::Arb"] == "1"
    assert c["Test::FromFile"] == "loaded"
    assert c.find_b("Test::Yes") is True and c.find_b("Test::Thing", True) is False


def test_parse_commandline_plain_and_errors():
    c = apt_pkg.Configuration()
    assert apt_pkg.parse_commandline(c, [], ["prog", "x"]) == ["x"]
    with pytest.raises(ValueError, match="^argv is an empty sequence$"):
        apt_pkg.parse_commandline(c, [], [])
    with pytest.raises(TypeError, match=r"^argument 1: expected Configuration\.$"):
        apt_pkg.parse_commandline(None, [], ["prog"])
    with pytest.raises(apt_pkg.Error, match="^E:.*-z"):
        apt_pkg.parse_commandline(c, [], ["prog", "-z"])
    with pytest.raises(apt_pkg.Error, match="^E:.*name"):
        apt_pkg.parse_commandline(c, [("n", "name", "X", "HasArg")], ["prog", "--name"])
    with pytest.raises(TypeError):
        apt_pkg.parse_commandline(c, [], ["prog", 1])
    with pytest.raises(TypeError):
        apt_pkg.parse_commandline(c, [("ab", "x", "X")], ["prog"])
    with pytest.raises(TypeError):
        apt_pkg.parse_commandline(c, ["h"], ["prog"])


def test_parse_commandline_keeps_no_references():
    import sys
    c = apt_pkg.Configuration()
    arg = "".join(["file", "name"])  # a str of its own
    argv = ["prog", arg]
    before = sys.getrefcount(arg)
    for _ in range(10):
        apt_pkg.parse_commandline(c, [], argv)
    assert sys.getrefcount(arg) == before


@pytest.mark.parametrize("action", [
    lambda c: c["Dir\0::Etc"],
    lambda c: c.__setitem__("Dir\0::Etc", "x"),
    lambda c: c.__setitem__("New", "a\0b"),
    lambda c: c.__delitem__("Dir\0::Etc"),
    lambda c: "Dir\0::Etc" in c,
], ids=["get", "set-key", "set-value", "del", "contains"])
def test_mapping_refuses_nul_bytes(action):
    # A key cut short at its NUL would name another option: deleting
    # "Dir\0::Etc" would clear all of Dir.
    c = apt_pkg.Configuration()
    c["Dir::Etc"] = "etc"
    c["Dir::State"] = "state"
    with pytest.raises(ValueError, match="^embedded null character$"):
        action(c)
    assert c.keys() == ["Dir", "Dir::Etc", "Dir::State"] and c["Dir::Etc"] == "etc"


def test_parse_commandline_config_file_errors(tmp_path):
    c = apt_pkg.Configuration()
    missing = tmp_path / "missing.conf"
    with pytest.raises(apt_pkg.Error, match=f"^E:.*{missing}"):
        apt_pkg.parse_commandline(c, [("c", "config", "X", "ConfigFile")],
                                  ["prog", "-c", str(missing)])


def test_parse_commandline_short_options_are_ascii():
    # A short option is one byte; a wider character would be cut down to
    # another option ("\u1234" to "4").
    c = apt_pkg.Configuration()
    with pytest.raises(ValueError, match="^short option must be an ASCII character$"):
        apt_pkg.parse_commandline(c, [("\u1234", None, "Test::K")], ["prog", "-4"])
    assert "Test::K" not in c


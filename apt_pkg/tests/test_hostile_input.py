"""Arguments that reach libapt-pkg in forms it cannot take: each must end
in a Python exception, never a crash, an abort, an endless loop or a read
past the argument.

Each case runs in a child interpreter of its own, so that a regression
shows as that case failing rather than taking the test run down; the
child allocates through the C library (PYTHONMALLOC=malloc) so that the
sanitizer build sees a read past the end of an argument's buffer."""

import pytest

from testsupport.child import run_python


def tree(tmp_path):
    """A directory of one configuration file, files that include it with
    and without the trailing slash (directly, through another file, with
    quotes inside the name, from a directory read), and one that includes
    the root directory."""
    conf = tmp_path / "conf.d"
    conf.mkdir()
    (conf / "a.conf").write_text('A "1";\n')
    (tmp_path / "no-slash.conf").write_text(f'X "1";\n#include "{conf}";\n')
    (tmp_path / "root.conf").write_text("#include /;\n")
    (tmp_path / "slash.conf").write_text(f'#include "{conf}/";\n')
    (tmp_path / "nested.conf").write_text(f'#include "{tmp_path}/no-slash.conf";\n')
    (tmp_path / "quoted.conf").write_text(f'#include {conf}"";\n')
    dirs = tmp_path / "dirs"
    dirs.mkdir()
    (dirs / "b.conf").write_text(f"#include {conf};\n")
    return tmp_path


DIRECTORY_HINT = "is read as a directory only by a name of three or more characters ending in '/'"

# id -> (code run with `apt_pkg` imported and `tmp` the tree above,
#        exception type name, text the message holds)
CASES = {
    # Blanks inside an architecture or profile list: std::length_error
    # thrown by the library.
    "two blanks in an architecture list": (
        "apt_pkg.parse_src_depends('y [a  b]')", "ValueError", "Problem Parsing Dependency"),
    "a blank and a tab in an architecture list": (
        "apt_pkg.parse_src_depends('y [a \\tb]')", "ValueError", "Problem Parsing Dependency"),
    "blanks opening an architecture list": (
        "apt_pkg.parse_src_depends('a [  x')", "ValueError", "Problem Parsing Dependency"),
    "blanks after a negation": (
        "apt_pkg.parse_src_depends('y [!  a]')", "ValueError", "Problem Parsing Dependency"),
    "blanks closing an architecture list": (
        "apt_pkg.parse_src_depends('y [a  ]')", "ValueError", "Problem Parsing Dependency"),
    "blanks in a profile list": (
        "apt_pkg.parse_src_depends('y<!  >')", "ValueError", "Problem Parsing Dependency"),
    "blanks in an architecture list with an architecture given": (
        "apt_pkg.parse_src_depends('y [a  b]', architecture='amd64')", "ValueError",
        "Problem Parsing Dependency"),
    # A profile list left open, ending in a blank: the library reads past
    # the end of the text.
    "open profile list after a blank": (
        "apt_pkg.parse_src_depends('r < ')", "ValueError", "Problem Parsing Dependency"),
    "open profile list": (
        "apt_pkg.parse_src_depends('r< ')", "ValueError", "Problem Parsing Dependency"),
    "open profile list with a profile": (
        "apt_pkg.parse_src_depends('r <x ')", "ValueError", "Problem Parsing Dependency"),
    "open profile list after a valid group": (
        "apt_pkg.parse_src_depends('a, r <x y ')", "ValueError", "Problem Parsing Dependency"),
    # A program name of nothing but quotes and line breaks: the library's
    # SaveInConfig crashes.
    "empty program name": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), [], [''])", "ValueError",
        "argv[0], the program name, must hold more than quotes and line breaks"),
    "program name led by NUL": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), [], ['\\0x', 'y'])", "ValueError",
        "argv[0], the program name, must hold more than quotes and line breaks"),
    "program name of quotes": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), [], ['\"\\'\"', '--', '-x'])",
        "ValueError", "argv[0], the program name, must hold more than quotes and line breaks"),
    "program name of a line break": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), [], ['\\r\\n', '--', '-x'])",
        "ValueError", "argv[0], the program name, must hold more than quotes and line breaks"),
    # A directory read as a configuration file: the library never returns.
    "include of a directory without its slash": (
        "apt_pkg.read_config_file(apt_pkg.Configuration(), f'{tmp}/no-slash.conf')", "Error",
        "no-slash.conf:2: #include names the directory " + "{tmp}/conf.d, which "
        + DIRECTORY_HINT),
    "include of the root directory": (
        "apt_pkg.read_config_file(apt_pkg.Configuration(), f'{tmp}/root.conf')", "Error",
        "root.conf:1: #include names the directory /, which " + DIRECTORY_HINT),
    "include of such an include": (
        "apt_pkg.read_config_file(apt_pkg.Configuration(), f'{tmp}/nested.conf')", "Error",
        "no-slash.conf:2: #include names the directory"),
    "sectional read of such an include": (
        "apt_pkg.read_config_file_isc(apt_pkg.Configuration(), f'{tmp}/no-slash.conf')", "Error",
        "no-slash.conf:2: #include names the directory"),
    "such an include in a directory read": (
        "apt_pkg.read_config_dir(apt_pkg.Configuration(), f'{tmp}/dirs')", "Error",
        "b.conf:1: #include names the directory"),
    "include of a directory with quotes after its name": (
        "apt_pkg.read_config_file(apt_pkg.Configuration(), f'{tmp}/quoted.conf')", "Error",
        "quoted.conf:1: #include names the directory"),
    "configuration file option naming a directory": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), OPTIONS, ['prog', '-c', tmp])",
        "Error", "Unable to read {tmp} as a configuration file: it is a directory"),
    "long configuration file option naming a directory": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), OPTIONS,"
        " ['prog', 'x', '--CONFIG-FILE=' + tmp])",
        "Error", "Unable to read {tmp} as a configuration file: it is a directory"),
    "configuration file option in a group, naming such an include": (
        "apt_pkg.parse_commandline(apt_pkg.Configuration(), OPTIONS,"
        " ['prog', '-qc', f'{tmp}/no-slash.conf'])",
        "Error", "no-slash.conf:2: #include names the directory"),
    "a directory read as a file": (
        "apt_pkg.read_config_file(apt_pkg.Configuration(), tmp)", "Error",
        "Unable to read {tmp} as a configuration file: it is a directory"),
}


@pytest.mark.parametrize("code, error, text", CASES.values(), ids=list(CASES))
def test_hostile_argument_raises(tmp_path, code, error, text):
    tmp = tree(tmp_path)
    child = run_python(f"""
        import apt_pkg
        apt_pkg.init_config()
        tmp = {str(tmp)!r}
        OPTIONS = [("c", "config-file", "", "ConfigFile"), ("q", "quiet", "quiet", "IntLevel")]
        try:
            {code}
            result = None
        except Exception as e:
            result = [type(e).__name__, str(e)]
    """, env={"PYTHONMALLOC": "malloc"}, timeout=60, check=False)
    assert child.returncode == 0, child.stderr
    assert child.result is not None, "no exception"
    assert child.result[0] == error and text.format(tmp=tmp) in child.result[1], child.result


def test_include_of_a_directory_with_its_slash_is_read(tmp_path):
    import apt_pkg
    tmp = tree(tmp_path)
    cnf = apt_pkg.Configuration()
    apt_pkg.read_config_file(cnf, str(tmp / "slash.conf"))
    assert cnf.find("A") == "1"
    # A directory among the other arguments is no configuration file.
    cnf = apt_pkg.Configuration()
    options = [("c", "config-file", "", "ConfigFile")]
    args = apt_pkg.parse_commandline(cnf, options, ["prog", "-c", str(tmp / "slash.conf"),
                                                    str(tmp), "--", "-c", str(tmp)])
    assert args == [str(tmp), "-c", str(tmp)] and cnf.find("A") == "1"


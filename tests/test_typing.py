"""Type information: the stubs agree with the modules as built, every
native callable tells inspect.signature its parameters, and mypy checks
user code against the stubs.

mypy and stubtest see the build's import root only: site-packages is off
(this machine may carry other copies of our module names there), and the
runtime side imports from the import root, which the top conftest.py has
proven to be ours."""

import importlib
import inspect
import os
import re
import subprocess
import types

from testsupport.paths import BUILD_DIR, IMPORT_ROOT, PYTHON, REPO

HERE = REPO / "tests" / "typing"

EXTENSIONS = [
    "apt_pkg", "apt_inst", "_ductwork", "_ductwork_asyncio", "_ductwork_glib",
    "_orrery_interface_coptimizations", "_tessel", "PAM", "_daemon", "_reader", "login",
    "id128", "portolan",
]

# The two Python packages; stubtest checks their submodules with them.
PACKAGES = ["dbus", "orrery"]

# The interpreter's -I drops PYTHONPATH, the user's site directory and the
# current directory; the import root goes first.  Both tools read their
# arguments from sys.argv.
_RUN = "import sys; sys.path.insert(0, {root!r}); from {entry} import {fn}; sys.exit({fn}())"


def run_mypy_tool(entry, fn, config_option, args):
    code = _RUN.format(root=str(IMPORT_ROOT), entry=entry, fn=fn)
    env = dict(os.environ, MYPYPATH=str(IMPORT_ROOT))
    env.pop("PYTHONPATH", None)
    return subprocess.run(
        [PYTHON, "-I", "-c", code, config_option, str(HERE / "mypy.ini"), *args],
        cwd=HERE, env=env, capture_output=True, text=True, timeout=600)


def mypy_strict(*paths):
    return run_mypy_tool("mypy.__main__", "console_entry", "--config-file",
                         ["--strict", "--cache-dir", os.devnull, *map(str, paths)])


def test_stubs_match_the_built_modules():
    proc = run_mypy_tool("mypy.stubtest", "main", "--mypy-config-file",
                         ["--allowlist", str(HERE / "stubtest-allowlist.txt"),
                          *EXTENSIONS, *PACKAGES])
    assert proc.returncode == 0, proc.stdout + proc.stderr


def unnamed_types():
    """The classes that the modules do not name, reached through objects
    their functions make (none of these needs a screen or a transaction)."""
    import PAM
    import _tessel
    yield "_tessel", type(_tessel.button("Ok"))
    yield "_tessel", type(_tessel.grid(1, 1))
    yield "_tessel", type(_tessel.form())
    yield "PAM", type(PAM.pam())


def methods(qualname, cls):
    for attr, member in vars(cls).items():
        if attr.startswith("__") and attr not in ("__enter__", "__exit__"):
            continue
        if isinstance(member, (types.MethodDescriptorType, types.ClassMethodDescriptorType,
                               types.BuiltinFunctionType, staticmethod)):
            yield f"{qualname}.{attr}", getattr(cls, attr)


def native_callables():
    """(qualified name, object) for every public function, class and
    method of the extension modules."""
    for modname in EXTENSIONS:
        module = importlib.import_module(modname)
        for name, obj in vars(module).items():
            if name.startswith("__"):
                continue
            if isinstance(obj, types.BuiltinFunctionType):
                yield f"{modname}.{name}", obj
            elif isinstance(obj, type):
                # An exception class takes its signature from BaseException,
                # which has none that inspect can read.
                if issubclass(obj, BaseException):
                    continue
                yield f"{modname}.{name}", obj
                yield from methods(f"{modname}.{name}", obj)
    for modname, cls in unnamed_types():
        yield from methods(f"{modname}.{cls.__name__}", cls)


def test_every_native_callable_has_a_signature():
    missing = []
    for name, obj in native_callables():
        try:
            inspect.signature(obj)
        except ValueError:
            missing.append(name)
    assert missing == []


def test_text_signatures_leave_the_docstrings_as_they_were():
    # A text signature block that the interpreter does not recognise (a
    # name that is not the callable's, a missing blank line) stays in
    # __doc__ for everyone to read.
    shown = [name for name, obj in native_callables()
             if re.search(r"^--$", obj.__doc__ or "", re.M) or "$self" in (obj.__doc__ or "")]
    assert shown == []


def readme_examples(tmp_path):
    text = (REPO / "README.md").read_text()
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    paths = []
    for i, block in enumerate(blocks):
        path = tmp_path / f"readme_example_{i}.py"
        path.write_text(block)
        paths.append(path)
    return paths


def test_readme_examples_type_check(tmp_path):
    proc = mypy_strict(*readme_examples(tmp_path))
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_demos_type_check(tmp_path):
    # Every demo is a module named demo: copies under distinct names let
    # one mypy run take them all.
    paths = []
    for demo in sorted(REPO.glob("*/demo.py")):
        copy = tmp_path / f"demo_{demo.parent.name}.py"
        copy.write_text(demo.read_text())
        paths.append(copy)
    assert paths
    proc = mypy_strict(*paths)
    assert proc.returncode == 0, proc.stdout + proc.stderr


# Each row: a line of sample.py and a wrong version of it, with the error
# mypy must report for the wrong one.
FAULTS = [
    # a wrong argument type
    ('order = apt_pkg.version_compare("1.0~rc1", "1.0")',
     'order = apt_pkg.version_compare(1, "1.0")', "arg-type"),
    # a missing argument
    ("reply = conn.send_message_with_reply_and_block(call)",
     "reply = conn.send_message_with_reply_and_block()", "call-arg"),
    # an attribute that does not exist
    ("names = portolan.interfaces()", "names = portolan.interface_names()", "attr-defined"),
]


def test_sample_type_checks():
    proc = mypy_strict(HERE / "sample.py")
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_faults_in_the_sample_are_reported(tmp_path):
    text = (HERE / "sample.py").read_text()
    expected = []
    for right, wrong, code in FAULTS:
        assert text.count(right) == 1, right
        line = text[:text.index(right)].count("\n") + 1
        text = text.replace(right, wrong)
        expected.append((line, code))
    faulty = tmp_path / "sample.py"
    faulty.write_text(text)

    proc = mypy_strict(faulty)

    reported = [(int(m.group(1)), m.group(2)) for m in
                re.finditer(r"^[^:\n]*:(\d+): error: .*\[([a-z-]+)\]$", proc.stdout, re.M)]
    assert sorted(reported) == sorted(expected), proc.stdout


def test_an_install_gives_mypy_the_stubs(tmp_path):
    # In site-packages mypy reads stub-only packages (NAME-stubs), not a
    # NAME.pyi beside the module.  This run sees the interpreter's
    # site-packages as a user's would, so the script imports only modules
    # that have no namesakes on the machine.
    dest = tmp_path / "dest"
    subprocess.run(["cmake", "--install", str(BUILD_DIR)], env=dict(os.environ, DESTDIR=str(dest)),
                   check=True, capture_output=True)
    site = next(dest.glob("usr/local/lib/python3*/dist-packages"))
    script = tmp_path / "uses_installed.py"
    script.write_text("import _tessel\nimport portolan\n\n"
                      "portolan.ifaddresses(1)\n_tessel.button()\n")
    env = dict(os.environ, PYTHONPATH=str(site))
    env.pop("MYPYPATH", None)

    proc = subprocess.run([PYTHON, "-m", "mypy", "--strict", "--cache-dir", os.devnull,
                           str(script)], cwd=tmp_path, env=env, capture_output=True, text=True,
                          timeout=600)

    reported = re.findall(r":(\d+): error: .*\[([a-z-]+)\]$", proc.stdout, re.M)
    assert reported == [("4", "arg-type"), ("5", "call-arg")], proc.stdout

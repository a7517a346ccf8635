"""The module frame: types, exceptions, constants, the capsule, the error
bridge and the converters other native modules link against."""

import ctypes
import gc
import re
import subprocess
import sys
import weakref

import pytest

import apt_pkg

TYPE_NAMES = [
    "TagSection", "TagFile", "Tag", "TagRewrite", "TagRename", "TagRemove", "Acquire",
    "AcquireFile", "AcquireItem", "AcquireWorker", "Cache", "Dependency", "Description",
    "PackageFile", "PackageList", "DependencyList", "Package", "Version", "Group", "GroupList",
    "Cdrom", "Configuration", "ActionGroup", "DepCache", "ProblemResolver", "IndexFile",
    "MetaIndex", "_PackageManager", "PackageManager", "PackageRecords", "SourceRecords",
    "SourceRecordFiles", "SourceList", "HashString", "Policy", "Hashes", "AcquireItemDesc",
    "SystemLock", "FileLock", "OrderList", "HashStringList",
]

# The types Python code may subclass.
SUBCLASSABLE = {
    "TagSection", "TagFile", "Tag", "Acquire", "AcquireFile", "Cache", "Configuration",
    "ActionGroup", "DepCache", "ProblemResolver", "PackageManager", "PackageRecords",
    "SourceRecords", "SourceRecordFiles", "SourceList", "HashString", "Policy", "Hashes",
    "Cdrom", "SystemLock", "FileLock",
}

LIB = ctypes.PyDLL(apt_pkg.__file__)


def test_module_registers_every_type():
    for name in TYPE_NAMES:
        t = getattr(apt_pkg, name)
        assert isinstance(t, type)
        assert t.__module__ == "apt_pkg" and t.__name__ == name
    assert apt_pkg.__doc__.splitlines()[0] == "Classes and functions wrapping the apt-pkg library."


@pytest.mark.parametrize("name", TYPE_NAMES)
def test_subclassing_follows_the_type_table(name):
    base = getattr(apt_pkg, name)
    if name in SUBCLASSABLE:
        assert type("Sub", (base,), {}).__mro__[1] is base
    else:
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (base,), {})


@pytest.mark.parametrize("sub, base", [
    ("TagRewrite", "Tag"), ("TagRename", "Tag"), ("TagRemove", "Tag"),
    ("AcquireFile", "AcquireItem"), ("PackageManager", "_PackageManager"),
])
def test_subtypes(sub, base):
    assert issubclass(getattr(apt_pkg, sub), getattr(apt_pkg, base))


def test_exceptions():
    assert issubclass(apt_pkg.Error, SystemError)
    assert issubclass(apt_pkg.CacheMismatchError, ValueError)
    assert apt_pkg.Error.__doc__.splitlines()[0] == "Exception class for most quillon exceptions."
    assert apt_pkg.CacheMismatchError.__doc__.startswith(
        "Raised when passing an object from a different cache to")


MODULE_CONSTANTS = {
    "PRI_IMPORTANT": 2, "PRI_REQUIRED": 1, "PRI_STANDARD": 3, "PRI_OPTIONAL": 4, "PRI_EXTRA": 5,
    "CURSTATE_NOT_INSTALLED": 0, "CURSTATE_UNPACKED": 1, "CURSTATE_HALF_CONFIGURED": 2,
    "CURSTATE_HALF_INSTALLED": 4, "CURSTATE_CONFIG_FILES": 5, "CURSTATE_INSTALLED": 6,
    "SELSTATE_UNKNOWN": 0, "SELSTATE_INSTALL": 1, "SELSTATE_HOLD": 2, "SELSTATE_DEINSTALL": 3,
    "SELSTATE_PURGE": 4, "INSTSTATE_OK": 0, "INSTSTATE_REINSTREQ": 1, "INSTSTATE_HOLD": 2,
    "INSTSTATE_HOLD_REINSTREQ": 3,
}

CLASS_CONSTANTS = {
    "OrderList": {"FLAG_ADDED": 1, "FLAG_ADD_PENDIG": 2, "FLAG_IMMEDIATE": 4, "FLAG_LOOP": 8,
                  "FLAG_UNPACKED": 16, "FLAG_CONFIGURED": 32, "FLAG_REMOVED": 64,
                  "FLAG_IN_LIST": 128, "FLAG_AFTER": 256, "FLAG_STATES_MASK": 112},
    "Acquire": {"RESULT_CANCELLED": 2, "RESULT_CONTINUE": 0, "RESULT_FAILED": 1},
    "Dependency": {"TYPE_DEPENDS": 1, "TYPE_PREDEPENDS": 2, "TYPE_SUGGESTS": 3,
                   "TYPE_RECOMMENDS": 4, "TYPE_CONFLICTS": 5, "TYPE_REPLACES": 6,
                   "TYPE_OBSOLETES": 7, "TYPE_DPKG_BREAKS": 8, "TYPE_ENHANCES": 9},
    "_PackageManager": {"RESULT_COMPLETED": 0, "RESULT_FAILED": 1, "RESULT_INCOMPLETE": 2},
    "Version": {"MULTI_ARCH_NO": 0, "MULTI_ARCH_NONE": 0, "MULTI_ARCH_ALL": 1,
                "MULTI_ARCH_FOREIGN": 2, "MULTI_ARCH_SAME": 4, "MULTI_ARCH_ALLOWED": 8,
                "MULTI_ARCH_ALL_FOREIGN": 3, "MULTI_ARCH_ALL_ALLOWED": 9},
    "AcquireItem": {"STAT_IDLE": 0, "STAT_FETCHING": 1, "STAT_DONE": 2, "STAT_ERROR": 3,
                    "STAT_AUTH_ERROR": 4, "STAT_TRANSIENT_NETWORK_ERROR": 5},
    "Tag": {"REMOVE": 0, "RENAME": 1, "REWRITE": 2},
}


def test_module_constants():
    assert {name: getattr(apt_pkg, name) for name in MODULE_CONSTANTS} == MODULE_CONSTANTS


@pytest.mark.parametrize("owner, sub", [
    ("OrderList", None), ("Acquire", None), ("Dependency", None), ("Version", None),
    ("_PackageManager", "PackageManager"), ("AcquireItem", "AcquireFile"),
    ("Tag", "TagRewrite"),
])
def test_class_constants_reach_subclasses(owner, sub):
    expected = CLASS_CONSTANTS[owner]
    for cls in filter(None, (owner, sub)):
        t = getattr(apt_pkg, cls)
        assert {name: getattr(t, name) for name in expected} == expected


def test_version_strings():
    lib = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "libapt-pkg6.0"],
                         capture_output=True, text=True).stdout
    assert lib.startswith(apt_pkg.VERSION)
    assert re.fullmatch(r"\d+\.\d+\.\d+", apt_pkg.LIB_VERSION)
    assert re.fullmatch(r"[A-Z][a-z]{2} [ \d]\d \d{4}", apt_pkg.DATE)
    assert re.fullmatch(r"\d\d:\d\d:\d\d", apt_pkg.TIME)


def test_rewrite_orders_are_field_lists():
    for order in (apt_pkg.REWRITE_PACKAGE_ORDER, apt_pkg.REWRITE_SOURCE_ORDER):
        assert order[0] == "Package"
        assert all(isinstance(f, str) and f for f in order)
    assert "Version" in apt_pkg.REWRITE_PACKAGE_ORDER
    assert "Binary" in apt_pkg.REWRITE_SOURCE_ORDER


# Capsule entries: type name, and whether it has a constructor and an
# accessor for other native modules.
CAPSULE = [
    ("Acquire", True), ("AcquireFile", True), ("AcquireItem", True), ("AcquireItemDesc", True),
    ("AcquireWorker", True), ("ActionGroup", True), ("Cache", True), (None, True),
    ("Cdrom", True), ("Configuration", True), ("DepCache", True), ("Dependency", True),
    ("DependencyList", False), ("Description", True), ("Hashes", True), ("HashString", True),
    ("MetaIndex", True), ("Package", True), ("PackageFile", True), ("IndexFile", True),
    ("PackageList", False), ("_PackageManager", True), ("PackageRecords", False),
    ("Policy", True), ("ProblemResolver", True), ("SourceList", True), ("SourceRecords", False),
    ("TagFile", True), ("TagSection", True), ("Version", True), ("Group", True),
    ("OrderList", True), ("SourceRecordFiles", False),
]


def test_capsule_table():
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype = ctypes.c_void_p
    get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
    table = ctypes.cast(get_pointer(apt_pkg._C_API, b"apt_pkg._C_API"),
                        ctypes.POINTER(ctypes.c_void_p * 3))

    for i, (name, has_accessor) in enumerate(CAPSULE):
        type_ptr, _from_cpp, get_cpp = table[i]
        if name is None:  # the private cache-file holder type
            assert ctypes.cast(type_ptr, ctypes.py_object).value.__name__ == "pkgCacheFile"
        else:
            assert type_ptr == id(getattr(apt_pkg, name)), name
        assert bool(get_cpp) == has_accessor, name


def test_type_objects_are_exported_by_name():
    for name in TYPE_NAMES:
        symbol = "Py%s_Type" % name.lstrip("_")
        if name == "PackageManager":
            symbol = "PyPackageManager2_Type"
        assert ctypes.addressof(ctypes.c_char.in_dll(LIB, symbol)) == id(getattr(apt_pkg, name))


def exported(mangled, restype, *argtypes):
    func = getattr(LIB, mangled)
    func.restype = restype
    func.argtypes = list(argtypes)
    return func


def test_handle_errors_passes_results_and_never_returns_null_without_exception():
    handle_errors = exported("_Z12HandleErrorsP7_object", ctypes.py_object, ctypes.c_void_p)
    marker = object()
    # HandleErrors takes over the reference it is given and hands it back.
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(marker))
    assert handle_errors(id(marker)) is marker
    with pytest.raises(apt_pkg.Error, match="^Internal Error$"):
        handle_errors(None)


def test_list_to_char_char():
    to_array = exported("_Z14ListToCharCharP7_objectb", ctypes.POINTER(ctypes.c_char_p),
                        ctypes.py_object, ctypes.c_bool)
    words = ["one", "zwei", "trois"]
    array = to_array(words, True)
    assert [array[i] for i in range(4)] == [b"one", b"zwei", b"trois", None]

    with pytest.raises(TypeError):
        to_array(["a", 1], False)
    with pytest.raises(UnicodeEncodeError):
        to_array(["a", "\udc80"], False)
    with pytest.raises(TypeError):
        to_array(42, False)


@pytest.mark.parametrize("entries, size, expected", [
    ([None], 0, []),
    ([b"a", b"b", None], 0, ["a", "b"]),
    ([b"x", None, b"y"], 3, ["x", "", "y"]),
], ids=["null-first", "null-terminated", "counted-with-null"])
def test_char_char_to_list(entries, size, expected):
    to_list = exported("_Z14CharCharToListPPKcm", ctypes.py_object,
                       ctypes.POINTER(ctypes.c_char_p), ctypes.c_ulong)
    array = (ctypes.c_char_p * len(entries))(*entries)
    assert to_list(array, size) == expected


def test_holders_keep_their_owner_and_join_the_collector():
    package_from_cpp = exported("_Z17PyPackage_FromCppRKN8pkgCache11PkgIteratorEbP7_object",
                                ctypes.py_object, ctypes.c_void_p, ctypes.c_bool,
                                ctypes.py_object)
    end_iterator = ctypes.create_string_buffer(64)  # all zero: a default iterator

    class Owner:
        pass

    owner = Owner()
    before = sys.getrefcount(owner)
    pkg = package_from_cpp(ctypes.addressof(end_iterator), False, owner)
    assert type(pkg) is apt_pkg.Package
    assert sys.getrefcount(owner) == before + 1
    del pkg
    assert sys.getrefcount(owner) == before

    # A cycle through the owner reference is found and broken.
    owner.pkg = package_from_cpp(ctypes.addressof(end_iterator), False, owner)
    gone = weakref.ref(owner)
    del owner
    gc.collect()
    assert gone() is None


def test_dropping_config_keeps_the_library_configuration(child):
    res = child("""
        import gc
        import apt_pkg
        config = apt_pkg.config
        assert isinstance(config, apt_pkg.Configuration)
        del apt_pkg.config, config
        gc.collect()
        apt_pkg.init()
        result = apt_pkg.get_architectures()
    """)
    assert res.result == ["amd64", "i386"]


def test_warnings_alone_are_discarded(child, tmp_path, apt_world):
    # A parts directory that does not exist only warns.
    conf = tmp_path / "warn.conf"
    conf.write_text(apt_world.config_text(f'Dir::Etc::parts "{tmp_path}/missing.d";'))
    bad = tmp_path / "bad.conf"
    bad.write_text(f'Dir::Etc::parts "{apt_world.etc}/apt.conf.d";\nBroken "value\n')
    res = child(f"""
        import os
        import apt_pkg
        os.environ["APT_CONFIG"] = {str(conf)!r}
        first = apt_pkg.init_config()
        os.environ["APT_CONFIG"] = {str(bad)!r}
        try:
            apt_pkg.init_config()
        except apt_pkg.Error as e:
            result = [first, str(e)]
    """)
    first, message = res.result
    assert first is None
    assert message.startswith("E:Syntax error") and "Unable to read" not in message


def test_errors_and_warnings_are_joined_in_queue_order(init_error, tmp_path):
    main = tmp_path / "main.conf"
    main.write_text('Foo "bar\n')
    conf = tmp_path / "apt.conf"
    conf.write_text(f'Dir::Etc::parts "{tmp_path}/missing.d";\nDir::Etc::main "{main}";\n')
    message = init_error(conf)
    assert re.fullmatch(
        rf"W:Unable to read {tmp_path}/missing\.d/ - \S+ \(2: No such file or directory\), "
        rf"E:Syntax error {main}:\d+: .+", message), message


@pytest.mark.parametrize("action, escaped", [
    (lambda tmp: apt_pkg.parse_commandline(apt_pkg.Configuration(), [], ["prog", "-\u00e9"]),
     "\\xc3"),
    (lambda tmp: apt_pkg.TagFile(str(tmp / "caf\udce9")), "caf\\xe9"),
], ids=["argument", "file-name"])
def test_messages_that_are_not_utf8_are_kept(tmp_path, action, escaped):
    # The library quotes arguments and file names byte for byte.
    with pytest.raises(apt_pkg.Error) as err:
        action(tmp_path)
    assert str(err.value).startswith("E:") and escaped in str(err.value), str(err.value)

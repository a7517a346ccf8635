"""id128: message-id constants, random ids, and the machine and boot ids
checked against their files; broken ids inside private mount namespaces,
each in a fresh process since libsystemd keeps the first id it read."""

import errno
import textwrap
import uuid

import pytest

import id128

from testsupport import child

# Every message id, in the order the module adds them.
MESSAGE_IDS = [
    ("SD_MESSAGE_BACKTRACE", "1f4e0a44a88649939aaea34fc6da8c95"),
    ("SD_MESSAGE_BOOTCHART", "9f26aa562cf440c2b16c773d0479b518"),
    ("SD_MESSAGE_CONFIG_ERROR", "c772d24e9a884cbeb9ea12625c306c01"),
    ("SD_MESSAGE_COREDUMP", "fc2e22bc6ee647b6b90729ab34a250b1"),
    ("SD_MESSAGE_DNSSEC_DOWNGRADE", "36db2dfa5a9045e1bd4af5f93e1cf057"),
    ("SD_MESSAGE_DNSSEC_FAILURE", "1675d7f172174098b1108bf8c7dc8f5d"),
    ("SD_MESSAGE_DNSSEC_TRUST_ANCHOR_REVOKED", "4d4408cfd0d144859184d1e65d7c8a65"),
    ("SD_MESSAGE_FORWARD_SYSLOG_MISSED", "0027229ca0644181a76c4e92458afa2e"),
    ("SD_MESSAGE_HIBERNATE_KEY", "b72ea4a2881545a0b50e200e55b9b073"),
    ("SD_MESSAGE_INVALID_CONFIGURATION", "c772d24e9a884cbeb9ea12625c306c01"),
    ("SD_MESSAGE_JOURNAL_DROPPED", "a596d6fe7bfa4994828e72309e95d61e"),
    ("SD_MESSAGE_JOURNAL_MISSED", "e9bf28e6e834481bb6f48f548ad13606"),
    ("SD_MESSAGE_JOURNAL_START", "f77379a8490b408bbe5f6940505a777b"),
    ("SD_MESSAGE_JOURNAL_STOP", "d93fb3c9c24d451a97cea615ce59c00b"),
    ("SD_MESSAGE_JOURNAL_USAGE", "ec387f577b844b8fa948f33cad9a75e6"),
    ("SD_MESSAGE_LID_CLOSED", "b72ea4a2881545a0b50e200e55b9b070"),
    ("SD_MESSAGE_LID_OPENED", "b72ea4a2881545a0b50e200e55b9b06f"),
    ("SD_MESSAGE_MACHINE_START", "24d8d4452573402496068381a6312df2"),
    ("SD_MESSAGE_MACHINE_STOP", "58432bd3bace477cb514b56381b8a758"),
    ("SD_MESSAGE_OVERMOUNTING", "1dee0369c7fc4736b7099b38ecb46ee7"),
    ("SD_MESSAGE_POWER_KEY", "b72ea4a2881545a0b50e200e55b9b071"),
    ("SD_MESSAGE_SEAT_START", "fcbefc5da23d428093f97c82a9290f7b"),
    ("SD_MESSAGE_SEAT_STOP", "e7852bfe46784ed0accde04bc864c2d5"),
    ("SD_MESSAGE_SESSION_START", "8d45620c1a4348dbb17410da57c60c66"),
    ("SD_MESSAGE_SESSION_STOP", "3354939424b4456d9802ca8333ed424a"),
    ("SD_MESSAGE_SHUTDOWN", "98268866d1d54a499c4e98921d93bc40"),
    ("SD_MESSAGE_SLEEP_START", "6bbd95ee977941e497c48be27c254128"),
    ("SD_MESSAGE_SLEEP_STOP", "8811e6df2a8e40f58a94cea26f8ebf14"),
    ("SD_MESSAGE_SPAWN_FAILED", "641257651c1b4ec9a8624d7a40a9e1e7"),
    ("SD_MESSAGE_STARTUP_FINISHED", "b07a249cd024414a82dd00cd181378ff"),
    ("SD_MESSAGE_SUSPEND_KEY", "b72ea4a2881545a0b50e200e55b9b072"),
    ("SD_MESSAGE_SYSTEM_DOCKED", "f5f416b862074b28927a48c3ba7d51ff"),
    ("SD_MESSAGE_SYSTEM_UNDOCKED", "51e171bd585248568110144c517cca53"),
    ("SD_MESSAGE_TIME_CHANGE", "c7a787079b354eaaa9e77b371893cd27"),
    ("SD_MESSAGE_TIMEZONE_CHANGE", "45f82f4aef7a4bbf942ce861d1f20990"),
    ("SD_MESSAGE_TRUNCATED_CORE", "5aadd8e954dc4b1a8c954d63fd9e1137"),
    ("SD_MESSAGE_UNIT_FAILED", "be02cf6855d2428ba40df7e9d022f03d"),
    ("SD_MESSAGE_UNIT_RELOADED", "7b05ebc668384222baa8881179cfda54"),
    ("SD_MESSAGE_UNIT_RELOADING", "d34d037fff1847e6ae669a370e694725"),
    ("SD_MESSAGE_UNIT_STARTED", "39f53479d3a045ac8e11786248231fbf"),
    ("SD_MESSAGE_UNIT_STARTING", "7d4958e842da4a758f6c1cdc7b36dcc5"),
    ("SD_MESSAGE_UNIT_STOPPED", "9d1aaa27d60140bd96365438aad20286"),
    ("SD_MESSAGE_UNIT_STOPPING", "de5b426a63be47a7b6ac3eaac82e2f6f"),
    ("SD_MESSAGE_USER_STARTUP_FINISHED", "eed00a68ffd84e31882105fd973abdd1"),
]


def test_module():
    assert id128.__version__ == "234"
    assert id128.__doc__.splitlines()[0] == "Python interface to the libsystemd-id128 library."
    names = [n for n in vars(id128) if n.startswith("SD_MESSAGE_")]
    assert names == [n for n, _ in MESSAGE_IDS]


@pytest.mark.parametrize("name, hexid", MESSAGE_IDS, ids=[n for n, _ in MESSAGE_IDS])
def test_message_ids(name, hexid):
    value = getattr(id128, name)
    assert type(value) is uuid.UUID
    assert value.hex == hexid


def test_message_id_aliases():
    assert id128.SD_MESSAGE_CONFIG_ERROR == id128.SD_MESSAGE_INVALID_CONFIGURATION
    keys = [id128.SD_MESSAGE_LID_OPENED, id128.SD_MESSAGE_LID_CLOSED, id128.SD_MESSAGE_POWER_KEY,
            id128.SD_MESSAGE_SUSPEND_KEY, id128.SD_MESSAGE_HIBERNATE_KEY]
    assert len({k.bytes[:15] for k in keys}) == 1 and len({k.bytes[15] for k in keys}) == 5


def test_randomize():
    ids = [id128.randomize() for _ in range(200)]
    assert len(set(ids)) == len(ids)
    for u in ids:
        assert type(u) is uuid.UUID
        assert u.version == 4 and u.variant == uuid.RFC_4122


def host_machine_id():
    """The host's machine id, or None where it has none or a broken one
    (a bare container): the planted cases below cover those."""
    try:
        with open("/etc/machine-id") as f:
            text = f.read().strip()
        machine = uuid.UUID(hex=text)
    except (OSError, ValueError):
        return None
    return machine if len(text) == 32 and machine.int else None


def test_machine_and_boot_ids_equal_their_files():
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot = uuid.UUID(f.read().strip())
    assert id128.get_boot() == boot == id128.get_boot()
    assert type(id128.get_boot()) is uuid.UUID
    machine = host_machine_id()
    if machine is None:
        with pytest.raises(OSError):
            id128.get_machine()
    else:
        assert id128.get_machine() == machine
        assert type(id128.get_machine()) is uuid.UUID


@pytest.fixture
def over_file(namespace_child, tmp_path):
    """Run a snippet in a fresh interpreter that sees content in place of
    the file target (a bind mount in a private mount namespace)."""
    def run(target, content, code):
        planted = tmp_path / "planted"
        planted.write_text(content)
        return namespace_child(RESULT_OF + textwrap.dedent(code), f"mount --bind {planted} {target}")
    return run


RESULT_OF = """
import id128
def outcome(f):
    try:
        return ["ok", str(f())]
    except Exception as e:
        return [type(e).__name__, getattr(e, "errno", None)]
"""

GOOD_ID = "0123456789abcdef0123456789abcdef"


@pytest.mark.parametrize("content, expected", [
    ("", ["OSError", errno.ENOMEDIUM]),
    ("uninitialized\n", ["OSError", errno.ENOPKG]),
    ("0" * 32 + "\n", ["OSError", errno.ENOMEDIUM]),
    ("not an id\n", ["OSError", errno.EINVAL]),
    ("01234567-89ab-cdef-0123-456789abcdef\n", ["OSError", errno.EINVAL]),
    (GOOD_ID[:31] + "\n", ["OSError", errno.EINVAL]),
    (GOOD_ID + "\n", ["ok", str(uuid.UUID(GOOD_ID))]),
    (GOOD_ID, ["ok", str(uuid.UUID(GOOD_ID))]),
], ids=["empty", "uninitialized", "null", "garbage", "dashed", "short", "good", "no-newline"])
def test_machine_id_file(over_file, content, expected):
    # A broken file is the library's errno as OSError, never ValueError.
    result = over_file("/etc/machine-id", content, """
        result = [outcome(id128.get_machine), outcome(id128.get_machine)]
    """)
    assert result == [expected, expected]


@pytest.mark.parametrize("content, expected", [
    ("01234567-89ab-cdef-0123-456789abcdef\n", ["ok", "01234567-89ab-cdef-0123-456789abcdef"]),
    (GOOD_ID + "\n", ["OSError", errno.EINVAL]),
], ids=["good", "plain"])
def test_boot_id_file(over_file, content, expected):
    result = over_file("/proc/sys/kernel/random/boot_id", content, """
        result = outcome(id128.get_boot)
    """)
    assert result == expected


def test_missing_machine_id(namespace_child):
    result = namespace_child(RESULT_OF + "result = outcome(id128.get_machine)\n",
                             "mount -t tmpfs none /etc")
    assert result == ["FileNotFoundError", errno.ENOENT]


def test_without_uuid_module():
    # Every UUID is made through the uuid module: without it the import
    # fails, and so does every function of an imported module.
    res = child.run_python("""
        import sys
        errors = []
        sys.modules["uuid"] = None
        try:
            import id128
        except ImportError:
            errors.append("import")
        del sys.modules["uuid"]
        import id128
        sys.modules["uuid"] = None
        for f in (id128.get_boot, id128.get_machine, id128.randomize):
            try:
                f()
            except ImportError:
                errors.append("call")
        result = errors
    """)
    assert res.result == ["import"] + ["call"] * 3


def test_calls_keep_no_memory():
    import gc
    import tracemalloc

    def work():
        for _ in range(2000):
            id128.get_boot()
            id128.get_machine()
            id128.randomize()

    work()
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        work()
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert after - before < 10_000

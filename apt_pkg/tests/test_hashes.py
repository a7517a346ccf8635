"""Hashes, HashString and HashStringList, checked against coreutils."""

import subprocess
import warnings

import pytest

import apt_pkg

DATA = bytes(range(256)) * 300 + b"tail"
TOOLS = {"MD5Sum": "md5sum", "SHA1": "sha1sum", "SHA256": "sha256sum", "SHA512": "sha512sum"}


def coreutils(tool, data):
    return subprocess.run([tool], input=data, capture_output=True,
                          check=True).stdout.split()[0].decode()


def digests(hashes):
    return {h.hashtype: str(h).split(":", 1)[1] for h in hashes.hashes}


@pytest.fixture
def data_file(tmp_path):
    path = tmp_path / "data"
    path.write_bytes(DATA)
    return path


@pytest.mark.parametrize("offset", [0, 1, 70001])
def test_digests_match_coreutils(data_file, offset):
    with open(data_file, "rb") as f:
        f.seek(offset)
        from_file = digests(apt_pkg.Hashes(f))
    from_bytes = digests(apt_pkg.Hashes(DATA[offset:]))
    assert from_file == from_bytes
    for kind, tool in TOOLS.items():
        assert from_bytes[kind] == coreutils(tool, DATA[offset:])
    assert from_bytes["Checksum-FileSize"] == str(len(DATA) - offset)


def test_pipe_fed_by_another_thread():
    import os
    import threading
    r, w = os.pipe()

    def feed():
        with os.fdopen(w, "wb") as f:
            f.write(DATA)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        h = apt_pkg.Hashes(r)
    finally:
        writer.join()
        os.close(r)
    assert digests(h)["SHA256"] == coreutils("sha256sum", DATA)


def test_empty_and_incremental():
    assert digests(apt_pkg.Hashes())["SHA256"] == coreutils("sha256sum", b"")
    h = apt_pkg.Hashes(b"ab")
    h.__init__(b"c")
    assert digests(h) == digests(apt_pkg.Hashes(b"abc"))


def test_no_data_after_digests_were_read(data_file):
    h = apt_pkg.Hashes(b"abc")
    first = digests(h)
    with pytest.raises(ValueError):
        h.__init__(b"more")
    with open(data_file, "rb") as f, pytest.raises(ValueError):
        h.__init__(f)
    assert digests(h) == first


def test_deprecated_digests():
    h = apt_pkg.Hashes(b"abc")
    for name, tool in [("md5", "md5sum"), ("sha1", "sha1sum"), ("sha256", "sha256sum")]:
        with pytest.warns(DeprecationWarning, match=f"^{name} is deprecated, use hashes"):
            first = getattr(h, name)
        with pytest.warns(DeprecationWarning):
            assert getattr(h, name) == first == coreutils(tool, b"abc")
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(DeprecationWarning):
            h.md5


@pytest.mark.parametrize("arg", ["abc", 1.5, None, [b"x"]], ids=["str", "float", "none", "list"])
def test_hashes_rejects(arg):
    with pytest.raises(TypeError, match=r"^__init__\(\) only understand strings and files$"):
        apt_pkg.Hashes(arg)


def test_hashes_bad_descriptor():
    with pytest.raises(apt_pkg.Error):
        apt_pkg.Hashes(987654)


def test_hash_string():
    one = apt_pkg.HashString("SHA256:abc")
    two = apt_pkg.HashString(type="SHA256", hash="abc")
    assert str(one) == str(two) == "SHA256:abc"
    assert one.hashtype == "SHA256" and one.usable
    assert not apt_pkg.HashString("MD5Sum", "x").usable
    assert repr(one) == '<apt_pkg.HashString object: "SHA256:abc">'

    class Sub(apt_pkg.HashString):
        pass

    assert repr(Sub("a:b")).startswith("<")


def test_hash_string_verify_file(data_file):
    good = apt_pkg.HashString("SHA256", coreutils("sha256sum", DATA))
    assert good.verify_file(str(data_file))
    assert not apt_pkg.HashString("SHA256", "0" * 64).verify_file(str(data_file))


def test_hash_string_list_items():
    lst = apt_pkg.HashStringList()
    lst.append(apt_pkg.HashString("MD5Sum", "m"))
    lst.append(apt_pkg.HashString("SHA256", "s"))
    assert len(lst) == 2
    assert str(lst[-1]) == "SHA256:s"
    with pytest.raises(IndexError, match="^Out of range: 2$"):
        lst[2]
    with pytest.raises(IndexError):
        lst[-3]
    assert str(lst.find("MD5Sum")) == "MD5Sum:m"
    assert str(lst.find()) == "SHA256:s"  # the best one
    assert lst.find("SHA512") is None
    assert apt_pkg.HashStringList().find() is None
    assert lst.usable
    with pytest.raises(TypeError):
        lst.append("SHA256:s")
    with pytest.raises(TypeError):
        apt_pkg.HashStringList(1)


def test_hash_string_list_copies_are_independent():
    h = apt_pkg.Hashes(b"abc")
    lst = h.hashes
    assert h.hashes is not lst
    lst.file_size = 1
    assert h.hashes.file_size == 3


def test_file_size():
    lst = apt_pkg.HashStringList()
    assert lst.file_size == 0
    lst.file_size = 2 ** 40
    assert lst.file_size == 2 ** 40
    with pytest.raises(TypeError, match="^The file_size value must be an integer or long$"):
        lst.file_size = "1"
    for bad in (-1, 2 ** 64, 2 ** 64 - 1):
        with pytest.raises(OverflowError):
            lst.file_size = bad
    with pytest.raises((TypeError, AttributeError)):
        del lst.file_size
    assert lst.file_size == 2 ** 40


@pytest.mark.parametrize("size_delta, digest_ok, expected", [
    (0, True, True),
    (1, True, False),
    (0, False, False),
], ids=["matching", "wrong-size", "wrong-digest"])
def test_hash_string_list_verify_file(data_file, size_delta, digest_ok, expected):
    lst = apt_pkg.HashStringList()
    digest = coreutils("sha256sum", DATA) if digest_ok else "0" * 64
    lst.append(apt_pkg.HashString("SHA256", digest))
    lst.file_size = len(DATA) + size_delta
    assert lst.verify_file(str(data_file)) is expected
    assert lst.verify_file(bytes(data_file)) is expected

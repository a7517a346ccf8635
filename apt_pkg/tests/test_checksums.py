"""md5sum, sha1sum, sha256sum and sha512sum of bytes and of what a file
descriptor reads from its current offset, checked against coreutils."""

import errno
import os
import subprocess
import threading

import pytest

import apt_pkg

ALGORITHMS = ["md5sum", "sha1sum", "sha256sum", "sha512sum"]
DATA = bytes(range(256)) * 300 + b"tail"  # several read blocks, not block-aligned


def coreutils(tool, data):
    out = subprocess.run([tool], input=data, capture_output=True, check=True).stdout
    return out.split()[0].decode()


@pytest.fixture
def data_file(tmp_path):
    path = tmp_path / "data"
    path.write_bytes(DATA)
    return path


class BytesSub(bytes):
    pass


@pytest.mark.parametrize("tool", ALGORITHMS)
@pytest.mark.parametrize("data", [b"", b"abc", DATA, BytesSub(b"sub\0class")],
                         ids=["empty", "short", "long", "bytes-subclass"])
def test_bytes(tool, data):
    digest = getattr(apt_pkg, tool)(data)
    assert digest == coreutils(tool, bytes(data))
    assert len(digest) == {"md5sum": 32, "sha1sum": 40, "sha256sum": 64, "sha512sum": 128}[tool]


@pytest.mark.parametrize("tool", ALGORITHMS)
@pytest.mark.parametrize("offset", [0, 1, 4096, 70001, len(DATA)])
def test_file_object_from_its_offset(tool, data_file, offset):
    with open(data_file, "rb") as f:
        f.seek(offset)
        assert getattr(apt_pkg, tool)(f) == coreutils(tool, DATA[offset:])


@pytest.mark.parametrize("tool", ALGORITHMS)
def test_descriptor_offset_counts_not_the_reader_buffer(tool, data_file):
    with open(data_file, "rb") as f:
        f.read(10)  # the reader buffers ahead: the descriptor is further on
        offset = os.lseek(f.fileno(), 0, os.SEEK_CUR)
        assert offset > 10
        assert getattr(apt_pkg, tool)(f) == coreutils(tool, DATA[offset:])


@pytest.mark.parametrize("tool", ALGORITHMS)
def test_raw_descriptor_at_offset(tool, data_file):
    fd = os.open(data_file, os.O_RDONLY)
    try:
        os.lseek(fd, 12345, os.SEEK_SET)
        assert getattr(apt_pkg, tool)(fd) == coreutils(tool, DATA[12345:])
        # Reading leaves the descriptor at the end.
        assert os.lseek(fd, 0, os.SEEK_CUR) == len(DATA)
    finally:
        os.close(fd)


@pytest.mark.parametrize("tool", ALGORITHMS)
def test_pipe(tool):
    r, w = os.pipe()

    def feed():
        with os.fdopen(w, "wb") as out:
            out.write(DATA)

    writer = threading.Thread(target=feed)
    writer.start()
    try:
        with os.fdopen(r, "rb") as f:
            assert getattr(apt_pkg, tool)(f) == coreutils(tool, DATA)
    finally:
        writer.join()


class NoFile:
    def fileno(self):
        raise OSError("no descriptor")


@pytest.mark.parametrize("obj", ["abc", -1, 1.5, None, NoFile(), bytearray(b"abc")],
                         ids=["str", "negative-int", "float", "None", "fileno-raises",
                              "bytearray"])
def test_not_bytes_nor_file(obj):
    with pytest.raises(TypeError, match="^Only understand strings and files$"):
        apt_pkg.md5sum(obj)


def test_read_failures_carry_errno(tmp_path):
    closed = os.open(tmp_path, os.O_RDONLY)
    os.close(closed)
    with pytest.raises(apt_pkg.Error) as info:
        apt_pkg.sha256sum(closed)
    assert info.value.args == (errno.EBADF, os.strerror(errno.EBADF))

    directory = os.open(tmp_path, os.O_RDONLY)
    try:
        with pytest.raises(apt_pkg.Error) as info:
            apt_pkg.sha256sum(directory)
        assert info.value.args == (errno.EISDIR, os.strerror(errno.EISDIR))
    finally:
        os.close(directory)

"""zlib inside the image, called from programs: round trips, gzip files
that the system's zcat reads and gzip files made by the system's gzip."""

import shutil
import subprocess
import zlib

import pytest

from results import key_values, run_ok

Z_STREAM_END, Z_BUF_ERROR = 1, -5
LIBZ = {"x86_64": "/usr/lib/x86_64-linux-gnu/libz.a",
        "ppc64le": "/usr/lib/powerpc64le-linux-gnu/libz.a"}


def pattern(n):
    """The bytes the test program writes: its pattern() for 0..n-1."""
    base = b"tinsel zlib "
    return bytes((base[i % 12] + (i // 4096) % 7) & 0xff for i in range(n))


def symbols(nm, path, *flags):
    out = subprocess.run([nm, *flags, path], check=True, capture_output=True,
                         text=True).stdout
    return {line.split()[-1] for line in out.splitlines() if line.strip() and
            not line.endswith(":")}


def test_everything_zlib_needs_is_in_the_image(target):
    nm = target.readelf.replace("readelf", "nm")
    needed = symbols(nm, LIBZ[target.arch], "-u") - symbols(nm, LIBZ[target.arch],
                                                           "--defined-only")
    needed.discard(".TOC.")            # the linker's own
    provided = symbols(nm, str(target.syms), "--defined-only")
    assert needed <= provided, sorted(needed - provided)
    assert {"__errno_location", "__snprintf_chk", "__stack_chk_fail", "lseek64"} <= needed
    # And all of zlib is there for programs.
    assert {"compress2", "inflateBack", "gzdopen", "crc32_combine"} <= provided


@pytest.mark.parametrize("page_size", [None, 65536])
def test_round_trips_and_checksums(target, programs, page_size):
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    v = run_ok(target, programs("zlib"), "roundtrip", page_size=page_size)
    assert (v["compress"], v["smaller"], v["uncompress"], v["same"]) == ("0", "1", "0", "1")
    assert (v["uncompress_short"], v["uncompress_corrupt"]) == (str(Z_BUF_ERROR), "1")
    assert (v["deflateInit"], v["deflate"], v["inflateInit"], v["inflate"]) == \
        ("0", str(Z_STREAM_END), "0", str(Z_STREAM_END))
    assert (v["inflated"], v["stream_same"]) == ("300000", "1")
    assert (v["crc32"], v["adler32"]) == ("cbf43926", "11e60398")
    assert v["version"].startswith("1.")


def test_stack_protector_canary_is_random(target, programs):
    """zlib is built with the stack protector: its canary is set from the
    kernel's random bytes, anew in every process."""
    first = run_ok(target, programs("zlib"), "roundtrip")
    second = run_ok(target, programs("zlib"), "roundtrip")
    assert first["canary_set"] == second["canary_set"] == "1"
    assert first["canary"] != second["canary"]


@pytest.mark.parametrize("size", [0, 1, 200_000], ids=["empty", "one-byte", "large"])
def test_gzwrite_files_are_read_by_zcat(target, programs, tmp_path, size):
    if shutil.which("zcat") is None:
        pytest.skip("zcat is needed")
    path = tmp_path / "out.gz"
    v = run_ok(target, programs("zlib"), "gzwrite", path, size)
    assert v["gzclose"] == "0"
    unpacked = subprocess.run(["zcat", str(path)], check=True, capture_output=True).stdout
    assert unpacked == pattern(size) + b"\nend 42 here\n"


@pytest.mark.parametrize("members", [1, 3], ids=["one-member", "concatenated"])
def test_gzread_reads_files_made_by_gzip(target, programs, tmp_path, members):
    if shutil.which("gzip") is None:
        pytest.skip("gzip is needed")
    path = tmp_path / "in.gz"
    data = b""
    with open(path, "wb") as f:
        for i in range(members):
            part = b"".join(b"%d line of member %d\n" % (n, i) for n in range(30000))
            data += part
            f.write(subprocess.run(["gzip", "-c", "-6"], input=part, check=True,
                                   capture_output=True).stdout)
    v = run_ok(target, programs("zlib"), "gzread", path)
    assert (v["gzread_last"], v["gzclose"]) == ("0", "0")
    assert (v["length"], v["crc"]) == (str(len(data)), str(zlib.crc32(data)))


def test_gzopen_of_a_missing_file(target, programs):
    done = target.run(programs("zlib"), "gzmissing")
    assert key_values(done.stdout) == {"null": "1", "errno": "2"}

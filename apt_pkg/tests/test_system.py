"""Start-up, architectures, message translation, clear-signed files and
file-name arguments."""

import os

import pytest

import apt_pkg

SIGNED = b"""\
-----BEGIN PGP SIGNED MESSAGE-----
Hash: SHA256

Origin: Private
Suite: testing
-----BEGIN PGP SIGNATURE-----

iQEzBAEBCAAdFiEEexample
=abcd
-----END PGP SIGNATURE-----
"""


def read_fd(fd):
    try:
        chunks = []
        while chunk := os.read(fd, 65536):
            chunks.append(chunk)
        return b"".join(chunks)
    finally:
        os.close(fd)


def test_init_loads_the_world_configuration(child, apt_world):
    res = child("""
        import apt_pkg
        apt_pkg.init()
        result = [apt_pkg.get_architectures()]
    """)
    assert res.result == [["amd64", "i386"]]


def test_init_config_then_init_system(child, tmp_path, apt_world):
    conf = tmp_path / "apt.conf"
    conf.write_text(apt_world.config_text().replace('"amd64";', '"arm64";', 1)
                    .replace('{ "amd64"; "i386"; }', '{ "arm64"; "armhf"; }'))
    res = child(f"""
        import os
        import apt_pkg
        os.environ["APT_CONFIG"] = {str(conf)!r}
        assert apt_pkg.init_config() is None
        try:
            apt_pkg.version_compare("1", "2")
        except ValueError:
            pass
        assert apt_pkg.init_system() is None
        result = [apt_pkg.get_architectures(), apt_pkg.version_compare("1", "2") < 0]
    """)
    assert res.result == [["arm64", "armhf"], True]


def test_unsupported_packaging_system_raises(init_error, tmp_path, apt_world):
    conf = tmp_path / "apt.conf"
    conf.write_text(apt_world.config_text('APT::System "no-such-system";'))
    message = init_error(conf)
    assert message.startswith("E:") and "no-such-system" in message


def test_get_architectures_native_first(apt_system):
    archs = apt_system.get_architectures()
    assert archs == ["amd64", "i386"]
    with pytest.raises(TypeError):
        apt_system.get_architectures(1)


@pytest.mark.parametrize("args", [("hello",), ("hello", "no-such-domain"), ("",)])
def test_gettext_without_catalogue_returns_the_message(args):
    assert apt_pkg.gettext(*args) == args[0]


@pytest.mark.parametrize("args", [(), (b"hello",), ("a", "b", "c"), ("a", None)])
def test_gettext_argument_errors(args):
    with pytest.raises(TypeError):
        apt_pkg.gettext(*args)


def test_clear_signed_file_yields_the_message(tmp_path):
    path = tmp_path / "InRelease"
    path.write_bytes(SIGNED)
    fd = apt_pkg.open_maybe_clear_signed_file(str(path))
    assert os.fstat(fd)  # the descriptor is the caller's and still open
    assert read_fd(fd) == b"Origin: Private\nSuite: testing"


def test_plain_file_is_read_whole(tmp_path):
    path = tmp_path / "Release"
    path.write_bytes(b"Origin: Private\n\nsecond stanza\n")
    assert read_fd(apt_pkg.open_maybe_clear_signed_file(path.__fspath__().encode())) == \
        path.read_bytes()


def test_file_names_as_str_and_bytes(tmp_path):
    # A name that is not UTF-8: passed through as bytes, and as str by the
    # file-system encoding's surrogate escapes.
    raw = os.fsencode(str(tmp_path)) + b"/caf\xe9"
    with open(raw, "wb") as f:
        f.write(b"Origin: Private\n")
    for name in (raw, os.fsdecode(raw)):
        assert read_fd(apt_pkg.open_maybe_clear_signed_file(name)) == b"Origin: Private\n"


def test_missing_file_raises_the_library_error(tmp_path):
    with pytest.raises(apt_pkg.Error, match=r"^E:.*missing.*No such file or directory"):
        apt_pkg.open_maybe_clear_signed_file(str(tmp_path / "missing"))


@pytest.mark.parametrize("name", ["Release\0.gpg", b"Release\0.gpg"], ids=["str", "bytes"])
def test_nul_in_file_name_is_refused(tmp_path, name):
    # Cut at the NUL, the name would open the other file.
    (tmp_path / "Release").write_bytes(b"Origin: Private\n")
    full = os.path.join(os.fsencode(tmp_path) if isinstance(name, bytes) else str(tmp_path),
                        name)
    with pytest.raises(ValueError):
        apt_pkg.open_maybe_clear_signed_file(full)


@pytest.mark.parametrize("name", [1, None, 1.5, ["x"], bytearray(b"x")])
def test_file_name_of_another_type_is_a_type_error(name):
    with pytest.raises(TypeError):
        apt_pkg.open_maybe_clear_signed_file(name)

"""The signed repository that the fetch tests (and the later source-list
and package-manager tests) serve over loopback HTTP, read as APT reads it:
the signed suite verifies against the key made for the run, the unsigned
one is refused."""

import subprocess

from testsupport.aptworld import AptWorld, tool_env


def test_signed_suite_verifies_and_unsigned_is_refused(fetch_repo, http_repo, tmp_path):
    world = AptWorld(tmp_path / "world", architectures=("amd64",))
    world.trust(fetch_repo.keyring)
    world.add_source("signed", f"deb {http_repo.url}/ signed main")
    world.update()
    policy = world.tool("apt-cache", "policy", "world")
    assert "Candidate: 2.0-1" in policy and http_repo.url in policy

    world.add_source("unsigned", f"deb {http_repo.url}/ unsigned main")
    env = tool_env(**world.env, LC_ALL="C.UTF-8")
    done = subprocess.run(["apt-get", "update"], env=env, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    assert done.returncode != 0
    assert "unsigned Release" in done.stderr and "is not signed" in done.stderr


def test_debs_and_file_uris(fetch_repo, tmp_path):
    world = AptWorld(tmp_path / "world", architectures=("amd64",))
    world.trust(fetch_repo.keyring)
    world.add_source("signed", f"deb {fetch_repo.uri('file')} signed main")
    world.update()
    show = world.tool("apt-cache", "show", "hello")
    filename = next(l.split(": ", 1)[1] for l in show.splitlines()
                    if l.startswith("Filename: "))
    listing = subprocess.run(["dpkg-deb", "--contents", str(fetch_repo.root / filename)],
                             capture_output=True, text=True, check=True,
                             env=tool_env()).stdout
    assert "./usr/share/doc/hello/README" in listing

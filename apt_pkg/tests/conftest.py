"""Fixtures of the apt_pkg suite: the private package world, the library
initialised against it in this process, its package cache, and child
interpreters.

The world holds, for amd64 with i386 as foreign architecture: installed
packages (one essential, one broken, one with only its configuration files
left), upgrades and new packages in a "stable" repository, a multi-arch
library in both architectures, virtual packages provided by others, and an
"experimental" repository whose release says NotAutomatic.

For the fetcher: a repository with .deb files, a "signed" suite (InRelease
signed with a key made for the run) and an "unsigned" one, and a few blobs
of known content, served over loopback HTTP (`http_repo`).

For the source lists and records: a repository with binary and source
indexes in a signed "stable" suite and an unsigned "next" one
(`source_repo`, served as `source_http`), and a fresh world per test
whose one-line and deb822 source files point at it (`source_world`),
fetched or not.

For Cdrom: directories laid out as installation media, with and without
a .disk/info label (`media`), and a fresh world whose CD-ROM mount point
is one of them, never mounted (`cdrom_world`).

For real installs: a repository whose packages carry files and maintainer
scripts (`install_repo`, served as `install_http`: a signed "stable" suite,
an unsigned "loose" one and a signed "gone" one whose archive is missing), and a fresh world per test with its own root
and dpkg admin directory, fetched from it (`install_world`)."""

import functools
import os

import pytest

from testsupport.aptrepo import Deb, HttpServer, Keyring, Repository, SourcePackage
from testsupport.aptworld import AptWorld, InstallWorld
from testsupport.child import run_python
from testsupport.paths import BUILD_DIR


def stanzas(*records):
    """Control-file text of records given as dicts of fields."""
    return "".join("".join(f"{k}: {v}\n" for k, v in r.items()) + "\n" for r in records)


def record(name, version, arch="amd64", **fields):
    r = {"Package": name, "Version": version, "Architecture": arch,
         "Maintainer": "Test Maintainer <test@example.invalid>",
         "Installed-Size": fields.pop("installed_size", "10"),
         "Priority": fields.pop("priority", "optional"),
         "Section": fields.pop("section", "misc")}
    r.update({k.replace("_", "-").title().replace("Md5", "MD5"): v for k, v in fields.items()})
    if "Description" not in r and not fields.get("no_description"):
        r["Description"] = f"{name} of the test world\n long text of {name}"
    r.pop("No-Description", None)
    return r


def pool(name, version, arch, size):
    return {"filename": f"pool/{name}_{version}_{arch}.deb", "size": str(size)}


INSTALLED = "install ok installed"

STATUS = stanzas(
    record("base-files", "12.4", status=INSTALLED, essential="yes", important="yes",
           priority="required",
           section="admin", installed_size="300"),
    record("libfoo1", "1.0-1", status=INSTALLED, multi_arch="same", section="libs",
           depends="base-files", source="foo"),
    record("app", "2.0", status=INSTALLED, section="utils", installed_size="200",
           pre_depends="base-files (>= 12)",
           depends="libfoo1 (>= 1.0), mail-transport-agent | mta-basic",
           recommends="helper", conflicts="oldapp (<< 1.0)", breaks="app-plugin (<< 2.0)",
           provides="app-virtual (= 2.0), editor"),
    record("broken", "0.5", status=INSTALLED, depends="missing-lib (>= 3)",
           no_description=True),
    record("leftover", "0.1", status="deinstall ok config-files"),
)

LIBFOO_NEW = dict(multi_arch="same", section="libs", depends="base-files", source="foo")

STABLE_AMD64 = stanzas(
    record("libfoo1", "1.1-1", **LIBFOO_NEW, **pool("libfoo1", "1.1-1", "amd64", 1100)),
    record("app", "2.1", section="utils", installed_size="210",
           pre_depends="base-files (>= 12)",
           depends="libfoo1 (>= 1.1), mail-transport-agent | mta-basic",
           recommends="helper", conflicts="oldapp (<< 1.0)", breaks="app-plugin (<< 2.0)",
           provides="app-virtual (= 2.1), editor", **pool("app", "2.1", "amd64", 2100)),
    record("helper", "1.0", "all", multi_arch="foreign", **pool("helper", "1.0", "all", 500)),
    record("mta-basic", "1.0", provides="mail-transport-agent", section="mail",
           **pool("mta-basic", "1.0", "amd64", 700)),
    record("oldapp", "0.9", priority="extra", **pool("oldapp", "0.9", "amd64", 90)),
    record("app-plugin", "1.5", depends="app (>= 2.0)", suggests="extra-data",
           **pool("app-plugin", "1.5", "amd64", 150)),
    record("tool", "3.0", multi_arch="allowed", depends="app (>> 1.0)", enhances="app",
           replaces="oldapp", **pool("tool", "3.0", "amd64", 3000)),
)

STABLE_I386 = stanzas(
    record("libfoo1", "1.1-1", "i386", **LIBFOO_NEW, **pool("libfoo1", "1.1-1", "i386", 1101)),
    record("tool", "3.0", "i386", multi_arch="allowed", depends="app (>> 1.0)",
           enhances="app", replaces="oldapp", **pool("tool", "3.0", "i386", 3001)),
)

EXPERIMENTAL_AMD64 = stanzas(
    record("app", "3.0~beta1", section="utils", installed_size="300",
           depends="libfoo1 (>= 1.1)", **pool("app", "3.0~beta1", "amd64", 3100)),
    # The same record as in stable: one version, read from two files.
    record("libfoo1", "1.1-1", **LIBFOO_NEW, **pool("libfoo1", "1.1-1", "amd64", 1100)),
)


@pytest.fixture(scope="session")
def apt_world(tmp_path_factory):
    world = AptWorld(tmp_path_factory.mktemp("aptworld"), status=STATUS)
    world.add_repository("stable", "stable", {"amd64": STABLE_AMD64, "i386": STABLE_I386},
                         release={"Origin": "QuillonTest", "Label": "Stable Test",
                                  "Codename": "alpha", "Version": "1.0"})
    world.add_repository("experimental", "experimental", {"amd64": EXPERIMENTAL_AMD64},
                         release={"Origin": "QuillonTest", "Label": "Experimental Test",
                                  "Codename": "beta", "NotAutomatic": "yes"})
    world.update()
    return world


@pytest.fixture(scope="session")
def apt_system(apt_world):
    """apt_pkg, initialised once per test process against the world."""
    import apt_pkg

    apt_world.activate()
    apt_pkg.init()
    return apt_pkg


@pytest.fixture(scope="session")
def cache(apt_system):
    """The world's package cache, opened once per test process."""
    return apt_system.Cache(None)


@pytest.fixture
def child(apt_world):
    """run_python with APT_CONFIG pointing at the world."""
    return functools.partial(run_python, env=apt_world.env)


@pytest.fixture
def init_error():
    """The apt_pkg.Error text that init (or another start-up call) raises in
    a child whose APT_CONFIG is the given file, or None if it succeeds."""
    def run(config, call="init"):
        return run_python(f"""
            import apt_pkg
            try:
                apt_pkg.{call}()
            except apt_pkg.Error as e:
                result = str(e)
        """, env={"APT_CONFIG": str(config)}).result
    return run


# Blobs of the fetch repository: name -> content.  "slow.bin" is large
# enough to span several pulses under a download limit.
BLOBS = {
    "small.txt": b"small file of the fetch tests\n" * 40,
    "medium.bin": bytes(range(256)) * 256,
    "slow.bin": os.urandom(96 * 1024),
}


@pytest.fixture(scope="session")
def fetch_repo(tmp_path_factory):
    """The fetch repository (testsupport.aptrepo.Repository), its blobs
    under blobs/ and its signing keyring as .keyring."""
    base = tmp_path_factory.mktemp("fetchrepo")
    keyring = Keyring(base / "gnupg")
    repo = Repository(base / "repo")
    repo.keyring = keyring
    repo.add_suite("signed", [
        Deb("hello", "1.0", files={"/usr/share/doc/hello/README": b"hello\n"}),
        Deb("world", "2.0-1", "amd64", fields={"Depends": "hello (>= 1.0)"},
            files={"/usr/share/world/data": os.urandom(2048)}),
    ], keyring=keyring)
    repo.add_suite("unsigned", [Deb("plain", "0.1")])
    for name, data in BLOBS.items():
        repo.add_file(f"blobs/{name}", data)
    yield repo
    keyring.close()


@pytest.fixture(scope="session")
def blobs():
    """The blobs of the fetch repository (under blobs/): name -> content."""
    return BLOBS


@pytest.fixture(scope="session")
def http_repo(fetch_repo):
    """The fetch repository served on 127.0.0.1; yields the server (url)."""
    with HttpServer(fetch_repo.root) as server:
        yield server


@pytest.fixture(scope="session")
def fetch_record():
    """The C++ program that runs a queue with a recording status object."""
    path = BUILD_DIR / "apt_pkg" / "fetch_record"
    assert os.access(path, os.X_OK), f"{path} is not built"
    return path


@pytest.fixture(scope="session")
def source_repo(tmp_path_factory):
    """A repository with binary and source indexes: "stable" (signed with
    .keyring) holds alpha 1.0 and beta 2.0, "next" (unsigned) alpha 1.1
    and gamma 0.1, each with the source packages they come from."""
    base = tmp_path_factory.mktemp("sourcerepo")
    keyring = Keyring(base / "gnupg")
    repo = Repository(base / "repo")
    repo.keyring = keyring
    repo.add_suite("stable", [
        Deb("alpha", "1.0", "amd64", fields={"Source": "alpha-src",
                                              "Homepage": "https://example.invalid/alpha"}),
        Deb("beta", "2.0"),
    ], keyring=keyring, sources=[
        SourcePackage("alpha-src", "1.0", ("alpha", "alpha-doc"), {
            "Build-Depends": "debhelper (>= 12), libfoo-dev | libbar-dev (<< 2) [amd64]",
            "Build-Depends-Indep": "python3:any",
            "Build-Conflicts": "badtool"}),
        SourcePackage("beta", "2.0"),
    ])
    repo.add_suite("next", [Deb("alpha", "1.1", "amd64", fields={"Source": "alpha-src"}),
                            Deb("gamma", "0.1")],
                   sources=[SourcePackage("alpha-src", "1.1", ("alpha",))])
    yield repo
    keyring.close()


@pytest.fixture(scope="session")
def source_http(source_repo):
    """source_repo served on 127.0.0.1."""
    with HttpServer(source_repo.root) as server:
        yield server


class SourceWorld(AptWorld):
    """A world whose sources.list names the signed "stable" suite in the
    one-line form with options, and whose sources.list.d/next.sources names
    the "next" suite in the deb822 form."""

    def __init__(self, root, repo, url):
        super().__init__(root, architectures=("amd64", "i386"))
        self.url = url
        self.key = repo.keyring.export(self.root / "stable-key.gpg")
        opts = f"[arch=amd64 signed-by={self.key}]"
        (self.etc / "sources.list").write_text(
            f"deb {opts} {url}/ stable main\n"
            f"deb-src {opts} {url}/ stable main\n")
        (self.etc / "sources.list.d" / "next.sources").write_text(
            f"Types: deb deb-src\nURIs: {url}/\nSuites: next\nComponents: main\n"
            "Trusted: yes\n")


@pytest.fixture
def make_source_world(tmp_path, source_repo, source_http):
    """make_source_world(name): a fresh SourceWorld under tmp_path/name,
    not fetched yet."""
    return lambda name: SourceWorld(tmp_path / name, source_repo, source_http.url)


@pytest.fixture
def source_world(make_source_world):
    """A fresh SourceWorld, not fetched yet."""
    return make_source_world("world")


@pytest.fixture
def source_child(source_world):
    """run_python with APT_CONFIG pointing at source_world."""
    return functools.partial(run_python, env=source_world.env)


@pytest.fixture(scope="session")
def media(tmp_path_factory):
    """Installation media: {"labelled": dir, "unlabelled": dir}, each a
    dists/ tree with one package and a .disk/ directory; the labelled one
    says who it is in .disk/info."""
    base = tmp_path_factory.mktemp("media")
    made = {}
    for kind in ("labelled", "unlabelled"):
        disc = Repository(base / kind)
        disc.add_suite("stable", [Deb("discpkg", "1.0")])
        # The library takes a directory with .disk/ for a mounted medium.
        (disc.root / ".disk").mkdir()
        if kind == "labelled":
            (disc.root / ".disk" / "info").write_text("Quillon Test Disc 1.0 (20270102)\n")
        made[kind] = disc.root
    return made


@pytest.fixture
def cdrom_world(tmp_path, media):
    """cdrom_world(kind): a fresh world whose CD-ROM drive holds
    media[kind]; the library neither mounts nor looks for drives."""
    def make(kind="labelled", mount=False):
        world = AptWorld(tmp_path / f"world-{kind}", architectures=("amd64",))
        world.media = media[kind]
        world.write_config(f'Acquire::cdrom::mount "{media[kind]}/";\n'
                           f'APT::CDROM::NoMount "{"false" if mount else "true"}";\n'
                           'Acquire::cdrom::AutoDetect "false";\n')
        return world
    return make


def _script(step):
    """A maintainer script that records its step and arguments under
    $DPKG_ROOT, which dpkg sets to the world's root."""
    return ('#!/bin/sh\nset -e\nmkdir -p "$DPKG_ROOT/var/log/steps"\n'
            f'echo "$DPKG_MAINTSCRIPT_PACKAGE {step} $*" >> "$DPKG_ROOT/var/log/steps/log"\n')


def _recorded(name, version, **fields):
    return Deb(name, version, fields=fields,
               files={f"/usr/share/{name}/data": f"{name} {version}\n".encode()},
               scripts={step: _script(step) for step in ("postinst", "prerm", "postrm")})


INSTALL_DEBS = [
    _recorded("tool", "1.0", Depends="libone (>= 1.0), libtwo"),
    _recorded("libone", "1.0"),
    _recorded("libtwo", "2.0"),
    # A chain with a pre-dependency, for the order of the package manager.
    _recorded("top", "1.0", Depends="mid"),
    _recorded("mid", "1.0", **{"Pre-Depends": "bottom"}),
    _recorded("bottom", "1.0"),
    Deb("failing", "1.0", files={"/usr/share/failing/data": b"failing\n"},
        scripts={"postinst": "#!/bin/sh\necho failing on purpose >&2\nexit 1\n"}),
]


@pytest.fixture(scope="session")
def install_repo(tmp_path_factory):
    """The install repository (testsupport.aptrepo.Repository), with its
    signing keyring as .keyring."""
    base = tmp_path_factory.mktemp("installrepo")
    keyring = Keyring(base / "gnupg")
    repo = Repository(base / "repo")
    repo.keyring = keyring
    repo.add_suite("stable", INSTALL_DEBS, keyring=keyring)
    repo.add_suite("loose", [Deb("unsigned-pkg", "1.0",
                                 files={"/usr/share/unsigned-pkg/data": b"x\n"})])
    # A suite whose index names an archive the server no longer has.
    repo.add_suite("gone", [Deb("vanished", "1.0")], keyring=keyring)
    (repo.root / "pool/main" / Deb("vanished", "1.0").filename).unlink()
    yield repo
    keyring.close()


@pytest.fixture(scope="session")
def install_http(install_repo):
    with HttpServer(install_repo.root) as server:
        yield server


@pytest.fixture
def make_install_world(tmp_path, install_repo, install_http):
    """make_install_world(name, suite="stable", extra=""): a fresh
    InstallWorld under tmp_path/name whose one source is the suite, fetched;
    the unsigned "loose" suite is left for the test to fetch with the
    settings it needs."""
    def make(name, suite="stable", extra=""):
        world = InstallWorld(tmp_path / name)
        world.write_config(extra)
        world.add_source("install", f"deb {install_http.url}/ {suite} main")
        world.trust(install_repo.keyring)
        if suite != "loose":
            world.update()
        return world
    return make


@pytest.fixture
def install_world(make_install_world):
    """A fresh InstallWorld fetched from the signed install suite."""
    return make_install_world("world")

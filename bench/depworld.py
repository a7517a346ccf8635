"""A large synthetic package world for the dependency-cache benchmark:
a dpkg status file with older installed versions and a local repository
with newer ones, index files only (the cache needs no .deb).

The graph is built like a distribution's: packages are numbered so that
each depends only on lower numbers (base libraries first), and carries
versioned Depends with alternatives, Pre-Depends, Conflicts and Breaks,
Provides (plain and versioned) with virtual packages whose providers
conflict with each other, Multi-Arch: same libraries in a second
architecture and Architecture: all packages. The installed part is closed
under its dependencies and free of conflicts, so that the status alone is
consistent; newer versions in the repository require newer versions of
their dependencies, gain dependencies on packages not installed yet,
break older versions of their reverse dependencies and obsolete a few
packages that exist only in the status file.

The world is the same for a given size and seed.

    /usr/bin/python3 bench/depworld.py DIRECTORY [SIZE]

writes a world into DIRECTORY and prints its APT_CONFIG, for looking at
it with apt-get and apt-cache.
"""

import os
import random
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from testsupport.aptworld import AptWorld  # noqa: E402

ARCH = "amd64"
FOREIGN_ARCH = "i386"
SUITE = "synthetic"
DEFAULT_SIZE = 12_000
DEFAULT_SEED = 5


@dataclass
class Package:
    name: str
    kind: str                       # "lib", "data", "tool", "provider" or "obsolete"
    old: str | None = None          # installed version, None if not installed
    new: str | None = None          # repository version, None if not in the repository
    auto: bool = False              # installed only as a dependency
    # One entry per dependency: a list of alternatives, each a (target,
    # versioned?) pair; the target is a Package or a Virtual.
    depends: list = field(default_factory=list)
    pre_depends: list = field(default_factory=list)
    extra_new_depends: list = field(default_factory=list)   # only in the new version
    conflicts: list = field(default_factory=list)           # Package objects
    breaks_new: list = field(default_factory=list)          # Package objects, "<< new"
    provides: list = field(default_factory=list)            # (name, version or None)
    virtual: str | None = None      # the virtual package a provider provides


@dataclass
class Virtual:
    """A relation on a virtual package, as written, and the package whose
    Provides satisfies it in the installed part."""
    text: str
    provider: Package


@dataclass
class World:
    apt: AptWorld
    packages: list
    installed: int
    upgradable: int
    not_installed: int


def _pick(rng, pool):
    """One of pool (the packages made so far of one kind, so all numbered
    lower), biased to low numbers as base packages have more users."""
    if not pool:
        return None
    return pool[int(len(pool) * rng.random() ** 2)]


def generate(size=DEFAULT_SIZE, seed=DEFAULT_SEED):
    """The package graph (a list of Package) of a world of about size
    packages per architecture."""
    rng = random.Random(seed)
    packages, libs, datas, tools = [], [], [], []
    virtuals = []          # (virtual name, providers)

    for i in range(size):
        r = rng.random()
        if r < 0.25:
            pkg = Package(f"libq{i:05d}", "lib")
            for _ in range(rng.randint(0, 4)):
                _add_depend(rng, pkg, [libs])
            if i % 10 == 0:
                pkg.provides.append((f"libq{i:05d}-abi", str(2 + i % 3)))
            libs.append(pkg)
        elif r < 0.35:
            pkg = Package(f"data{i:05d}", "data")
            if rng.random() < 0.5:
                _add_depend(rng, pkg, [datas])
            datas.append(pkg)
        elif r < 0.40 and len(virtuals) < size // 60:
            # A virtual package with four providers, which conflict with
            # (and replace) each other through the virtual name.
            virtual = f"virt{len(virtuals):04d}"
            providers = []
            for m in range(4):
                prov = Package(f"{virtual}-impl{m}", "provider", virtual=virtual)
                prov.provides.append((virtual, None))
                for _ in range(rng.randint(1, 3)):
                    _add_depend(rng, prov, [libs])
                providers.append(prov)
                packages.append(prov)
            virtuals.append((virtual, providers))
            continue
        else:
            pkg = Package(f"tool{i:05d}", "tool")
            for _ in range(rng.randint(1, 7)):
                _add_depend(rng, pkg, [libs, libs, datas, tools])
            if virtuals and rng.random() < 0.12:
                virtual, providers = virtuals[int(len(virtuals) * rng.random())]
                pkg.depends.append([(Virtual(virtual, providers[0]), False),
                                    (providers[0], True)])
            abi = [lib for lib in libs[-200:] if lib.provides]
            if abi and rng.random() < 0.05:
                lib = rng.choice(abi)
                name, version = lib.provides[0]
                pkg.depends.append([(Virtual(f"{name} (>= {version})", lib), False)])
            if libs and rng.random() < 0.05:
                pkg.pre_depends.append([(libs[rng.randrange(min(len(libs), 50))], True)])
            tools.append(pkg)
        packages.append(pkg)

    _install(rng, packages)
    _version(rng, packages)
    _conflict(rng, tools)
    obsolete = [Package(f"oldtool{k:03d}", "obsolete", old="0.9-1", auto=False)
                for k in range(max(1, size // 120))]
    upgraded = [p for p in packages if p.old and p.new != p.old and p.kind != "provider"]
    for pkg in obsolete:
        rng.choice(upgraded).breaks_new.append(pkg)
    return packages + obsolete


def _add_depend(rng, pkg, pools):
    pool = rng.choice(pools)
    target = _pick(rng, pool)
    if target is None:
        return
    group = [(target, rng.random() < 0.5)]
    if rng.random() < 0.15:
        other = _pick(rng, rng.choice(pools))
        if other is not None and other is not target:
            group.append((other, rng.random() < 0.5))
    pkg.depends.append(group)


def _first_target(group):
    """The package that satisfies an or-group in the installed part: that
    of the first alternative."""
    target = group[0][0]
    return target.provider if isinstance(target, Virtual) else target


def _install(rng, packages):
    """Choose the installed part: about a third of the packages (no
    providers), closed under the first alternative of every
    (pre-)dependency. Those reached only through the closure are installed
    automatically."""
    for pkg in packages:
        if pkg.kind != "provider" and rng.random() < 0.3:
            pkg.old = "picked"
    # Dependencies point to lower numbers, so one walk from the top closes it.
    for pkg in reversed(packages):
        if pkg.old is None:
            continue
        for group in pkg.depends + pkg.pre_depends:
            target = _first_target(group)
            if target is not None and target.old is None:
                target.old = "picked"
                target.auto = True


def _version(rng, packages):
    """Installed and repository versions: about two thirds of the installed
    packages have a newer version; newer versions gain a dependency on a
    package not installed now and break older versions of some of their
    reverse dependencies."""
    not_installed = [p for p in packages if p.old is None and p.kind in ("lib", "data")]
    for n, pkg in enumerate(packages):
        major = 1 + n % 4
        minor = rng.randrange(10)
        base = f"{major}.{minor}"
        if n % 37 == 0:
            base = f"1:{base}"
        old = f"{base}-1"
        if pkg.old is not None:
            pkg.old = old
            pkg.new = f"{base}.1-1" if rng.random() < 0.66 else old
        else:
            pkg.new = f"{base}.1-1"
        if (pkg.kind == "tool" and pkg.old and pkg.new != pkg.old and not_installed
                and rng.random() < 0.2):
            pkg.extra_new_depends.append([(rng.choice(not_installed), True)])
    # A newer library breaks the installed version of one of its users
    # that also has a newer version.
    users = {}
    for pkg in packages:
        if pkg.kind == "tool" and pkg.old and pkg.new != pkg.old:
            for group in pkg.depends:
                for target, _ in group:
                    if isinstance(target, Package) and target.kind == "lib":
                        users.setdefault(id(target), []).append(pkg)
    for pkg in packages:
        if (pkg.kind == "lib" and pkg.old and pkg.new != pkg.old and id(pkg) in users
                and rng.random() < 0.1):
            pkg.breaks_new.append(rng.choice(users[id(pkg)]))


def _conflict(rng, tools):
    """Pairs of tools that cannot be installed together (as two builds of
    one program); never two installed ones."""
    for pkg in tools:
        if rng.random() < 0.04:
            for _ in range(5):
                other = rng.choice(tools)
                if other is not pkg and not (other.old and pkg.old):
                    pkg.conflicts.append(other)
                    break


def _relation(group, new):
    parts = []
    for target, versioned in group:
        if isinstance(target, Package):
            version = target.new if new else target.old
            if versioned and version:
                parts.append(f"{target.name} (>= {version})")
            else:
                parts.append(target.name)
        else:
            parts.append(target.text)
    return " | ".join(parts)


def _stanza(pkg, version, new, arch, installed):
    # A version the repository carries unchanged is the installed one, the
    # same relations included (else the cache would see two versions).
    new = new and pkg.new != pkg.old
    arch_field = "all" if pkg.kind == "data" else arch
    lines = [f"Package: {pkg.name}"]
    if installed:
        lines.append("Status: install ok installed")
    lines += ["Priority: optional", f"Section: {pkg.kind}",
              f"Installed-Size: {64 + len(pkg.name) * 7}",
              "Maintainer: Synthetic World <world@example.invalid>",
              f"Architecture: {arch_field}"]
    if pkg.kind == "lib":
        lines.append("Multi-Arch: same")
    elif pkg.kind == "data":
        lines.append("Multi-Arch: foreign")
    lines.append(f"Version: {version}")
    if pkg.provides:
        lines.append("Provides: " + ", ".join(f"{n} (= {v})" if v else n
                                               for n, v in pkg.provides))
    if pkg.pre_depends:
        lines.append("Pre-Depends: " + ", ".join(_relation(g, new) for g in pkg.pre_depends))
    depends = pkg.depends + (pkg.extra_new_depends if new else [])
    if depends:
        lines.append("Depends: " + ", ".join(_relation(g, new) for g in depends))
    conflicts = [p.name for p in pkg.conflicts]
    breaks = [f"{p.name} (<< {p.new})" if p.new else p.name
              for p in (pkg.breaks_new if new else [])]
    if pkg.virtual:
        conflicts.append(pkg.virtual)
        lines.append(f"Replaces: {pkg.virtual}")
    if conflicts:
        lines.append("Conflicts: " + ", ".join(conflicts))
    if breaks:
        lines.append("Breaks: " + ", ".join(breaks))
    if not installed:
        lines += [f"Filename: pool/main/{pkg.name[0]}/{pkg.name}_{version.split(':')[-1]}"
                  f"_{arch_field}.deb", f"Size: {1000 + len(pkg.name) * 31}"]
    lines.append(f"Description: synthetic {pkg.kind} {pkg.name}")
    return "\n".join(lines) + "\n"


def write(root, packages):
    """Write the world for packages into directory root: status file,
    automatic-install marks and a repository fetched into the lists.
    Returns the World."""
    status, extended, repo = [], [], {ARCH: [], FOREIGN_ARCH: []}
    for pkg in packages:
        if pkg.old:
            status.append(_stanza(pkg, pkg.old, False, ARCH, True))
            if pkg.auto:
                extended.append(f"Package: {pkg.name}\nArchitecture: {ARCH}\n"
                                "Auto-Installed: 1\n")
        if pkg.new:
            repo[ARCH].append(_stanza(pkg, pkg.new, True, ARCH, False))
            if pkg.kind in ("lib", "data"):
                repo[FOREIGN_ARCH].append(_stanza(pkg, pkg.new, True, FOREIGN_ARCH, False))
    world = AptWorld(root, architecture=ARCH, architectures=(ARCH, FOREIGN_ARCH),
                     status="\n".join(status))
    (world.root / "var/lib/apt/extended_states").write_text("\n".join(extended))
    world.add_repository("synthetic", SUITE, {a: "\n".join(s) for a, s in repo.items()})
    world.update()
    installed = [p for p in packages if p.old]
    return World(world, packages, installed=len(installed),
                 upgradable=sum(1 for p in installed if p.new and p.new != p.old),
                 not_installed=sum(1 for p in packages if not p.old))


def build(root, size=DEFAULT_SIZE, seed=DEFAULT_SEED):
    return write(root, generate(size, seed))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.split("\n\n")[-1])
    w = build(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else DEFAULT_SIZE)
    print(f"{len(w.packages)} packages, {w.installed} installed, {w.upgradable} upgradable, "
          f"{w.not_installed} not installed", file=sys.stderr)
    print(f"APT_CONFIG={w.apt.config}")

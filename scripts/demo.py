"""A short tour of the built modules on this machine."""

import os
import subprocess
import sys
import tempfile

import apt_pkg


def section(title: str) -> None:
    print(f"\n== {title}")


def main() -> int:
    print(f"apt_pkg {apt_pkg.VERSION} (library ABI {apt_pkg.LIB_VERSION}) from {apt_pkg.__file__}")
    apt_pkg.init()

    section("architectures of this machine")
    print(", ".join(apt_pkg.get_architectures()))

    section("version comparisons")
    for a, b in [("1.0~rc1", "1.0"), ("1:0.9", "2.0"), ("2.30-1", "2.4-1"),
                 ("1.0-1", "1.0-1+b1"), ("0:1.0", "1.0")]:
        c = apt_pkg.version_compare(a, b)
        rel = "<" if c < 0 else ">" if c > 0 else "="
        print(f"  {a:10} {rel} {b}")
    print("  check_dep('2.36-9', '>=', '2.34'):", apt_pkg.check_dep("2.36-9", ">=", "2.34"))
    print("  upstream_version('1:2.6.1-3~bpo1'):", apt_pkg.upstream_version("1:2.6.1-3~bpo1"))

    section("a parsed dependency line")
    line = "libc6 (>= 2.34), python3:any (>= 3.9~) | python3-minimal, debconf (>= 0.5) | debconf-2.0"
    print(f"  {line}")
    for group in apt_pkg.parse_depends(line):
        print("   ", " | ".join(f"{n} {o} {v}".strip() for n, v, o in group))

    section("a file checksum")
    with tempfile.NamedTemporaryFile() as f:
        f.write(b"checksums are taken from the descriptor's offset to the end\n")
        f.flush()
        f.seek(0)
        print(f"  sha256 {apt_pkg.sha256sum(f)}")
        with open(f.name, "rb") as again:
            again.seek(11)
            print(f"  md5 from byte 11 on {apt_pkg.md5sum(again)}")

    section("the package cache of this machine")
    cache = apt_pkg.Cache(None)
    depcache = apt_pkg.DepCache(cache)
    installed = [(p, v) for p in cache.packages if (v := p.current_ver) is not None]
    upgradable = [(p, v, cand) for p, v in installed
                  if depcache.is_upgradable(p) and (cand := depcache.get_candidate_ver(p))]
    print(f"  {len(cache)} packages known, {len(installed)} installed, "
          f"{len(upgradable)} upgradable")
    for pkg, ver in sorted(installed, key=lambda pv: pv[0].name)[:2]:
        print(f"  installed  {pkg.get_fullname(True)} {ver.ver_str}")
    for pkg, ver, candidate in sorted(upgradable, key=lambda pvc: pvc[0].name)[:2]:
        print(f"  upgradable {pkg.get_fullname(True)} {ver.ver_str} -> {candidate.ver_str}")

    # Each other subsystem shows itself with its own demo.py, run in a
    # child of the same interpreter and import path.
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    status = 0
    for subsystem in ("apt_pkg", "apt_inst", "dbus", "interface", "textui", "pam",
                      "systemd", "netif", "tinsel"):
        script = os.path.join(repo, subsystem, "demo.py")
        if os.path.exists(script):
            sys.stdout.flush()
            status |= subprocess.run([sys.executable, script]).returncode
    return status


if __name__ == "__main__":
    sys.exit(main())

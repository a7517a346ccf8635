"""portolan against python3-psutil, python3-ifaddr and python3-pyroute2:
listing every interface and its addresses, in a network namespace of our
own that holds 250 to 2,000 veth pairs, each end with an IPv4 address.

The namespace is made with ip and removed afterwards; the timing runs in a
child interpreter that enters it, so that every contender sees only its
interfaces. No traffic is sent.

portolan answers per interface: listing everything is interfaces() and
then ifaddresses(name) for each name. Each ifaddresses asks the kernel
about its one interface only, so the whole listing should grow in
proportion to the interface count; the table shows the cost per
interface at every size to make that visible.
"""

import ctypes
import json
import os
import subprocess
import sys
import uuid

import benchlib

SIZES = [250, 500, 1000, 2000]   # veth pairs; twice as many interfaces
REPEATS = 5
CLONE_NEWNET = 0x40000000


def ip(*args, stdin=None):
    done = subprocess.run(["ip", *args], input=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"ip {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def grow(netns, start, stop):
    """Add veth pairs start..stop-1, each end with a 10.x address."""
    lines = []
    for i in range(start, stop):
        lines.append(f"link add pa{i} type veth peer name pb{i}")
        for end, host in (("pa", 1), ("pb", 2)):
            lines.append(f"addr add 10.{i // 250}.{i % 250}.{host}/30 brd + dev {end}{i}")
    ip("-n", netns, "-batch", "-", stdin="\n".join(lines) + "\n")


def child(build_dir, netns_path):
    """Time every contender inside the namespace; print JSON."""
    fd = os.open(netns_path, os.O_RDONLY)
    if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
        sys.exit(f"setns: {os.strerror(ctypes.get_errno())}")
    os.close(fd)
    portolan = benchlib.import_built(build_dir, "portolan")
    import ifaddr
    import psutil
    from pyroute2 import IPRoute

    names = portolan.interfaces()
    out = {"interfaces": len(names)}

    def everything():
        return {n: portolan.ifaddresses(n) for n in portolan.interfaces()}

    def pyroute2_addr():
        with IPRoute() as ipr:
            return ipr.get_addr()

    def pyroute2_defaults():
        with IPRoute() as ipr:
            return ipr.get_default_routes()

    out["interfaces_ns"] = benchlib.best_ns(portolan.interfaces, REPEATS)
    out["ifaddresses_ns"] = benchlib.best_ns(
        lambda: [portolan.ifaddresses(n) for n in names], REPEATS) / len(names)
    (out["ours_ns"], out["psutil_ns"], out["ifaddr_ns"],
     out["pyroute2_ns"]) = benchlib.best_ns_interleaved(
        [everything, psutil.net_if_addrs, ifaddr.get_adapters, pyroute2_addr], REPEATS)
    out["gateways_ns"], out["pyroute2_gw_ns"] = benchlib.best_ns_interleaved(
        [portolan.gateways, pyroute2_defaults], REPEATS)
    # The same interfaces from everyone, and the same IPv4 and link-layer
    # addresses from psutil and us.
    ours = everything()
    by_psutil = psutil.net_if_addrs()
    out["same"] = (names == list(ours)
                   and set(names) == set(by_psutil) == {a.nice_name for a in ifaddr.get_adapters()}
                   and all(sorted(e["addr"] for f in (2, 17) for e in ours[n].get(f, []))
                           == sorted(a.address for a in by_psutil[n]
                                     if a.family in (2, psutil.AF_LINK))
                           for n in names))
    json.dump(out, sys.stdout)


def ms(ns):
    return f"{ns / 1e6:.1f}"


def run(ctx):
    ctx.heading("netif: all interfaces and their addresses")
    netns = f"portolan-bench-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    ip("netns", "add", netns)
    rows, ratio_rows, gw_rows = [], [], []
    try:
        ip("-n", netns, "link", "set", "lo", "up")
        done = 0
        for size in SIZES:
            grow(netns, done, size)
            done = size
            r = json.loads(benchlib.run_program([
                benchlib.PYTHON, "-B", os.path.abspath(__file__), "--child", ctx.build_dir,
                f"/run/netns/{netns}"]))
            ours = r["ours_ns"]
            rows.append([f"{size:,} pairs ({r['interfaces']:,} interfaces)",
                         ms(ours), f"{ours / r['interfaces'] / 1e3:.1f}",
                         ms(r["interfaces_ns"]), f"{r['ifaddresses_ns'] / 1e3:.1f}",
                         ms(r["psutil_ns"]), ms(r["ifaddr_ns"]), ms(r["pyroute2_ns"]),
                         "yes" if r["same"] else "NO"])
            ratio_rows.append([f"{size:,} pairs",
                               f"{r['psutil_ns'] / ours:.2f}x", f"{r['ifaddr_ns'] / ours:.2f}x",
                               f"{r['pyroute2_ns'] / ours:.2f}x"])
            gw_rows.append([f"{size:,} pairs", f"{r['gateways_ns'] / 1e3:.0f}",
                            f"{r['pyroute2_gw_ns'] / 1e3:.0f}",
                            f"{r['pyroute2_gw_ns'] / r['gateways_ns']:.1f}x"])
    finally:
        subprocess.run(["ip", "netns", "del", netns], capture_output=True)

    ctx.table(rows, ["size", "ours: interfaces() + every ifaddresses, ms", "per interface, us",
                     "interfaces(), ms", "one ifaddresses, us", "psutil, ms", "ifaddr, ms",
                     "pyroute2, ms", "same results"])
    ctx.note("psutil: net_if_addrs(); ifaddr: get_adapters(); pyroute2: IPRoute().get_addr() "
             f"(addresses only, no link layer); fastest of {REPEATS} interleaved runs")
    ctx.note("ratios (peer time / ours; above 1x ours is faster):")
    ctx.table(ratio_rows, ["", "psutil", "ifaddr", "pyroute2"])
    ctx.heading("netif: default gateways in the same namespace (a few routes)")
    ctx.table(gw_rows, ["size", "gateways(), us", "pyroute2 get_default_routes(), us",
                        "pyroute2 / ours"])


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

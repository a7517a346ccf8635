"""portolan against python3-psutil, python3-ifaddr and python3-pyroute2:
listing every interface and its addresses, and asking for one interface's
addresses, in network namespaces of our own.

The namespaces are made with ip and removed afterwards; every timing runs
in a child interpreter that enters one, so that every contender sees only
its interfaces. No traffic is sent.

What each contender does, once per measured call:
- ours, listing: interfaces(), then ifaddresses(name) for each name (the
  module answers per interface); one interface: ifaddresses(name).
- psutil: net_if_addrs(), which lists every interface (it has no call for
  one); for one interface its entry is taken from that.
- ifaddr: get_adapters(), likewise.
- pyroute2: IPRoute().get_addr() for the listing, get_addr(index=...) of the
  interface's index for one; the IPRoute socket is opened by the first call
  and kept open for the later ones (its users can keep one, as portolan
  keeps its own), and the link layer is not part of its answer.

Each contender runs alone in a fresh process: "first call" is the first
call in that process (for portolan it includes making its snapshot of the
links and addresses), "later calls" the fastest of the calls after it.
Every figure is the best of several such processes.

The listing should grow in proportion to the interface count; the table
shows ours per interface at every size to make that visible.
"""

import ctypes
import json
import os
import subprocess
import sys
import time
import uuid

import benchlib

SIZES = [250, 500, 1000, 2000]   # veth pairs; twice as many interfaces
PROCESSES = 5                    # fresh processes per contender and size
REPEATS = 5                      # later calls timed in each process
CLONE_NEWNET = 0x40000000
CONTENDERS = ["ours", "psutil", "ifaddr", "pyroute2"]
PEERS = CONTENDERS[1:]


def ip(*args, stdin=None):
    done = subprocess.run(["ip", *args], input=stdin, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"ip {' '.join(args)} failed: {done.stderr.strip()}")
    return done.stdout


def grow(netns, start, stop):
    """Add veth pairs start..stop-1, each end with an IPv4 and an IPv6
    address."""
    lines = []
    for i in range(start, stop):
        lines.append(f"link add pa{i} type veth peer name pb{i}")
        for end, host in (("pa", 1), ("pb", 2)):
            lines.append(f"addr add 10.{i // 250}.{i % 250}.{host}/30 brd + dev {end}{i}")
            lines.append(f"addr add 2001:db8:{i:x}::{host}/64 dev {end}{i} nodad")
    ip("-n", netns, "-batch", "-", stdin="\n".join(lines) + "\n")


def enter(netns_path):
    fd = os.open(netns_path, os.O_RDONLY)
    if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
        sys.exit(f"setns: {os.strerror(ctypes.get_errno())}")
    os.close(fd)


def work(build_dir, contender, task, name):
    """The call contender makes for task ("listing" or "one", the
    interface name)."""
    if contender == "ours":
        portolan = benchlib.import_built(build_dir, "portolan")
        if task == "listing":
            return lambda: {n: portolan.ifaddresses(n) for n in portolan.interfaces()}
        return lambda: portolan.ifaddresses(name)
    if contender == "psutil":
        import psutil
        if task == "listing":
            return psutil.net_if_addrs
        return lambda: psutil.net_if_addrs()[name]
    if contender == "ifaddr":
        import ifaddr
        if task == "listing":
            return ifaddr.get_adapters
        return lambda: [a for a in ifaddr.get_adapters() if a.nice_name == name]
    from pyroute2 import IPRoute
    kept = []

    def pyroute2_call():
        if not kept:
            kept.append(IPRoute())
        ipr = kept[0]
        if task == "listing":
            return ipr.get_addr()
        return ipr.get_addr(index=ipr.link_lookup(ifname=name)[0])
    return pyroute2_call


def child(build_dir, netns_path, contender, task, name):
    """Time one contender in this fresh process: its first call, then the
    fastest of REPEATS more; print JSON."""
    enter(netns_path)
    call = work(build_dir, contender, task, name)
    start = time.perf_counter_ns()
    call()
    first = time.perf_counter_ns() - start
    json.dump({"first_ns": first, "later_ns": benchlib.best_ns(call, REPEATS)}, sys.stdout)


def agree(build_dir, netns_path):
    """Whether every contender sees the same interfaces, and psutil the
    same IPv4, IPv6 and link-layer addresses as we do; print JSON."""
    enter(netns_path)
    portolan = benchlib.import_built(build_dir, "portolan")
    import ifaddr
    import psutil
    names = portolan.interfaces()
    ours = {n: portolan.ifaddresses(n) for n in names}
    by_psutil = psutil.net_if_addrs()
    same = (names == list(ours)
            and set(names) == set(by_psutil) == {a.nice_name for a in ifaddr.get_adapters()}
            and all(sorted(e["addr"] for f in (2, 10, 17) for e in ours[n].get(f, []))
                    == sorted(a.address for a in by_psutil[n]
                              if a.family in (2, 10, psutil.AF_LINK))
                    for n in names))
    json.dump({"interfaces": len(names), "same": same}, sys.stdout)


def gateway_times(build_dir, netns_path):
    enter(netns_path)
    portolan = benchlib.import_built(build_dir, "portolan")
    from pyroute2 import IPRoute

    def pyroute2_defaults():
        with IPRoute() as ipr:
            return ipr.get_default_routes()
    ours, peer = benchlib.best_ns_interleaved([portolan.gateways, pyroute2_defaults], REPEATS)
    json.dump({"ours_ns": ours, "pyroute2_ns": peer}, sys.stdout)


def run_child(ctx, *args):
    return json.loads(benchlib.run_program([
        benchlib.PYTHON, "-B", os.path.abspath(__file__), ctx.build_dir, *args]))


def measure(ctx, netns_path, task, name=""):
    """{contender: {"first_ns", "later_ns"}}, each the best of PROCESSES
    fresh processes, the contenders taking turns."""
    best = {c: {"first_ns": None, "later_ns": None} for c in CONTENDERS}
    for _ in range(PROCESSES):
        for contender in CONTENDERS:
            r = run_child(ctx, "time", netns_path, contender, task, name)
            for key, ns in r.items():
                if best[contender][key] is None or ns < best[contender][key]:
                    best[contender][key] = ns
    return best


def goal(ctx, what, figure, wanted, met):
    """A goal line as every benchmark prints it."""
    ctx.goal(what, (figure, wanted, met))


def ms(ns):
    return f"{ns / 1e6:.1f}"


def us(ns):
    return f"{ns / 1e3:.0f}"


def ratios(times, key):
    """Each peer's time over ours for key; above 1 ours is faster."""
    return {p: times[p][key] / times["ours"][key] for p in PEERS}


def new_netns():
    netns = f"portolan-bench-{os.getpid()}-{uuid.uuid4().hex[:8]}"
    ip("netns", "add", netns)
    ip("-n", netns, "link", "set", "lo", "up")
    return netns


def run(ctx):
    ctx.heading("netif: all interfaces and their addresses")
    rows, ratio_rows, gw_rows, slowest = [], [], [], {}
    netns = new_netns()
    try:
        done = 0
        for size in SIZES:
            grow(netns, done, size)
            done = size
            path = f"/run/netns/{netns}"
            check = run_child(ctx, "agree", path)
            times = measure(ctx, path, "listing")
            ours = times["ours"]
            n = check["interfaces"]
            rows.append([f"{size:,} pairs ({n:,} interfaces)",
                         ms(ours["first_ns"]), ms(ours["later_ns"]),
                         f"{ours['later_ns'] / n / 1e3:.1f}",
                         *(f"{ms(times[p]['first_ns'])} / {ms(times[p]['later_ns'])}"
                           for p in PEERS),
                         "yes" if check["same"] else "NO"])
            first, later = ratios(times, "first_ns"), ratios(times, "later_ns")
            ratio_rows.append([f"{size:,} pairs",
                               *(f"{first[p]:.2f}x / {later[p]:.2f}x" for p in PEERS)])
            for p in PEERS:
                slowest[p] = min(slowest.get(p, first[p]), first[p], later[p])
            gw = run_child(ctx, "gateways", path)
            gw_rows.append([f"{size:,} pairs", us(gw["ours_ns"]), us(gw["pyroute2_ns"]),
                            f"{gw['pyroute2_ns'] / gw['ours_ns']:.1f}x"])
    finally:
        subprocess.run(["ip", "netns", "del", netns], capture_output=True)

    ctx.table(rows, ["size", "ours: first call, ms", "later calls, ms", "per interface, us",
                     "psutil: first / later, ms", "ifaddr, ms", "pyroute2, ms",
                     "same results"])
    ctx.note("ratios (peer time / ours, first call / later calls; above 1x ours is faster):")
    ctx.table(ratio_rows, ["", "psutil", "ifaddr", "pyroute2"])
    for p in PEERS:
        goal(ctx, f"listing, ours faster than {p} at every size, first and later calls",
             f"{slowest[p]:.2f}x at the closest", "above 1x", slowest[p] > 1)

    ctx.heading("netif: one interface's addresses, 5 interfaces")
    netns = new_netns()
    try:
        ip("-n", netns, "-batch", "-", stdin="\n".join([
            "addr add 2001:db8:ff::1/128 dev lo",
            *(line for i in range(2) for line in (
                f"link add pa{i} type veth peer name pb{i}",
                f"addr add 10.0.{i}.1/30 brd + dev pa{i}",
                f"addr add 10.0.{i}.2/30 brd + dev pb{i}",
                f"addr add 2001:db8:{i}::1/64 dev pa{i} nodad",
                f"addr add 2001:db8:{i}::2/64 dev pb{i} nodad"))]) + "\n")
        times = measure(ctx, f"/run/netns/{netns}", "one", "pa1")
    finally:
        subprocess.run(["ip", "netns", "del", netns], capture_output=True)
    first, later = ratios(times, "first_ns"), ratios(times, "later_ns")
    ctx.table([[c, us(times[c]["first_ns"]), f"{times[c]['later_ns'] / 1e3:.1f}",
                *(("", "") if c == "ours" else (f"{first[c]:.2f}x", f"{later[c]:.2f}x"))]
               for c in CONTENDERS],
              ["", "first call, us", "later calls, us", "peer / ours, first", "later"])
    for p in PEERS:
        worst = min(first[p], later[p])
        goal(ctx, f"one interface, ours faster than {p}, first and later calls",
             f"{worst:.2f}x at the closest", "above 1x", worst > 1)

    ctx.heading("netif: default gateways in the listing's namespace (a few routes)")
    ctx.table(gw_rows, ["size", "gateways(), us", "pyroute2 get_default_routes(), us",
                        "pyroute2 / ours"])


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[2] == "time":
        child(sys.argv[1], *sys.argv[3:7])
    elif len(sys.argv) == 4 and sys.argv[2] == "agree":
        agree(sys.argv[1], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[2] == "gateways":
        gateway_times(sys.argv[1], sys.argv[3])
    else:
        sys.exit(f"run the benchmarks with: {benchlib.PYTHON} bench/run.py --build-dir BUILD_DIR")

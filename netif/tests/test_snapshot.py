"""The per-process snapshot behind interfaces() and ifaddresses(): every
change, made by another process or by this one, is seen by the very next
call; overflowing notifications, other namespaces, fork and sockets that
cannot be had leave no stale answer and no descriptor behind.

Each child compares its own readings, answered from its snapshot, with
those of a fresh interpreter started in the same namespace at the same
moment, which makes its snapshot anew from the kernel's dumps (those are
checked against ip by test_addresses.py)."""

import errno

import pytest

# What a child reads: probe(name) is ifaddresses(name) with str keys, or
# the text of its ValueError.
READING = """
import portolan

def probe(name):
    try:
        return {str(f): v for f, v in portolan.ifaddresses(name).items()}
    except ValueError as e:
        return str(e)

def reading(probes=(), listing=True):
    # The probes first, before interfaces() wants every link.
    out = {"probes": {p: probe(p) for p in probes}}
    if not listing:
        return out
    out["names"] = portolan.interfaces()
    out["addresses"] = {n: probe(n) for n in out["names"]}
    return out
"""

# Put after the namespace is entered: reading() is what the module says
# now, fresh() what a new interpreter says at the same moment.
TOOLS = READING + f"READING = {READING!r}\n" + """
import json, os, socket, struct, subprocess, sys

_FRESH_ENV = {k: v for k, v in os.environ.items() if k != "PORTOLAN_NETLINK_FAULT"}
_ROOT = os.path.dirname(portolan.__file__)

def fresh(probes=(), listing=True):
    code = (f"import sys; sys.path.insert(0, {_ROOT!r})\\n" + READING
            + f"\\nimport json; print(json.dumps(reading({list(probes)!r}, {listing!r})))")
    done = subprocess.run([sys.executable, "-c", code], env=_FRESH_ENV,
                          capture_output=True, text=True, check=True)
    return json.loads(done.stdout)

_TOOL_ENV = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}

def ip(*lines):
    subprocess.run(["ip", "-batch", "-"], input="\\n".join(lines) + "\\n", env=_TOOL_ENV,
                   check=True, capture_output=True, text=True)

def descriptors():
    return len(os.listdir("/proc/self/fd"))

def netlink_address(add, ifname, address, prefix):
    # The change made by this process itself: RTM_NEWADDR or RTM_DELADDR
    # over a netlink socket of its own, acknowledged before it returns.
    # IPv6 addresses are added without duplicate address detection, which
    # the kernel announces only after the acknowledgement.
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    packed = socket.inet_pton(family, address)
    attrs = b"".join(struct.pack("=HH", 4 + len(packed), kind) + packed for kind in (1, 2))
    nodad = 0x02 if family == socket.AF_INET6 else 0
    body = struct.pack("=BBBBI", family, prefix, nodad, 0, socket.if_nametoindex(ifname)) + attrs
    flags = 0x1 | 0x4 | (0x400 | 0x200 if add else 0)
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as s:
        s.sendto(struct.pack("=LHHLL", 16 + len(body), 20 if add else 21, flags, 1, 0) + body,
                 (0, 0))
        error = struct.unpack_from("=i", s.recv(65536), 16)[0]
    if error:
        raise OSError(-error, f"netlink address change of {address}")
"""


def run_steps(ns, setup, steps, probes, env=None, actor="ip", listing=True):
    """In a child in ns: read, then after each step read again; returns
    [(step, ours, fresh)] for the first reading and every step.  Without
    listing, the readings ask for the probes only, never for every link."""
    ns.batch(setup)
    return ns.run(TOOLS + f"""
probes, listing = {probes!r}, {listing!r}
out = [("start", reading(probes, listing), fresh(probes, listing))]
for step in {steps!r}:
    if {actor!r} == "ip":
        ip(step)
    else:
        kind, name, address, prefix = step.split()
        netlink_address(kind == "add", name, address, int(prefix))
    out.append((step, reading(probes, listing), fresh(probes, listing)))
result = out
""", env=env).result


def assert_same(steps):
    for step, ours, theirs in steps:
        assert ours == theirs, step


SETUP = [
    "link set lo up",
    "link add va type veth peer name vb",
    "link set va addrgenmode none",
    "link set vb addrgenmode none",
    "addr add 192.0.2.1/24 brd + dev va",
    "addr add 2001:db8:1::1/64 dev va nodad",
    "addr add 192.0.2.2/24 brd + dev vb",
    "link set va up",
    "link set vb up",
]

# Secondary addresses, a primary taking its secondaries with it, several
# IPv6 addresses of one scope: orders the kernel decides.
ADDRESS_STEPS = [
    ("add va 198.51.100.7 24", "addr add 198.51.100.7/24 dev va"),
    ("add va 198.51.100.8 24", "addr add 198.51.100.8/24 dev va"),
    ("add va 2001:db8:5::1 64", "addr add 2001:db8:5::1/64 dev va nodad"),
    ("add va 2001:db8:6::1 64", "addr add 2001:db8:6::1/64 dev va nodad"),
    ("add vb 198.51.100.9 32", "addr add 198.51.100.9/32 dev vb"),
    ("del va 198.51.100.7 24", "addr del 198.51.100.7/24 dev va"),
    ("del va 2001:db8:5::1 64", "addr del 2001:db8:5::1/64 dev va"),
]


@pytest.mark.parametrize("listing", [True, False], ids=["listed", "asked-one-by-one"])
@pytest.mark.parametrize("actor", ["ip", "self"], ids=["another-process", "this-process"])
def test_address_changes_seen_by_next_call(netns, actor, listing):
    steps = [own if actor == "self" else by_ip for own, by_ip in ADDRESS_STEPS]
    got = run_steps(netns, SETUP, steps, ["va", "vb"], actor=actor, listing=listing)
    assert_same(got)
    _, after_add, _ = got[1]
    assert "198.51.100.7" in [e["addr"] for e in after_add["probes"]["va"]["2"]]
    _, last, _ = got[-1]
    assert "2001:db8:5::1" not in [e["addr"] for e in last["probes"]["va"]["10"]]


CROSS_LABELS = [
    "link set lo up",
    "link add va type veth peer name vb",
    "link set va addrgenmode none",
    "addr add 192.0.2.1/24 brd + dev va",
    "addr add 192.0.2.5/24 brd + dev va label va:1",
    "addr add 2001:db8:1::1/64 dev va nodad",
    "addr add fe80::1/64 dev va nodad",
    # Labelled with the other link's name, and an alias of it.
    "addr add 198.51.100.9/24 dev va label vb",
    "addr add 198.51.100.10/24 dev va label vb:1",
    "addr add 203.0.113.1/24 brd + dev vb",
    "link property add dev va altname alt-va",
]


def test_same_answers_as_asked_call_by_call(netns, fault_env):
    # Without a subscription every call asks the kernel itself, as before
    # the snapshot: both give the same answers.  An address labelled with
    # another link's name is reported under neither link, as before.
    netns.batch(CROSS_LABELS)
    code = TOOLS + """
result = reading(["vb", "va", "vb:1", "va:1", "alt-va", "nosuch"])
"""
    ours = netns.run(code).result
    assert ours == netns.run(code, env=fault_env("no-subscription")).result
    assert ours["names"] == ["lo", "vb", "va", "va:1", "vb:1"]
    assert [e["addr"] for e in ours["probes"]["va"]["2"]] == ["192.0.2.1"]
    assert [e["addr"] for e in ours["probes"]["vb"]["2"]] == ["203.0.113.1"]
    assert [e["addr"] for e in ours["probes"]["vb:1"]["2"]] == ["198.51.100.10"]
    assert "fe80::1%va" in [e["addr"] for e in ours["probes"]["va"]["10"]]


@pytest.mark.parametrize("listing", [True, False], ids=["listed", "asked-one-by-one"])
def test_link_changes_seen_by_next_call(netns, listing):
    # Renamed, brought down (which takes its IPv6 addresses), given a new
    # hardware address, deleted, made again with the same name, then with
    # the same index; read with every link listed, or only the ones asked
    # for.
    # No automatic IPv6 addresses: the kernel would add them a while after
    # the link comes up, between a reading and the next.
    setup = ["link set lo up", "link add va index 50 type veth peer name vb index 51",
             "link set va addrgenmode none", "link set vb addrgenmode none",
             "addr add 192.0.2.1/24 brd + dev va", "addr add 2001:db8:1::1/64 dev va nodad",
             "addr add 192.0.2.5/24 brd + dev va label va:1", "link set va up",
             "link set vb up"]
    steps = [
        "link set va down",
        "link set va name vz",
        "link set vz address 02:00:00:00:53:09",
        "link set vz up",
        "link del vz",
        "link add va type veth peer name vb",
        "addr add 198.51.100.1/24 dev va",
        "link del va",
        "link add va index 50 type veth peer name vb index 51",
        "addr add 203.0.113.1/24 dev vb",
    ]
    got = run_steps(netns, setup, steps, ["va", "vb", "vz", "va:1", "vz:1"], listing=listing)
    assert_same(got)
    by_step = {step: ours for step, ours, _ in got}
    gone = "You must specify a valid interface name."
    assert by_step["link set va name vz"]["probes"]["va"] == gone
    assert by_step["link set va name vz"]["probes"]["vz"]["17"]
    assert by_step["link del vz"]["probes"]["vz"] == gone
    assert by_step["link del va"]["probes"]["va"] == gone


@pytest.mark.parametrize("listing", [True, False], ids=["listed", "asked-one-by-one"])
def test_wireless_events_leave_links_as_they_are(netns, fault_env, listing):
    # Wireless drivers send each event as a link notification that carries
    # only the link's name beside the event; the fault library follows
    # every link notification with one.  The links keep their link-layer
    # addresses, and a link the snapshot does not know yet is asked for.
    steps = ["link set va address 02:00:00:00:53:09", "link set vb mtu 1400",
             "link set va name vz", "link add vc type veth peer name vd"]
    got = run_steps(netns, SETUP, steps, ["va", "vb", "vz", "vc"],
                    env=fault_env("wireless-event"), listing=listing)
    assert_same(got)
    _, last, _ = got[-1]
    assert [e["addr"] for e in last["probes"]["vz"]["17"]] == ["02:00:00:00:53:09"]
    assert last["probes"]["vc"]["17"]


def test_ten_thousand_changes_overflow_and_stay_exact(netns):
    # 5,000 address changes over 20 links while the child keeps reading,
    # then 5,000 while it does not, which the socket's buffer cannot hold:
    # the kernel drops notifications (counted in /proc/net/netlink) and
    # the child dumps afresh; last, a change lost in an overflow of
    # another link's changes.  A call during the changes may find the
    # kernel's dumps disturbed every time it asks (BlockingIOError), but
    # never answers from what has changed since.
    netns.batch(SETUP + [f"link add v{i} type veth peer name w{i}" for i in range(10)])
    got = netns.run(TOOLS + """
def address(i):
    return f"10.{i // 250}.{i % 250}.1/32 dev {'vw'[i % 2]}{i // 2 % 10}"

def lines(start, stop):
    # Adds an address to one of the 20 links; every third line but one
    # deletes the address added two lines before.
    for i in range(start, stop):
        yield f"addr add {address(i)}"
        if i % 3 == 2:
            yield f"addr del {address(i - 2)}"

def drops():
    # Of our sockets subscribed to groups: notifications the kernel dropped.
    ours = set()
    for fd in os.listdir("/proc/self/fd"):
        try:
            link = os.readlink(f"/proc/self/fd/{fd}")
        except OSError:
            continue
        if link.startswith("socket:["):
            ours.add(int(link[8:-1]))
    rows = [row.split() for row in open("/proc/net/netlink").read().splitlines()[1:]]
    return [int(r[8]) for r in rows if int(r[9]) in ours and int(r[3], 16) != 0]

reading()
batch = subprocess.Popen(["ip", "-batch", "-"], stdin=subprocess.PIPE, env=_TOOL_ENV, text=True)
batch.stdin.write("\\n".join(lines(0, 3750)) + "\\n")
batch.stdin.close()
answered = 0
while batch.poll() is None:
    try:
        portolan.ifaddresses("v3")
        portolan.interfaces()
        answered += 1
    except BlockingIOError:
        pass
assert batch.wait() == 0
during = (reading(), fresh())
ip(*lines(3750, 7500))
dropped = drops()
after = (reading(), fresh())
# Changes to va alone overflow the buffer before vb's one change comes:
# every notification kept is of va, and only the overflow tells of vb.
ip(*(f"addr {verb} 10.250.{i // 250}.{i % 250}/32 dev va" for i in range(1500)
     for verb in ("add", "del")), "addr add 198.51.100.77/32 dev vb")
lost = (drops(), reading(["vb"]), fresh(["vb"]))
result = {"during": during, "after": after, "drops": dropped, "answered": answered,
          "lost": lost}
""").result
    for ours, theirs in (got["during"], got["after"]):
        assert ours == theirs
    assert sum(len(a.get("2", [])) for a in got["after"][0]["addresses"].values()) == 5000 + 3
    assert len(got["drops"]) == 1 and got["drops"][0] > 0 and got["answered"] > 0
    drops, ours, theirs = got["lost"]
    assert ours == theirs and len(drops) == 1 and drops[0] > 0
    assert "198.51.100.77" in [e["addr"] for e in ours["probes"]["vb"]["2"]]


def test_other_namespace_and_back(netns, other_netns):
    # The thread that made the snapshot moves to another namespace and
    # back, and another thread reads from the other one meanwhile: each
    # answer is that of the namespace the calling thread is in.
    netns.batch(SETUP)
    other_netns.batch(["link set lo up", "link add vx type veth peer name vy",
                       "addr add 203.0.113.7/24 brd + dev vx"])
    got = netns.run(TOOLS + f"""
import ctypes, threading
libc = ctypes.CDLL(None, use_errno=True)
def enter(fd):
    if libc.setns(fd, 0x40000000) != 0:
        raise OSError(ctypes.get_errno(), "setns")
home = os.open("/proc/thread-self/ns/net", os.O_RDONLY)
other = os.open({other_netns.path!r}, os.O_RDONLY)
out = {{"home": (reading(["va"]), fresh(["va"]))}}
enter(other)
out["other"] = (reading(["va", "vx"]), fresh(["va", "vx"]))
ip("addr add 198.51.100.3/24 dev vx")
out["other changed"] = (reading(["vx"]), fresh(["vx"]))
enter(home)
ip("addr add 198.51.100.4/24 dev va")
out["home again"] = (reading(["va"]), fresh(["va"]))
def away():
    enter(other)
    out["thread"] = (reading(["vx"]), fresh(["vx"]))
thread = threading.Thread(target=away)
thread.start()
thread.join()
out["home after thread"] = (reading(["va"]), fresh(["va"]))
result = out
""").result
    for step, (ours, theirs) in got.items():
        assert ours == theirs, step
    assert got["home"][0]["names"] == ["lo", "vb", "va"]
    assert got["other"][0]["names"] == ["lo", "vy", "vx"]
    assert got["other"][0]["probes"]["va"] == "You must specify a valid interface name."
    assert "198.51.100.3" in [e["addr"] for e in got["other changed"][0]["probes"]["vx"]["2"]]
    assert "198.51.100.4" in [e["addr"] for e in got["home again"][0]["probes"]["va"]["2"]]
    assert got["thread"][0]["names"] == ["lo", "vy", "vx"]


def test_fork_both_change_and_read(netns):
    # The child of a fork makes a snapshot of its own instead of reading
    # its parent's socket; both see both changes, and neither gains a
    # descriptor over a thousand calls.
    netns.batch(SETUP)
    got = netns.run(TOOLS + """
reading(["va"])
to_child, from_parent = os.pipe()
to_parent, from_child = os.pipe()
kept = descriptors()
pid = os.fork()
mine, theirs = ("198.51.100.2", "198.51.100.1") if pid == 0 else ("198.51.100.1", "198.51.100.2")
ip(f"addr add {mine}/24 dev va")
os.write(from_child if pid == 0 else from_parent, b"x")
os.read(to_child if pid == 0 else to_parent, 1)
seen = reading(["va"])
out = {"same": seen == fresh(["va"]),
       "both": {mine, theirs} <= {e["addr"] for e in seen["probes"]["va"]["2"]},
       "before": kept, "first": descriptors()}
for _ in range(500):
    portolan.ifaddresses("va")
    portolan.interfaces()
out["after"] = descriptors()
if pid == 0:
    os.write(from_child, json.dumps(out).encode())
    os._exit(0)
os.close(from_child)
child = json.loads(os.read(to_parent, 65536))
os.waitpid(pid, 0)
result = {"parent": out, "child": child}
""").result
    for who in ("parent", "child"):
        r = got[who]
        assert r["same"] and r["both"], who
        assert r["before"] == r["first"] == r["after"], who


def test_fork_into_new_pid_namespace_keeps_pid(netns):
    # A process that is the first of its PID namespace forks a child
    # into a new one, where the child has the same process ID: the child
    # still makes a snapshot of its own.  Each reads after the child's
    # change, the child first; a shared socket would leave the parent's
    # reading without it.
    netns.batch(SETUP)
    got = netns.run(TOOLS + """
import ctypes
libc = ctypes.CDLL(None, use_errno=True)

def fork_first_of_new_pid_namespace():
    if libc.unshare(0x20000000) != 0:
        raise OSError(ctypes.get_errno(), "unshare")
    return os.fork()

out_r, out_w = os.pipe()
if fork_first_of_new_pid_namespace() == 0:
    reading(["va"])
    to_parent_r, to_parent_w = os.pipe()
    to_child_r, to_child_w = os.pipe()
    child = fork_first_of_new_pid_namespace()
    if child == 0:
        ip("addr add 198.51.100.1/24 dev va")
        seen = {"pid": os.getpid(), "same": reading(["va"]) == fresh(["va"])}
        os.write(to_parent_w, json.dumps(seen).encode())
        os.read(to_child_r, 1)
        os._exit(0)
    seen = {"child": json.loads(os.read(to_parent_r, 65536)), "pid": os.getpid(),
            "same": reading(["va"]) == fresh(["va"])}
    os.write(to_child_w, b"x")
    os.waitpid(child, 0)
    os.write(out_w, json.dumps(seen).encode())
    os._exit(0)
os.close(out_w)
result = json.loads(os.read(out_r, 65536))
os.wait()
""").result
    assert got == {"child": {"pid": 1, "same": True}, "pid": 1, "same": True}


@pytest.mark.parametrize("fault", ["no-subscription", "truncated-notification",
                                   "overlong-notification"])
def test_notifications_that_cannot_be_had(netns, fault_env, fault):
    # Without a subscription every call asks the kernel itself; a
    # notification that cannot be read makes the snapshot afresh.  Either
    # way the answers are exact and no descriptor is left behind.
    got = run_steps(netns, SETUP, [by_ip for _, by_ip in ADDRESS_STEPS[:3]], ["va"],
                    env=fault_env(fault))
    assert_same(got)
    count = netns.run(TOOLS + """
portolan.ifaddresses("va")
before = descriptors()
for i in range(1000):
    if i % 100 == 0:
        ip(f"addr add 198.51.100.{i // 100 + 10}/24 dev va")
    portolan.ifaddresses("va")
result = [before, descriptors(), probe("va") == fresh(["va"])["probes"]["va"]]
""", env=fault_env(fault)).result
    assert count[0] == count[1] and count[2]


def test_no_descriptor_left(netns):
    # Neither the snapshot's sockets nor a call's own can be opened: the
    # calls fail as they always have, and work again, exactly, once
    # descriptors are free.
    netns.batch(SETUP)
    got = netns.run(TOOLS + """
import errno, resource
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (64, hard))
fillers = []
try:
    while True:
        fillers.append(os.open("/dev/null", os.O_RDONLY))
except OSError as e:
    assert e.errno == errno.EMFILE
errors = []
for call in (lambda: portolan.ifaddresses("va"), portolan.interfaces):
    try:
        call()
    except OSError as e:
        errors.append(e.errno)
for fd in fillers:
    os.close(fd)
resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
ip("addr add 198.51.100.7/24 dev va")
result = {"errors": errors, "same": reading(["va"]) == fresh(["va"])}
""").result
    assert got == {"errors": [errno.EMFILE] * 2, "same": True}


def test_finalizer_calling_during_a_result(netns):
    # A collection in the middle of building a result runs finalizers
    # that ask again: they answer without the snapshot being changed
    # under the outer call.
    netns.batch(SETUP)
    got = netns.run(TOOLS + """
import gc
inner = []
class Asker:
    def __init__(self):
        self.me = self
    def __del__(self):
        inner.append(probe("va"))
        inner.append(portolan.interfaces())
gc.set_threshold(1, 1, 1)
outer = []
for i in range(200):
    Asker()
    outer.append(probe("va"))
    if i == 100:
        ip("addr add 198.51.100.7/24 dev va")
gc.set_threshold(700, 10, 10)
result = {"outer": outer, "inner": inner, "fresh": fresh(["va"])["probes"]["va"]}
""").result
    last = got["fresh"]
    assert got["inner"] and got["outer"][-1] == last
    assert all(r in (got["outer"][0], last) for r in got["outer"])
    assert all(r in (got["outer"][0], last, ["lo", "vb", "va"]) for r in got["inner"])

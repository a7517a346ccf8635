"""Default gateways, read in namespaces with routes of several families,
metrics and tables, and compared with what `ip route` reports."""

import errno
import os

import pytest

from testsupport.paths import BUILD_DIR

AF_INET, AF_INET6 = 2, 10

BASE = [
    "link set lo up",
    "link add va type veth peer name vb",
    "link set va addrgenmode none",
    "link set vb addrgenmode none",
    "addr add 192.0.2.1/24 brd + dev va",
    "addr add 2001:db8:1::1/64 dev va nodad",
    "addr add 198.51.100.1/24 brd + dev vb",
    "addr add 2001:db8:2::1/64 dev vb nodad",
    "link set va up",
    "link set vb up",
]

READ = """
    import portolan
    g = portolan.gateways()
    result = {"default": {str(f): list(v) for f, v in g.pop("default").items()},
              "families": {str(f): [list(t) for t in v] for f, v in g.items()}}
"""

SCENARIOS = {
    "none": [],
    "one-ipv4": ["route add default via 192.0.2.254 dev va"],
    "one-each-family": ["route add default via 192.0.2.254 dev va",
                        "route add default via fe80::1 dev vb"],
    "metrics": [
        "route add default via 192.0.2.254 dev va metric 300",
        "route add default via 198.51.100.254 dev vb metric 20",
        "route add default via 192.0.2.253 dev va metric 100",
        "route add default via 2001:db8:1::fe dev va metric 500",
        "route add default via 2001:db8:2::fe dev vb metric 50",
        "route add default via fe80::9 dev va metric 90",
    ],
    "equal-metrics": ["route add default via 192.0.2.254 dev va metric 7",
                      "route append default via 198.51.100.254 dev vb metric 7"],
    "other-tables": [
        "route add default via 192.0.2.254 dev va table 100",
        "route add default via 198.51.100.254 dev vb table 1000",
        "route add default via 2001:db8:2::fe dev vb table 100",
        "rule add from 192.0.2.77 table 100",
    ],
    "other-tables-and-main": [
        "route add default via 192.0.2.254 dev va table 100",
        "route add default via 198.51.100.254 dev vb metric 10",
        "route add default via 2001:db8:1::fe dev va table 200",
        "route add default via 2001:db8:2::fe dev vb",
    ],
    "not-gateway-defaults": [
        "route add 203.0.113.0/24 via 192.0.2.254 dev va",
        "route add 2001:db8:99::/48 via 2001:db8:1::fe dev va",
        "route add default dev va",
        "route add unreachable default table 50",
        "route add prohibit ::/0 table 51",
    ],
}


def expected_gateways(ns):
    """The gateway dictionary for the namespace, from ip's route tables."""
    families, default, best = {}, {}, {}
    for family, flag in ((AF_INET, "-4"), (AF_INET6, "-6")):
        for route in ns.ip_json(flag, "route", "show", "table", "all"):
            if route["dst"] != "default" or "gateway" not in route or "dev" not in route:
                continue
            main = route.get("table", "main") == "main"
            families.setdefault(str(family), []).append([route["gateway"], route["dev"], main])
            metric = route.get("metric", 0)
            if main and (family not in best or metric < best[family]):
                best[family] = metric
                default[str(family)] = [route["gateway"], route["dev"]]
    return {"default": default, "families": families}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_gateways_match_ip(netns, scenario):
    netns.batch(BASE + SCENARIOS[scenario])
    expected = expected_gateways(netns)
    assert netns.run(READ).result == expected
    assert expected_gateways(netns) == expected


@pytest.mark.parametrize("scenario, default, families", [
    ("none", {}, {}),
    ("one-ipv4", {"2": ["192.0.2.254", "va"]}, {"2": [["192.0.2.254", "va", True]]}),
    ("metrics", {"2": ["198.51.100.254", "vb"], "10": ["2001:db8:2::fe", "vb"]}, None),
    ("equal-metrics", {"2": ["192.0.2.254", "va"]}, None),
    ("other-tables", {}, {"2": [["192.0.2.254", "va", False], ["198.51.100.254", "vb", False]],
                          "10": [["2001:db8:2::fe", "vb", False]]}),
    ("not-gateway-defaults", {}, {}),
], ids=["none", "one", "lowest-metric-wins", "first-of-equals", "only-other-tables",
        "no-gateway"])
def test_known_gateways(netns, scenario, default, families):
    netns.batch(BASE + SCENARIOS[scenario])
    got = netns.run(READ).result
    assert got["default"] == default
    if families is not None:
        assert got["families"] == families


def test_link_local_gateway_has_no_scope_suffix(netns):
    netns.batch(BASE + SCENARIOS["one-each-family"])
    got = netns.run(READ).result
    assert got["families"]["10"] == [["fe80::1", "vb", True]]


def test_many_routes_span_several_replies(netns):
    # Enough routes that the dump fills many datagrams; the default routes
    # sit among them and each comes back once.
    lines = [f"route add 10.{i // 250}.{i % 250}.0/24 via 192.0.2.254 dev va" for i in range(3000)]
    lines += [f"route add 2001:db8:1:{i:x}::/64 via 2001:db8:1::fe dev va" for i in range(1000)]
    lines += SCENARIOS["metrics"]
    netns.batch(BASE + lines)
    got = netns.run(READ).result
    assert got == expected_gateways(netns)
    assert len(got["families"]["2"]) == 3 and len(got["families"]["10"]) == 3


# gateways() with the descriptor limit set so that `spare` more can be
# opened: an OSError comes back as [errno, text].
LIMITED = """
    import os, resource
    import portolan
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    lowest = os.open("/dev/null", os.O_RDONLY)
    os.close(lowest)
    resource.setrlimit(resource.RLIMIT_NOFILE, (lowest + {spare}, hard))
    try:
        g = portolan.gateways()
    except OSError as e:
        result = [e.errno, e.strerror]
    else:
        result = {{"default": {{str(f): list(v) for f, v in g.pop("default").items()}},
                  "families": {{str(f): [list(t) for t in v] for f, v in g.items()}}}}
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
"""


@pytest.mark.parametrize("spare, fails", [(0, True), (1, False)],
                         ids=["no-socket", "socket-only"])
def test_descriptor_limit(netns, spare, fails):
    # The netlink socket is the one descriptor needed: without it the call
    # fails, and with it no route that exists is reported absent for want
    # of another descriptor to name its interface.
    netns.batch(BASE + SCENARIOS["one-each-family"])
    got = netns.run(LIMITED.format(spare=spare)).result
    if fails:
        assert got == [errno.EMFILE, os.strerror(errno.EMFILE)]
    else:
        assert got == expected_gateways(netns) and got["default"]


FAULT_LIBRARY = BUILD_DIR / "netif" / "netlink_fault.so"


def read_with_fault(ns, fault):
    """The child's gateways() reading with the kernel's replies altered by
    the preloaded netlink_fault library; an OSError comes back as
    [errno, text]."""
    preload = " ".join(filter(None, [os.environ.get("LD_PRELOAD"), str(FAULT_LIBRARY)]))
    return ns.run("""
        import portolan
        try:
            g = portolan.gateways()
        except OSError as e:
            result = [e.errno, e.strerror if e.errno else str(e)]
        else:
            result = {"default": {str(f): list(v) for f, v in g.pop("default").items()},
                      "families": {str(f): [list(t) for t in v] for f, v in g.items()}}
    """, env={"LD_PRELOAD": preload, "PORTOLAN_NETLINK_FAULT": fault}).result


@pytest.fixture
def routed(netns):
    """A namespace with default routes in both families and enough other
    routes that the dump spans many replies."""
    lines = [f"route add 10.{i // 250}.{i % 250}.0/24 via 192.0.2.254 dev va" for i in range(1500)]
    netns.batch(BASE + lines + SCENARIOS["metrics"] + SCENARIOS["other-tables"])
    return netns


@pytest.mark.parametrize("fault", [
    "disturb-first",    # the first dump is marked disturbed: read again, once
    "foreign-sender",   # a route and a done message from port 4242 come first
    "single-parts",     # no reply carries the multipart flag: still read to done
])
def test_dump_is_complete_and_unrepeated(routed, fault):
    assert read_with_fault(routed, fault) == expected_gateways(routed)


@pytest.mark.parametrize("fault, errno_, text", [
    ("disturb-always", errno.EAGAIN, "route dump disturbed by route changes too often"),
    ("truncated", None, "netlink message truncated"),
    ("error-reply", errno.EPERM, os.strerror(errno.EPERM)),
    ("failed-dump", errno.ENOBUFS, os.strerror(errno.ENOBUFS)),
], ids=["disturbed-every-time", "truncated", "error-message", "dump-failed"])
def test_dump_failures_raise(routed, fault, errno_, text):
    assert read_with_fault(routed, fault) == [errno_, text]


@pytest.mark.parametrize("fault", ["short-oif", "short-gateway"])
def test_short_attributes_are_not_read(routed, fault):
    # An interface index or gateway address shorter than its type leaves
    # the route out rather than reading past the attribute.
    assert read_with_fault(routed, fault) == {"default": {}, "families": {}}

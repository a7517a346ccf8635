"""Interface names and addresses, read in namespaces and compared with what
`ip` reports for the same namespace: address labels, alternative names,
many addresses, interfaces that go away, and replies altered by the
netlink_fault library included."""

import errno
import ipaddress
import os

import pytest

import portolan

AF_INET, AF_INET6, AF_PACKET = 2, 10, 17

READ_ALL = """
    import portolan
    names = portolan.interfaces()
    result = {"names": names,
              "addresses": {n: {str(f): v for f, v in portolan.ifaddresses(n).items()}
                            for n in names}}
"""


def netmask(family, prefixlen):
    net = ipaddress.ip_network(f"{'0.0.0.0' if family == 'inet' else '::'}/{prefixlen}")
    return str(net.netmask)


def expected_addresses(link):
    """What ifaddresses should return for one interface of `ip -j addr`,
    with str family keys as in the child's JSON."""
    third = "peer" if {"LOOPBACK", "POINTOPOINT"} & set(link["flags"]) else "broadcast"
    result = {}
    if link.get("address"):
        entry = {"addr": link["address"]}
        if link.get("broadcast"):
            entry[third] = link["broadcast"]
        result[str(AF_PACKET)] = [entry]
    for info in link["addr_info"]:
        family = AF_INET if info["family"] == "inet" else AF_INET6
        addr = info["local"]
        if family == AF_INET6 and ipaddress.ip_address(addr).is_link_local:
            addr += "%" + link["ifname"]
        entry = {"addr": addr, "netmask": netmask(info["family"], info["prefixlen"])}
        if "address" in info:                 # the peer of a point-to-point address
            entry[third] = info["address"]
        elif "broadcast" in info:
            entry[third] = info["broadcast"]
        elif family == AF_INET:
            # An IPv4 address without a peer carries its own address there.
            entry[third] = info["local"]
        result.setdefault(str(family), []).append(entry)
    return result


@pytest.fixture(scope="module")
def reading(world):
    """The child's reading of the world, between two readings by ip that
    must agree with each other."""
    before = world.ip_json("addr")
    got = world.run(READ_ALL).result
    assert world.ip_json("addr") == before
    return before, got


def test_interface_list_is_the_kernels_in_order(reading):
    links, got = reading
    assert got["names"] == [link["ifname"] for link in links]
    assert len(got["names"]) == len(set(got["names"])) == 8


def test_addresses_match_ip(reading):
    links, got = reading
    for link in links:
        assert got["addresses"][link["ifname"]] == expected_addresses(link), link["ifname"]


@pytest.mark.parametrize("name, family, entry", [
    ("lo", AF_INET, {"addr": "127.0.0.1", "netmask": "255.0.0.0", "peer": "127.0.0.1"}),
    ("lo", AF_INET6, {"addr": "::1", "netmask": "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"}),
    ("va", AF_INET, {"addr": "198.51.100.1", "netmask": "255.255.255.128",
                     "broadcast": "198.51.100.127"}),
    ("va", AF_INET6, {"addr": "fe80::1%va", "netmask": "ffff:ffff:ffff:ffff::"}),
    ("br0", AF_INET6, {"addr": "2001:db8:2::1", "netmask": "ffff:ffff:ffff::"}),
    ("mv0", AF_PACKET, {"addr": "02:00:5e:00:53:01", "broadcast": "ff:ff:ff:ff:ff:ff"}),
    ("tun0", AF_INET, {"addr": "10.78.0.1", "netmask": "255.255.255.255", "peer": "10.78.0.2"}),
    ("tun0", AF_INET6, {"addr": "2001:db8:3::1",
                        "netmask": "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
                        "peer": "2001:db8:3::2"}),
], ids=["loopback-v4-peer", "loopback-v6", "ethernet-broadcast", "link-local-scope",
        "bridge-v6", "macvlan-hardware", "tun-v4-peer", "tun-v6-peer"])
def test_known_entries(reading, name, family, entry):
    _, got = reading
    assert entry in got["addresses"][name][str(family)]


def test_link_layer_and_empty_interfaces(reading):
    _, got = reading
    # tun devices have no link-layer address: a tun without addresses has
    # nothing at all, and one with addresses no packet entry.
    assert got["addresses"]["tun1"] == {}
    assert str(AF_PACKET) not in got["addresses"]["tun0"]
    tap = got["addresses"]["tap0"]
    assert list(tap) == [str(AF_PACKET)]
    assert tap[str(AF_PACKET)][0]["broadcast"] == "ff:ff:ff:ff:ff:ff"
    assert portolan.AF_PACKET == AF_PACKET


@pytest.mark.parametrize("argument, error, text", [
    ("'nosuch0'", ValueError, "You must specify a valid interface name."),
    ("'lo' * 40", ValueError, "You must specify a valid interface name."),
    ("''", ValueError, "You must specify a valid interface name."),
    ("'lo\\0'", ValueError, "embedded null character"),
    ("b'lo'", TypeError, "must be str"),
    ("7", TypeError, "must be str"),
], ids=["unknown", "overlong", "empty", "nul", "bytes", "int"])
def test_bad_names(world, argument, error, text):
    got = world.run(f"""
        import portolan
        try:
            portolan.ifaddresses({argument})
        except Exception as e:
            result = [type(e).__name__, str(e)]
    """).result
    assert got[0] == error.__name__ and text in got[1]


def test_argument_count(world):
    got = world.run("""
        import portolan
        result = []
        for call in (lambda: portolan.ifaddresses(), lambda: portolan.ifaddresses("lo", "va"),
                     lambda: portolan.interfaces("lo"), lambda: portolan.gateways(1)):
            try:
                call()
            except TypeError as e:
                result.append(str(e))
    """).result
    assert len(got) == 4


def test_results_are_fresh_objects(world):
    # Nothing is kept between calls: mutating one result leaves the next
    # one untouched.
    got = world.run("""
        import portolan
        first = portolan.ifaddresses("va")
        first[2].clear()
        names = portolan.interfaces()
        names.clear()
        result = [len(portolan.ifaddresses("va")[2]), len(portolan.interfaces())]
    """).result
    assert got == [2, 8]


def test_names_that_are_not_utf8(netns):
    # The kernel takes any bytes but '/', ':' and white space in a name;
    # such a name is listed with surrogate escapes, and that str finds it.
    netns.ip("link", "add", "caf\u00e9", "type", "veth", "peer", "name", "v\udcffx")
    got = netns.run("""
        import portolan
        names = portolan.interfaces()
        result = [ascii(names), {ascii(n): sorted(portolan.ifaddresses(n)) for n in names}]
    """).result
    assert got == [ascii(["lo", "v\udcffx", "caf\u00e9"]),
                   {ascii(n): [17] for n in ["lo", "v\udcffx", "caf\u00e9"]}]


def expected_listing(links):
    """The names and the addresses by name that `ip -j addr` implies: an
    IPv4 address labelled other than its link is listed under its label,
    after every link, and not under its link."""
    names = [link["ifname"] for link in links]
    by_name = {}
    for link in links:
        own = [i for i in link["addr_info"] if i.get("label", link["ifname"]) == link["ifname"]]
        by_name[link["ifname"]] = expected_addresses(dict(link, addr_info=own))
    for link in links:
        for info in link["addr_info"]:
            label = info.get("label", link["ifname"])
            if label == link["ifname"]:
                continue
            if label not in by_name:
                names.append(label)
                by_name[label] = {}
            alone = expected_addresses(dict(link, address=None, addr_info=[info]))
            for family, entries in alone.items():
                by_name[label].setdefault(family, []).extend(entries)
    return {"names": names, "addresses": by_name}


LABELS = [
    "link set lo up",
    "link add va type veth peer name vb",
    "link add abcdefghijklmno type veth peer name vc",
    "link set va addrgenmode none",
    "addr add 192.0.2.1/24 brd + dev va",
    "addr add 192.0.2.5/24 brd + dev va label va:1",
    "addr add 192.0.2.6/24 brd + dev va label va:1",
    "addr add 2001:db8:1::1/64 dev va nodad",
    "addr add 198.51.100.7/24 brd + dev vb label vb:x",
    "addr add 10.1.2.3/24 brd + dev abcdefghijklmno",
    "link property add dev va altname alt-va",
]


def test_labels_alternative_names_and_longest_names(netns):
    # An IPv4 alias is its own entry under its label; a link's alternative
    # name is not one of the names listed and finds nothing.
    netns.batch(LABELS)
    got = netns.run(READ_ALL + """
    try:
        portolan.ifaddresses("alt-va")
    except ValueError as e:
        result["alt-va"] = str(e)
    """).result
    assert got.pop("alt-va") == "You must specify a valid interface name."
    assert got == expected_listing(netns.ip_json("addr"))
    assert sorted(got["names"][-2:]) == ["va:1", "vb:x"]
    assert [e["addr"] for e in got["addresses"]["va:1"]["2"]] == ["192.0.2.5", "192.0.2.6"]
    assert [e["addr"] for e in got["addresses"]["va"]["2"]] == ["192.0.2.1"]
    assert "abcdefghijklmno" in got["names"] and "alt-va" not in got["names"]


def test_many_addresses_on_one_interface(netns):
    # Enough addresses that the answer about one interface spans several
    # datagrams.
    lines = ["link add va type veth peer name vb", "link set va addrgenmode none",
             "link set vb addrgenmode none"]
    lines += [f"addr add 10.{i // 250}.{i % 250}.1/16 brd + dev va" for i in range(1200)]
    lines += [f"addr add 2001:db8:{i:x}::1/64 dev va nodad" for i in range(600)]
    lines += ["addr add 192.0.2.9/24 brd + dev vb"]
    netns.batch(lines)
    got = netns.run(READ_ALL).result
    assert got == expected_listing(netns.ip_json("addr"))
    assert len(got["addresses"]["va"]["2"]) == 1200 and len(got["addresses"]["va"]["10"]) == 600


@pytest.mark.parametrize("altnames", [1, 300])
def test_link_described_at_length(netns, altnames):
    # Many long alternative names make the kernel's description of one link
    # bigger than any usual receive buffer, in the dump and in the reply
    # about that link alone.
    lines = ["link set lo up", "link add va type veth peer name vb",
             "link set va addrgenmode none", "addr add 192.0.2.1/24 brd + dev va",
             "addr add 2001:db8:1::1/64 dev va nodad", "addr add 192.0.2.2/24 brd + dev vb"]
    lines += [f"link property add dev va altname {i:03d}{'n' * 120}" for i in range(altnames)]
    netns.batch(lines)
    got = netns.run(READ_ALL).result
    assert got == expected_listing(netns.ip_json("addr"))
    assert got["names"] == ["lo", "vb", "va"] and sorted(got["addresses"]["va"]) == ["10", "17", "2"]


def test_interface_gone_between_calls(netns):
    netns.batch(["link add va type veth peer name vb", "link add vc type veth peer name vd",
                 "addr add 192.0.2.1/24 brd + dev va"])
    got = netns.run("""
        import os, subprocess
        import portolan
        before = portolan.interfaces()
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        subprocess.run(["ip", "link", "del", "va"], check=True, env=env)
        result = {"before": before, "after": portolan.interfaces()}
        for name in before:
            try:
                result[name] = sorted(portolan.ifaddresses(name))
            except ValueError as e:
                result[name] = str(e)
    """).result
    gone = "You must specify a valid interface name."
    assert got == {"before": ["lo", "vb", "va", "vd", "vc"], "after": ["lo", "vd", "vc"],
                   "lo": [17], "vb": gone, "va": gone, "vd": [17], "vc": [17]}


def test_interface_gone_during_call(netns, fault_env):
    # The link is deleted right after the kernel described it, before its
    # addresses are asked for: no entry of it is left to report.
    netns.batch(["link add va type veth peer name vb", "addr add 192.0.2.1/24 brd + dev va"])
    got = netns.run("""
        import portolan
        try:
            result = portolan.ifaddresses("va")
        except ValueError as e:
            result = str(e)
        result = [result, portolan.interfaces()]
    """, env=fault_env("delete-after-link")).result
    assert got == ["You must specify a valid interface name.", ["lo"]]


CALLS = {
    "interfaces": "portolan.interfaces()",
    "link": "{str(f): v for f, v in portolan.ifaddresses('va').items()}",
    "unknown": "portolan.ifaddresses('nosuch0')",
}


def call_with_fault(ns, call, env=None):
    """One call in the world: its result, or its error as [kind, errno,
    text] (an OSError of any subclass as "OSError")."""
    return ns.run(f"""
        import portolan
        try:
            result = {CALLS[call]}
        except (OSError, ValueError) as e:
            result = ["OSError" if isinstance(e, OSError) else "ValueError",
                      getattr(e, "errno", None),
                      e.strerror if getattr(e, "errno", None) else str(e)]
    """, env=env).result


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("fault", [
    "disturb-first",    # the first dump is marked disturbed: asked again
    "foreign-sender",   # a forged reply from port 4242 comes first
    "single-parts",     # no reply carries the multipart flag
    "no-strict-check",  # the kernel applies no filter: the module does
])
def test_same_answer_through_faults(world, fault_env, call, fault):
    assert call_with_fault(world, call, fault_env(fault)) == call_with_fault(world, call)


@pytest.mark.parametrize("fault, interfaces, addresses", [
    ("disturb-always", [errno.EAGAIN, "interface dump disturbed by changes too often"],
     [errno.EAGAIN, "address dump disturbed by changes too often"]),
    ("truncated", [None, "netlink message truncated"], [None, "netlink message truncated"]),
    ("error-reply", [errno.EPERM, os.strerror(errno.EPERM)], None),
    ("failed-dump", [errno.ENOBUFS, os.strerror(errno.ENOBUFS)], None),
], ids=["disturbed-every-time", "truncated", "error-message", "dump-failed"])
@pytest.mark.parametrize("call", CALLS)
def test_faults_raise(world, fault_env, call, fault, interfaces, addresses):
    expected = interfaces if call == "interfaces" or addresses is None else addresses
    assert call_with_fault(world, call, fault_env(fault)) == ["OSError", *expected]

"""Interface names and addresses, read in namespaces and compared with what
`ip` reports for the same namespace."""

import ipaddress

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

"""The module's constants, their reverse table and its version."""

import portolan

# In the order the module adds them; AF_SNA comes twice.
CONSTANTS = [
    ("AF_UNSPEC", 0), ("AF_UNIX", 1), ("AF_FILE", 1), ("AF_INET", 2), ("AF_AX25", 3),
    ("AF_SNA", 22), ("AF_DECnet", 12), ("AF_APPLETALK", 5), ("AF_ROUTE", 16), ("AF_LINK", 17),
    ("AF_PACKET", 17), ("AF_IPX", 4), ("AF_ISDN", 34), ("AF_INET6", 10), ("AF_NETBEUI", 13),
    ("AF_ATMPVC", 8), ("AF_ATMSVC", 20), ("AF_IRDA", 23), ("AF_NETROM", 6), ("AF_BRIDGE", 7),
    ("AF_X25", 9), ("AF_ROSE", 11), ("AF_SECURITY", 14), ("AF_KEY", 15), ("AF_NETLINK", 16),
    ("AF_ASH", 18), ("AF_ECONET", 19), ("AF_SNA", 22), ("AF_PPPOX", 24), ("AF_WANPIPE", 25),
    ("AF_BLUETOOTH", 31),
]


def test_constants_in_order():
    names = [n for n in vars(portolan) if n.startswith("AF_")]
    assert names == list(dict.fromkeys(n for n, _ in CONSTANTS))
    assert all(getattr(portolan, n) == v and type(getattr(portolan, n)) is int
               for n, v in CONSTANTS)


def test_address_families_keeps_the_later_name():
    expected = {}
    for name, value in CONSTANTS:
        expected[value] = name
    assert portolan.address_families == expected
    assert [portolan.address_families[n] for n in (1, 16, 17, 22)] == [
        "AF_FILE", "AF_NETLINK", "AF_PACKET", "AF_SNA"]


def test_module_attributes():
    attrs = list(vars(portolan))
    assert attrs.index("address_families") > attrs.index("AF_BLUETOOTH")
    assert attrs.index("version") > attrs.index("address_families")
    assert portolan.version == "0.10.4"
    assert portolan.__name__ == "portolan" and not portolan.__doc__
    assert {"interfaces", "ifaddresses", "gateways"} <= set(attrs)

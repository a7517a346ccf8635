"""A short tour of portolan: interfaces, addresses and default gateways of
a network namespace made for the tour and removed afterwards (or, without
the right to make one, of this machine)."""

import ctypes
import os
import subprocess
import sys
import uuid

import portolan

CLONE_NEWNET = 0x40000000

SETUP = [
    "link set lo up",
    "link add uplink type veth peer name downlink",
    "addr add 192.0.2.10/24 brd + dev uplink",
    "addr add 2001:db8:10::10/64 dev uplink nodad",
    "link set uplink up",
    "link set downlink up",
    "tuntap add tun0 mode tun",
    "addr add 10.20.0.1 peer 10.20.0.2/32 dev tun0",
    "route add default via 192.0.2.1 dev uplink metric 100",
    "route add default via 192.0.2.2 dev uplink metric 10",
    "route add default via 2001:db8:10::1 dev uplink",
    "route add default via 192.0.2.3 dev uplink table 100",
]


def enter_namespace() -> str | None:
    """Make a namespace, fill it and move this process into it; return its
    name, or None where that is not possible."""
    name = f"portolan-demo-{uuid.uuid4().hex[:8]}"
    if subprocess.run(["ip", "netns", "add", name], capture_output=True).returncode != 0:
        return None
    try:
        subprocess.run(["ip", "-n", name, "-batch", "-"], input="\n".join(SETUP) + "\n",
                       text=True, capture_output=True, check=True)
        fd = os.open(f"/run/netns/{name}", os.O_RDONLY)
        try:
            if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns")
        finally:
            os.close(fd)
    except (OSError, subprocess.CalledProcessError):
        subprocess.run(["ip", "netns", "del", name], capture_output=True)
        return None
    return name


def main() -> int:
    print(f"\n== portolan {portolan.version} from {portolan.__file__}")
    name = enter_namespace()
    try:
        print(f"   in the namespace {name}" if name else "   on this machine")
        for interface in portolan.interfaces():
            print(f"   {interface}")
            for family, entries in sorted(portolan.ifaddresses(interface).items()):
                for entry in entries:
                    fields = ", ".join(f"{k} {v}" for k, v in entry.items())
                    print(f"     {portolan.address_families.get(family, family)}: {fields}")
        gateways = portolan.gateways()
        print("   default gateways:")
        defaults = gateways.pop("default")
        assert isinstance(defaults, dict)
        for family, (gateway, interface) in sorted(defaults.items()):
            print(f"     {portolan.address_families[family]}: {gateway} on {interface}")
        print("   every default route with a gateway (in the main table?):")
        for family in sorted(key for key in gateways if isinstance(key, int)):
            routes = gateways[family]
            assert isinstance(routes, list)
            for gateway, interface, main in routes:
                print(f"     {portolan.address_families[family]}: {gateway} on {interface} ({main})")
    finally:
        if name:
            subprocess.run(["ip", "netns", "del", name], capture_output=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())

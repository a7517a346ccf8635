"""Network interfaces, their addresses and the gateways, over netlink."""

from typing import Final, Literal

version: Final[str]
address_families: Final[dict[int, str]]

def interfaces() -> list[str]: ...
def ifaddresses(name: str | bytes, /) -> dict[int, list[dict[str, str]]]: ...

# "default" maps each family to its (gateway, interface); each family maps
# to its routes as (gateway, interface, is_default).
def gateways() -> dict[int | Literal["default"], dict[int, tuple[str, str]] | list[tuple[str, str, bool]]]: ...

AF_APPLETALK: Final[int]
AF_ASH: Final[int]
AF_ATMPVC: Final[int]
AF_ATMSVC: Final[int]
AF_AX25: Final[int]
AF_BLUETOOTH: Final[int]
AF_BRIDGE: Final[int]
AF_DECnet: Final[int]
AF_ECONET: Final[int]
AF_FILE: Final[int]
AF_INET: Final[int]
AF_INET6: Final[int]
AF_IPX: Final[int]
AF_IRDA: Final[int]
AF_ISDN: Final[int]
AF_KEY: Final[int]
AF_LINK: Final[int]
AF_NETBEUI: Final[int]
AF_NETLINK: Final[int]
AF_NETROM: Final[int]
AF_PACKET: Final[int]
AF_PPPOX: Final[int]
AF_ROSE: Final[int]
AF_ROUTE: Final[int]
AF_SECURITY: Final[int]
AF_SNA: Final[int]
AF_UNIX: Final[int]
AF_UNSPEC: Final[int]
AF_WANPIPE: Final[int]
AF_X25: Final[int]

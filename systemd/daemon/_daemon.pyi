"""Service-manager notification and socket activation over libsystemd."""

from collections.abc import Sequence
from os import PathLike
from typing import Final

# A file name: text, bytes or a path object.
_Path = str | bytes | PathLike[str] | PathLike[bytes]

__version__: Final[str]

LISTEN_FDS_START: Final[int]

def booted() -> bool: ...
def notify(
    status: str, unset_environment: bool = False, pid: int = 0, fds: Sequence[int] | None = None
) -> bool: ...
def _listen_fds(unset_environment: bool = True) -> int: ...
def _is_fifo(fd: int, path: _Path | None = None, /) -> bool: ...
def _is_mq(fd: int, path: _Path | None = None, /) -> bool: ...
def _is_socket(fd: int, family: int = 0, type: int = 0, listening: int = -1, /) -> bool: ...
def _is_socket_inet(
    fd: int, family: int = 0, type: int = 0, listening: int = -1, port: int = 0, /
) -> bool: ...
def _is_socket_sockaddr(
    fd: int, address: str, type: int = 0, flowinfo: int = 0, listening: int = -1, /
) -> bool: ...
def _is_socket_unix(
    fd: int, type: int = 0, listening: int = -1, path: _Path | None = None, /
) -> bool: ...

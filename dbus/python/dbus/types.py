"""The D-Bus value types, and typing plain values by a signature."""

from __future__ import annotations

from typing import Any

from _ductwork import (
    Array, Boolean, Byte, ByteArray, Dictionary, Double, Int16, Int32, Int64, ObjectPath,
    Signature, String, Struct, UInt16, UInt32, UInt64, UnixFd,
)

__all__ = [
    "Array", "Boolean", "Byte", "ByteArray", "Dictionary", "Double", "Int16", "Int32", "Int64",
    "ObjectPath", "Signature", "String", "Struct", "UInt16", "UInt32", "UInt64", "UnixFd",
    "complete_types", "typed",
]

_BASIC: dict[str, type] = {
    "y": Byte, "b": Boolean, "n": Int16, "q": UInt16, "i": Int32, "u": UInt32, "x": Int64,
    "t": UInt64, "d": Double, "s": String, "o": ObjectPath, "g": Signature,
}


def complete_types(signature: str) -> list[str]:
    """The complete types of signature, in order."""
    return [str(t) for t in Signature(signature)]


def typed(value: Any, signature: str) -> Any:
    """value made into the D-Bus types of the one complete type signature,
    so that it is marshalled as that type even inside a variant (where the
    type would otherwise be guessed from the Python value).

    >>> typed({"a": 1}, "a{sv}").signature
    dbus.Signature('sv')
    """
    code = signature[0]
    if code in _BASIC:
        cls = _BASIC[code]
        if type(value) is cls and getattr(value, "variant_level", 0) == 0:
            return value
        return cls(value)
    if code == "h":
        return value if isinstance(value, UnixFd) else UnixFd(value)
    if code == "v":
        return value
    if code == "a":
        element = signature[1:]
        if element.startswith("{"):
            key_sig, value_sig = complete_types(element[1:-1])
            return Dictionary({typed(k, key_sig): typed(v, value_sig) for k, v in value.items()},
                              signature=element[1:-1])
        if element == "y" and isinstance(value, (bytes, bytearray)):
            return ByteArray(value)
        return Array([typed(item, element) for item in value], signature=element)
    if code == "(":
        members = complete_types(signature[1:-1])
        items = list(value)
        if len(items) != len(members):
            raise TypeError(f"a struct of signature {signature} takes {len(members)} items, "
                            f"not {len(items)}")
        return Struct([typed(v, m) for v, m in zip(items, members)], signature=signature[1:-1])
    raise ValueError(f"not a complete type: {signature!r}")

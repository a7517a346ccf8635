"""The D-Bus value types."""

from _ductwork import (
    Array, Boolean, Byte, ByteArray, Dictionary, Double, Int16, Int32, Int64, ObjectPath,
    Signature, String, Struct, UInt16, UInt32, UInt64, UnixFd,
)

__all__ = [
    "Array", "Boolean", "Byte", "ByteArray", "Dictionary", "Double", "Int16", "Int32", "Int64",
    "ObjectPath", "Signature", "String", "Struct", "UInt16", "UInt32", "UInt64", "UnixFd",
]

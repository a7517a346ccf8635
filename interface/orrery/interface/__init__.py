"""orrery.interface: interfaces, declarations and adaptation.

    class IGreeter(Interface):
        def greet(name):
            "Return a greeting."

    @implementer(IGreeter)
    class Greeter: ...

    IGreeter.providedBy(Greeter())     # True
    IGreeter(obj)                      # obj adapted to IGreeter, or TypeError

The hot paths run in the native module _orrery_interface_coptimizations
when it loads; set ORRERY_INTERFACE_PURE=1 to run everything in Python.
"""

from . import _native
from .declarations import (
    Declaration,
    alsoProvides,
    classImplements,
    directlyProvidedBy,
    directlyProvides,
    implementedBy,
    implementer,
    providedBy,
    provider,
)
from .interface import Interface, InterfaceClass, Specification, adapter_hooks
from .registry import AdapterRegistry

#: True when the native accelerator is in use.
NATIVE = _native.c_module is not None

__all__ = [
    "Interface", "InterfaceClass", "Specification", "Declaration", "adapter_hooks",
    "implementer", "classImplements", "provider", "directlyProvides", "alsoProvides",
    "directlyProvidedBy", "implementedBy", "providedBy", "AdapterRegistry", "NATIVE",
]

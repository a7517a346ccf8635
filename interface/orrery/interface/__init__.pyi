"""orrery.interface: interfaces, declarations and adaptation."""

from typing import Final

from . import _native as _native
from .declarations import (
    Declaration as Declaration,
    alsoProvides as alsoProvides,
    classImplements as classImplements,
    directlyProvidedBy as directlyProvidedBy,
    directlyProvides as directlyProvides,
    implementedBy as implementedBy,
    implementer as implementer,
    providedBy as providedBy,
    provider as provider,
)
from .interface import (
    Interface as Interface,
    InterfaceClass as InterfaceClass,
    Specification as Specification,
    adapter_hooks as adapter_hooks,
)
from .registry import AdapterRegistry as AdapterRegistry

NATIVE: Final[bool]

__all__ = [
    "Interface", "InterfaceClass", "Specification", "Declaration", "adapter_hooks",
    "implementer", "classImplements", "provider", "directlyProvides", "alsoProvides",
    "directlyProvidedBy", "implementedBy", "providedBy", "AdapterRegistry", "NATIVE",
]

"""Specifications and interfaces.

A specification knows the specifications it extends: its resolution order
__sro__ (itself first), the interfaces among them __iro__, and _implied, a
dict whose keys are all of them, which the membership tests read.
"""

import sys
import weakref

from . import _native
from .ro import ro

__all__ = ["Specification", "InterfaceClass", "Interface", "adapter_hooks",
           "SpecificationBase", "InterfaceBase"]

# Filled in by orrery.interface.declarations, which imports this module:
# the pure-Python providedBy and implementedBy the pure base types call.
_providedBy = None
_implementedBy = None

_marker = object()


class SpecificationBasePy:
    """Base type for Specification objects (pure Python)."""

    __slots__ = ()

    def providedBy(self, ob):
        """Test whether an interface is implemented by this declaration"""
        decl = _providedBy(ob)
        if isinstance(decl, SpecificationBase):
            return self in decl._implied
        return decl(self)

    def implementedBy(self, cls):
        """Test whether this declaration is implemented by a class or factory."""
        decl = _implementedBy(cls)
        if isinstance(decl, SpecificationBase):
            return self in decl._implied
        return decl(self)

    def isOrExtends(self, interface):
        """Test whether a specification is or extends another"""
        return interface in self._implied

    __call__ = isOrExtends


#: The list of adapter hooks: callables hook(interface, object) that
#: interfaces consult, in order, when an object does not provide them.
adapter_hooks = _native.choose("adapter_hooks", [])


class InterfaceBasePy:
    """Interface base type providing __call__ and __adapt__ (pure Python)."""

    __slots__ = ()

    def __call__(self, obj, alternate=_marker):
        try:
            conform = getattr(obj, "__conform__", _marker)
        except Exception:
            conform = _marker
        if conform is not _marker:
            adapter = self._call_conform(conform)
            if adapter is not None:
                return adapter
        adapter = InterfaceBasePy.__adapt__(self, obj)
        if adapter is not None:
            return adapter
        if alternate is not _marker:
            return alternate
        raise TypeError("Could not adapt", obj, self)

    def __adapt__(self, obj):
        """Adapt an object to the reciever"""
        decl = _providedBy(obj)
        if isinstance(decl, SpecificationBase):
            provides = self in decl._implied
        else:
            provides = decl(self)
        if provides:
            return obj
        for hook in tuple(adapter_hooks):
            adapter = hook(self, obj)
            if adapter is not None:
                return adapter
        return None


SpecificationBase = _native.choose("SpecificationBase", SpecificationBasePy)
InterfaceBase = _native.choose("InterfaceBase", InterfaceBasePy)


class Specification(SpecificationBase):
    """A specification: something objects provide or classes implement,
    built from the specifications it extends (its bases)."""

    def __init__(self, bases=()):
        self._implied = {}
        self.dependents = weakref.WeakKeyDictionary()
        self.__bases__ = tuple(bases)

    def subscribe(self, dependent):
        """Have dependent.changed(originally_changed) called whenever this
        specification (or one it extends) changes."""
        self.dependents[dependent] = self.dependents.get(dependent, 0) + 1

    def unsubscribe(self, dependent):
        count = self.dependents.get(dependent, 0) - 1
        if count > 0:
            self.dependents[dependent] = count
        elif count == 0:
            del self.dependents[dependent]
        else:
            raise KeyError(dependent)

    @property
    def __bases__(self):
        return self.__dict__["__bases__"]

    @__bases__.setter
    def __bases__(self, bases):
        for base in bases:
            if not isinstance(base, Specification):
                raise TypeError(f"a specification can only extend specifications, not {base!r}")
        old = self.__dict__.get("__bases__", ())
        for base in old:
            base.unsubscribe(self)
        self.__dict__["__bases__"] = tuple(bases)
        for base in bases:
            base.subscribe(self)
        self.changed(self)

    def changed(self, originally_changed):
        """Recompute the resolution order and _implied, then tell the
        dependents."""
        order = ro(self)
        self.__sro__ = tuple(order)
        self.__iro__ = tuple(s for s in order if isinstance(s, InterfaceClass))
        implied = self._implied
        implied.clear()
        for decl in order:
            implied[decl] = ()
        for dependent in tuple(self.dependents.keys()):
            dependent.changed(originally_changed)

    def interfaces(self):
        """The interfaces this specification declares, each once."""
        seen = set()
        for base in self.__bases__:
            for interface in base.interfaces():
                if interface not in seen:
                    seen.add(interface)
                    yield interface

    def extends(self, interface, strict=True):
        """Whether this specification extends interface (or is it, unless
        strict)."""
        return interface in self._implied and (not strict or self is not interface)

    def get(self, name, default=None):
        """The attribute description name of the first interface in the
        resolution order that has one."""
        for interface in self.__iro__:
            value = interface.direct(name)
            if value is not None:
                return value
        return default


class InterfaceClass(InterfaceBase, Specification):
    """An interface: a named specification with attribute descriptions.

    Made by calling it, InterfaceClass("IName", bases, attrs), or with a
    class statement whose bases are interfaces:

        class IGreeter(Interface):
            def greet(name):
                "Return a greeting for name."
    """

    def __init__(self, name, bases=(), attrs=None, __doc__=None, __module__=None):
        attrs = dict(attrs or {})
        if __module__ is None:
            __module__ = attrs.get("__module__")
        if __module__ is None:
            try:
                __module__ = sys._getframe(1).f_globals["__name__"]
            except (AttributeError, KeyError, ValueError):
                __module__ = ""
        if __doc__ is None:
            __doc__ = attrs.get("__doc__", "")
        for base in bases:
            if not isinstance(base, InterfaceClass):
                raise TypeError("an interface can only extend interfaces, not " + repr(base))
        self.__name__ = name
        self.__module__ = __module__
        self.__doc__ = __doc__
        self.__identifier__ = f"{__module__}.{name}" if __module__ else name
        self._attrs = {k: v for k, v in attrs.items()
                       if not (k.startswith("__") and k.endswith("__"))}
        Specification.__init__(self, bases)

    def interfaces(self):
        yield self

    def getBases(self):
        return self.__bases__

    def names(self, all=False):
        """The attribute names this interface describes (with those of the
        interfaces it extends, when all is true)."""
        if not all:
            return list(self._attrs)
        names = {}
        for interface in reversed(self.__iro__):
            names.update(dict.fromkeys(interface._attrs))
        return list(names)

    def direct(self, name):
        return self._attrs.get(name)

    def _call_conform(self, conform):
        return conform(self)

    def __reduce__(self):
        return self.__name__

    def __repr__(self):
        return f"<{type(self).__name__} {self.__identifier__}>"


Interface = InterfaceClass("Interface", __module__="orrery.interface")

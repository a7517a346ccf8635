"""A world of interfaces, declared classes and objects, one object per
declaration scenario, built with whichever implementation orrery.interface
loaded (native or pure Python).  Imported by the tests and by child
interpreters that compare the two implementations."""

import types

from orrery.interface import (
    Interface, alsoProvides, classImplements, directlyProvides, implementedBy, implementer,
    provider,
)
from orrery.interface.declarations import Provides


class IA(Interface):
    def a():
        "Do a."


class IB(IA):
    pass


class IC(Interface):
    pass


INTERFACES = {"IA": IA, "IB": IB, "IC": IC}


class Conformed:
    """What __conform__ hands out."""


@implementer(IB)
class Declared:
    pass


class Inheriting(Declared):
    pass


@implementer(IC)
class InheritingAndOwn(Declared):
    pass


class Called:
    pass


classImplements(Called, IA)


@implementer(IA)
def factory():
    return Declared()


@provider(IC)
@implementer(IA)
class ClassProvider:
    pass


class ClassProviderSub(ClassProvider):
    pass


class Undeclared:
    pass


class ProvidedByNone:
    __providedBy__ = None


class ProvidedByRaises:
    @property
    def __providedBy__(self):
        raise RuntimeError("broken")


class SpecLike:
    """Not a specification, but it has extends and answers calls."""

    def extends(self, other):
        return other is IC

    def __call__(self, other):
        return other is IC


class ProvidedBySpecLike:
    __providedBy__ = SpecLike()


class JunkProvides:
    __provides__ = 5


class NoClass:
    @property
    def __class__(self):
        raise AttributeError("__class__")


class SharedProvides:
    __providedBy__ = None


SharedProvides.__provides__ = Provides(SharedProvides, IC)


@implementer(IA)
class Conforming:
    def __conform__(self, interface):
        return Conformed() if interface is IC else None


class LegacyDeclared:
    __implemented__ = (IC,)


classImplements(types.SimpleNamespace, IC)


def _directly(ob, *interfaces):
    directlyProvides(ob, *interfaces)
    return ob


def _also(ob, *interfaces):
    alsoProvides(ob, *interfaces)
    return ob


def objects():
    """scenario -> (object, class or factory whose implementedBy is
    compared, or None)."""
    return {
        "instance of declaring class": (Declared(), Declared),
        "instance of undeclared subclass": (Inheriting(), Inheriting),
        "instance of subclass declaring more": (InheritingAndOwn(), InheritingAndOwn),
        "instance of classImplements class": (Called(), Called),
        "declared factory": (factory, factory),
        "instance directly providing": (_directly(Declared(), IC), Declared),
        "instance also providing twice": (_also(_also(Undeclared(), IA), IC), Undeclared),
        "class providing directly": (ClassProvider, ClassProvider),
        "instance of class providing": (ClassProvider(), ClassProvider),
        "subclass of class providing": (ClassProviderSub, ClassProviderSub),
        "instance of subclass of class providing": (ClassProviderSub(), ClassProviderSub),
        "int": (3, int),
        "declared built-in type": (types.SimpleNamespace(), types.SimpleNamespace),
        "plain object": (object(), object),
        "__providedBy__ None": (ProvidedByNone(), ProvidedByNone),
        "__providedBy__ raising": (ProvidedByRaises(), ProvidedByRaises),
        "__providedBy__ specification-like": (ProvidedBySpecLike(), ProvidedBySpecLike),
        "no __class__": (NoClass(), None),
        "__provides__ not a specification": (JunkProvides(), JunkProvides),
        "__provides__ shared with the class": (SharedProvides(), SharedProvides),
        "own __provides__, broken __providedBy__":
            (_directly(SharedProvides(), IA), SharedProvides),
        "__conform__": (Conforming(), Conforming),
        "legacy __implemented__ tuple": (LegacyDeclared(), LegacyDeclared),
    }


def provided_names(ob):
    """The interfaces of INTERFACES that ob provides, by name."""
    return sorted(name for name, i in INTERFACES.items() if i.providedBy(ob))


def implemented_names(cls):
    return sorted(name for name, i in INTERFACES.items() if i.implementedBy(cls))


def adaptation(interface, ob):
    """What interface(ob) gives: 'itself', 'conformed', 'alternate' or the
    TypeError's first argument."""
    alternate = object()
    try:
        adapted = interface(ob, alternate)
    except TypeError as e:
        return e.args[0]
    if adapted is ob:
        return "itself"
    if adapted is alternate:
        return "alternate"
    return type(adapted).__name__


def summary():
    """A JSON-ready account of the whole world."""
    out = {}
    for scenario, (ob, cls) in objects().items():
        out[scenario] = {
            "provided": provided_names(ob),
            "implemented": None if cls is None else implemented_names(cls),
            "adapted": {name: adaptation(i, ob) for name, i in INTERFACES.items()},
            "extends": {a: [b for b, j in INTERFACES.items() if i.isOrExtends(j)]
                        for a, i in INTERFACES.items()},
        }
    return out

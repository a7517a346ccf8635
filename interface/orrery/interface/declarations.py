"""Declarations: which interfaces classes implement and objects provide.

    implementer(IFoo)         class decorator (or factory decorator)
    classImplements(cls, IFoo)
    provider(IFoo)            class decorator: the class object provides IFoo
    directlyProvides(ob, IFoo), alsoProvides(ob, IBar)
    implementedBy(cls), providedBy(ob)

What a class implements is an Implements specification stored as the
class's own __implemented__; what an object provides beyond its class is a
Provides specification stored as its __provides__ (for classes, a
ClassProvides).  Declared classes carry an ObjectSpecificationDescriptor as
__providedBy__.
"""

from . import _native
from . import interface as _interface
from .interface import InterfaceClass, Specification, SpecificationBase, SpecificationBasePy

__all__ = [
    "Declaration", "Implements", "Provides", "ClassProvides", "implementedBy", "providedBy",
    "getObjectSpecification", "implementer", "classImplements", "provider",
    "directlyProvides", "alsoProvides", "directlyProvidedBy", "implementedByFallback",
    "BuiltinImplementationSpecifications", "objectSpecificationDescriptor",
]

# Classes that cannot carry an __implemented__ attribute of their own (the
# built-in types, among others) have their specification kept here.
BuiltinImplementationSpecifications = {}

_marker = object()


def _normalize(decls, out=None):
    """decls flattened: nested tuples and lists opened, specifications kept."""
    if out is None:
        out = []
    for decl in decls:
        if isinstance(decl, (tuple, list)):
            _normalize(decl, out)
        elif isinstance(decl, Specification):
            out.append(decl)
        else:
            raise TypeError(f"not an interface or specification: {decl!r}")
    return out


class Declaration(Specification):
    """A specification made of declared interfaces and specifications."""

    def __init__(self, *bases):
        Specification.__init__(self, _normalize(bases))

    def __contains__(self, interface):
        return interface in self.interfaces()

    def __iter__(self):
        return iter(tuple(self.interfaces()))

    def flattened(self):
        """Every interface this declaration extends, most specific first."""
        return iter(self.__iro__)

    def __repr__(self):
        names = ", ".join(getattr(i, "__identifier__", repr(i)) for i in self.__bases__)
        return f"<{type(self).__name__}({names})>"


_empty = Declaration()


class Implements(Declaration):
    """What a class or factory implements.

    declared: the interfaces declared for it; inherit: the class whose bases
    it also takes in (None for factories and for declarations that do not
    inherit)."""

    inherit = None
    declared = ()
    __name__ = "?"

    @classmethod
    def named(cls, name, *bases):
        decl = cls(*bases)
        decl.__name__ = name
        return decl

    def __repr__(self):
        return f"<implementedBy {self.__name__}>"


def _class_name(ob):
    return f"{getattr(ob, '__module__', '?')}.{getattr(ob, '__qualname__', getattr(ob, '__name__', repr(ob)))}"


def _store(cls, decl):
    """Keep decl as what cls implements: in the class when it takes
    attributes, else in BuiltinImplementationSpecifications."""
    try:
        cls.__implemented__ = decl
    except (TypeError, AttributeError):
        BuiltinImplementationSpecifications[cls] = decl


def _inherited(cls):
    return tuple(implementedBy(base) for base in cls.__bases__)


def implementedByFallback(cls):
    """Interfaces implemented by a class or factory.
    Raises TypeError if argument is neither a class nor a callable."""
    try:
        decl = cls.__dict__["__implemented__"]
    except Exception:
        decl = _marker
    else:
        if isinstance(decl, Implements):
            return decl
    if decl is _marker:
        try:
            builtin = BuiltinImplementationSpecifications.get(cls)
        except TypeError:
            # Objects that cannot be hashed have no entry.
            builtin = None
        if builtin is not None:
            return builtin

    if decl is not _marker:
        # An older form of declaration: a specification or a tuple of them.
        try:
            declared = tuple(_normalize(decl if isinstance(decl, (tuple, list)) else (decl,)))
        except TypeError:
            raise TypeError("__implemented__ is not a declaration", cls) from None
        new = Implements.named(_class_name(cls), *declared)
        new.declared = declared
        _store(cls, new)
        return new

    if not isinstance(cls, type):
        if not callable(cls):
            raise TypeError("ImplementedBy called for non-factory", cls)
        return _empty

    decl = Implements.named(_class_name(cls), *_inherited(cls))
    decl.inherit = cls
    _store(cls, decl)
    return decl


def _install_descriptor(cls):
    if "__providedBy__" not in cls.__dict__:
        try:
            cls.__providedBy__ = objectSpecificationDescriptor
        except (TypeError, AttributeError):
            pass  # built-in types: providedBy finds their declaration all the same


def classImplements(cls, *interfaces):
    """Declare that instances of cls provide interfaces (in addition to
    what cls inherits)."""
    decl = implementedBy(cls)
    new = [i for i in _normalize(interfaces) if i not in decl.declared]
    decl.declared = decl.declared + tuple(new)
    bases = decl.declared
    if decl.inherit is not None:
        bases += _inherited(cls)
    decl.__bases__ = bases
    if isinstance(cls, type):
        _install_descriptor(cls)


class implementer:
    """Decorator declaring the interfaces that instances of a class (or
    objects made by a factory) provide."""

    def __init__(self, *interfaces):
        self.interfaces = tuple(_normalize(interfaces))

    def __call__(self, ob):
        if isinstance(ob, type):
            classImplements(ob, *self.interfaces)
            return ob
        if not callable(ob):
            raise TypeError("implementer can only declare classes and factories", ob)
        decl = Implements.named(_class_name(ob), *self.interfaces)
        decl.declared = self.interfaces
        try:
            ob.__implemented__ = decl
        except AttributeError:
            raise TypeError("cannot declare what this factory implements", ob) from None
        return ob


class Provides(Declaration):
    """What an object provides: the interfaces declared for it directly,
    then what its class implements."""

    def __init__(self, cls, *interfaces):
        self._cls = cls
        Declaration.__init__(self, *(interfaces + (implementedBy(cls),)))


class ClassProvidesBasePy(SpecificationBasePy):
    """Base type for ClassProvides objects (pure Python)."""

    __slots__ = ()

    def __get__(self, inst, cls=None):
        if cls is None:
            cls = type(inst)
        if cls is self._cls:
            if inst is None:
                return self
            return self._implements
        raise AttributeError("__provides__")


ClassProvidesBase = _native.choose("ClassProvidesBase", ClassProvidesBasePy)


class ClassProvides(Declaration, ClassProvidesBase):
    """What a class object provides (its __provides__): the interfaces
    declared for it, then what its metaclass implements.  Read through an
    instance it answers what the class implements; subclasses do not
    inherit it."""

    def __init__(self, cls, metacls, *interfaces):
        self._cls = cls
        self._implements = implementedBy(cls)
        Declaration.__init__(self, *(interfaces + (implementedBy(metacls),)))


def directlyProvidedBy(ob):
    """The interfaces declared for ob itself, without those of its class."""
    provides = getattr(ob, "__provides__", None)
    if provides is None or isinstance(provides, Implements):
        return _empty
    return Declaration(provides.__bases__[:-1])


def directlyProvides(ob, *interfaces):
    """Declare that ob itself provides interfaces, replacing what was
    declared for it before (its class's declarations stay)."""
    cls = getattr(ob, "__class__", None) or type(ob)
    interfaces = tuple(_normalize(interfaces))
    if isinstance(ob, type):
        ob.__provides__ = ClassProvides(ob, cls, *interfaces)
    else:
        ob.__provides__ = Provides(cls, *interfaces)


def alsoProvides(ob, *interfaces):
    """Declare that ob itself provides interfaces, keeping what was
    declared for it before."""
    directlyProvides(ob, directlyProvidedBy(ob), *interfaces)


class provider:
    """Class decorator declaring the interfaces the class object itself
    provides."""

    def __init__(self, *interfaces):
        self.interfaces = interfaces

    def __call__(self, ob):
        directlyProvides(ob, *self.interfaces)
        return ob


def _attr(ob, name):
    """ob.name, or _marker when looking it up fails in any way (the
    default of getattr saves raising the common AttributeError)."""
    try:
        return getattr(ob, name, _marker)
    except Exception:
        return _marker


def getObjectSpecificationFallback(ob):
    """Get an object's interfaces (internal api)"""
    provides = _attr(ob, "__provides__")
    if provides is not _marker and isinstance(provides, SpecificationBase):
        return provides
    cls = _attr(ob, "__class__")
    if cls is _marker:
        return _empty
    return implementedByFallback(cls)


def providedByFallback(ob):
    """Get an object's interfaces"""
    result = _attr(ob, "__providedBy__")
    if result is _marker:
        return getObjectSpecificationFallback(ob)
    if isinstance(result, SpecificationBase) or _attr(result, "extends") is not _marker:
        return result

    cls = ob.__class__
    provides = _attr(ob, "__provides__")
    if provides is _marker:
        return implementedByFallback(cls)
    class_provides = _attr(cls, "__provides__")
    if class_provides is _marker:
        return provides
    if class_provides is provides:
        return implementedByFallback(cls)
    return provides


class ObjectSpecificationDescriptorPy:
    """Object Specification Descriptor (pure Python)"""

    def __get__(self, inst, cls=None):
        if inst is None:
            return getObjectSpecificationFallback(cls)
        if cls is None:
            cls = type(inst)
        provides = _attr(inst, "__provides__")
        if provides is not _marker:
            return provides
        return implementedByFallback(cls)


_interface._providedBy = providedByFallback
_interface._implementedBy = implementedByFallback

implementedBy = _native.choose("implementedBy", implementedByFallback)
providedBy = _native.choose("providedBy", providedByFallback)
getObjectSpecification = _native.choose("getObjectSpecification", getObjectSpecificationFallback)
ObjectSpecificationDescriptor = _native.choose("ObjectSpecificationDescriptor",
                                               ObjectSpecificationDescriptorPy)
objectSpecificationDescriptor = ObjectSpecificationDescriptor()

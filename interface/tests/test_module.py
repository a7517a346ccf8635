"""The module frame: its types and names, the package using it, and the
declarations state it reads from orrery.interface.declarations once per
process."""

import pytest

import _orrery_interface_coptimizations as mod

TYPES = [
    ("SpecificationBase", "_interface_coptimizations", "Base type for Specification objects"),
    ("ObjectSpecificationDescriptor", "_interface_coptimizations",
     "Object Specification Descriptor"),
    ("ClassProvidesBase", "_interface_coptimizations", None),
    ("InterfaceBase", "_orrery_interface_coptimizations",
     "Interface base type providing __call__ and __adapt__"),
    ("LookupBase", "_orrery_interface_coptimizations", None),
    ("VerifyingBase", "_orrery_interface_coptimizations", None),
]

DOCS = [
    (mod.implementedBy, "Interfaces implemented by a class or factory."),
    (mod.getObjectSpecification, "Get an object's interfaces (internal api)"),
    (mod.providedBy, "Get an object's interfaces"),
    (mod.SpecificationBase.implementedBy,
     "Test whether this declaration is implemented by a class or factory."),
    (mod.SpecificationBase.providedBy,
     "Test whether an interface is implemented by this declaration"),
    (mod.InterfaceBase.__adapt__, "Adapt an object to the reciever"),
]


@pytest.mark.parametrize("name, module, doc", TYPES, ids=[t[0] for t in TYPES])
def test_types(name, module, doc):
    t = getattr(mod, name)
    assert (t.__module__, t.__name__) == (module, name)
    if doc is not None:
        assert t.__doc__.splitlines()[0] == doc
    # No fields of their own in SpecificationBase and its kin, so that one class
    # can derive from InterfaceBase and a SpecificationBase subclass.
    if name not in ("LookupBase", "VerifyingBase"):
        assert t.__basicsize__ == object.__basicsize__
    sub = type("Sub", (t,), {})
    assert isinstance(sub(), t)


def test_attributes_in_order():
    names = [n for n in vars(mod) if not n.startswith("__")]
    types_and_hooks = [n for n in names if n not in (
        "implementedBy", "getObjectSpecification", "providedBy")]
    assert types_and_hooks == [t[0] for t in TYPES] + ["adapter_hooks"]
    assert {"implementedBy", "getObjectSpecification", "providedBy"} <= set(names)
    assert isinstance(mod.adapter_hooks, list)
    assert mod.ClassProvidesBase.__base__ is mod.SpecificationBase
    assert mod.VerifyingBase.__base__ is mod.LookupBase


@pytest.mark.parametrize("function, doc", DOCS, ids=[d[1][:30] for d in DOCS])
def test_docstrings(function, doc):
    assert function.__doc__.splitlines()[0] == doc


def test_package_uses_the_native_pieces(native):
    from orrery.interface import declarations, interface, registry

    pairs = [
        (interface.SpecificationBase, native.SpecificationBase),
        (interface.InterfaceBase, native.InterfaceBase),
        (interface.adapter_hooks, native.adapter_hooks),
        (declarations.ClassProvidesBase, native.ClassProvidesBase),
        (declarations.ObjectSpecificationDescriptor, native.ObjectSpecificationDescriptor),
        (declarations.implementedBy, native.implementedBy),
        (declarations.providedBy, native.providedBy),
        (declarations.getObjectSpecification, native.getObjectSpecification),
        (registry.LookupBase, native.LookupBase),
        (registry.VerifyingBase, native.VerifyingBase),
    ]
    for ours, theirs in pairs:
        assert ours is theirs


def test_pure_python_mode_leaves_the_module_unloaded(child):
    result = child("""
        from orrery.interface import declarations, interface, registry
        result = [
            "_orrery_interface_coptimizations" in sys.modules,
            interface.SpecificationBase is interface.SpecificationBasePy,
            declarations.providedBy is declarations.providedByFallback,
            registry.VerifyingBase is registry.VerifyingBasePy,
        ]
    """, pure=True).result
    assert result == [False, True, True, True]


def test_implements_not_a_type_is_refused_until_mended(child):
    result = child("""
        import _orrery_interface_coptimizations as mod
        from orrery.interface import declarations
        class C:
            pass
        real = declarations.Implements
        declarations.Implements = 42
        try:
            mod.implementedBy(C)
        except TypeError as e:
            first = str(e)
        declarations.Implements = real
        # The failed attempt left the state unfilled: this one fills it.
        spec = mod.implementedBy(C)
        declarations.Implements = 42
        # Filled for good: later changes to the module are not seen.
        again = mod.implementedBy(C)
        result = [first, type(spec).__name__, again is spec]
    """).result
    assert result == ["orrery.interface.declarations.Implements is not a type",
                      "Implements", True]


def test_failed_import_of_declarations_propagates_then_retries(child):
    result = child("""
        import _orrery_interface_coptimizations as mod
        import orrery.interface.declarations as declarations
        sys.modules["orrery.interface.declarations"] = None
        errors = []
        for call in (mod.implementedBy, mod.getObjectSpecification):
            try:
                call(type("C", (), {}))
            except ImportError:
                errors.append("ImportError")
        sys.modules["orrery.interface.declarations"] = declarations
        result = [errors, mod.providedBy(object()) is declarations.implementedBy(object)]
    """).result
    assert result == [["ImportError", "ImportError"], True]


def test_fallback_is_called_only_when_needed(child):
    # The native implementedBy answers from the class's own __implemented__
    # or the built-in table, and asks the Python fallback otherwise.
    result = child("""
        import _orrery_interface_coptimizations as mod
        from orrery.interface import declarations, Interface
        calls = []
        real = declarations.implementedByFallback
        def counting(cls):
            calls.append(getattr(cls, "__name__", "?"))
            return real(cls)
        declarations.implementedByFallback = counting

        class IX(Interface):
            pass
        @declarations.implementer(IX)
        class Declared:
            pass
        class Listed:
            pass
        listed = declarations.Implements.named("Listed", IX)
        declarations.BuiltinImplementationSpecifications[Listed] = listed
        class Legacy:
            __implemented__ = (IX,)

        calls.clear()
        answers = [mod.implementedBy(Declared) is Declared.__dict__["__implemented__"],
                   mod.implementedBy(Listed) is listed,
                   IX.implementedBy(Legacy)]
        result = [answers, calls]
    """).result
    assert result == [[True, True, True], ["Legacy"]]

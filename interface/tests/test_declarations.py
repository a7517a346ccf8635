"""providedBy, implementedBy, isOrExtends and adaptation over a table of
declaration scenarios, native against the pure-Python path."""

import pytest

from orrery.interface import declarations
from orrery.interface.declarations import ObjectSpecificationDescriptorPy
from orrery.interface.interface import InterfaceBasePy, SpecificationBasePy

# scenario -> (interfaces the object provides, interfaces its class or
# factory implements, or None when it has no class)
EXPECTED = {
    "instance of declaring class": (["IA", "IB"], ["IA", "IB"]),
    "instance of undeclared subclass": (["IA", "IB"], ["IA", "IB"]),
    "instance of subclass declaring more": (["IA", "IB", "IC"], ["IA", "IB", "IC"]),
    "instance of classImplements class": (["IA"], ["IA"]),
    "declared factory": ([], ["IA"]),
    "instance directly providing": (["IA", "IB", "IC"], ["IA", "IB"]),
    "instance also providing twice": (["IA", "IC"], []),
    "class providing directly": (["IC"], ["IA"]),
    "instance of class providing": (["IA"], ["IA"]),
    "subclass of class providing": ([], ["IA"]),
    "instance of subclass of class providing": (["IA"], ["IA"]),
    "int": ([], []),
    "declared built-in type": (["IC"], ["IC"]),
    "plain object": ([], []),
    "__providedBy__ None": ([], []),
    "__providedBy__ raising": ([], []),
    "__providedBy__ specification-like": (["IC"], []),
    "no __class__": ([], None),
    "__provides__ not a specification": ([], []),
    "__provides__ shared with the class": ([], []),
    "own __provides__, broken __providedBy__": (["IA"], []),
    "__conform__": (["IA"], ["IA"]),
    "legacy __implemented__ tuple": (["IC"], ["IC"]),
}


def expected_adaptation(scenario, provided, name):
    if scenario == "__conform__" and name == "IC":
        return "Conformed"
    return "itself" if name in provided else "alternate"


@pytest.fixture(scope="module")
def objects(world):
    return world.objects()


def test_table_covers_every_scenario(objects):
    assert set(objects) == set(EXPECTED)


@pytest.mark.parametrize("scenario", sorted(EXPECTED))
def test_scenario_answers(world, objects, scenario):
    ob, cls = objects[scenario]
    provided, implemented = EXPECTED[scenario]
    assert world.provided_names(ob) == provided
    if cls is not None:
        assert world.implemented_names(cls) == implemented
    for name, interface in world.INTERFACES.items():
        assert world.adaptation(interface, ob) == expected_adaptation(scenario, provided, name)


@pytest.mark.parametrize("scenario", sorted(EXPECTED))
def test_native_and_pure_functions_agree(world, objects, scenario):
    ob, cls = objects[scenario]
    assert declarations.providedBy(ob) is declarations.providedByFallback(ob)
    assert (declarations.getObjectSpecification(ob)
            is declarations.getObjectSpecificationFallback(ob))
    if cls is not None:
        assert declarations.implementedBy(cls) is declarations.implementedByFallback(cls)
    alternate = object()
    for interface in world.INTERFACES.values():
        assert interface.providedBy(ob) == SpecificationBasePy.providedBy(interface, ob)
        if cls is not None:
            assert (interface.implementedBy(cls)
                    == SpecificationBasePy.implementedBy(interface, cls))
        native = interface(ob, alternate)
        pure = InterfaceBasePy.__call__(interface, ob, alternate)
        assert native is pure or type(native) is type(pure) is world.Conformed


@pytest.mark.parametrize("on_class", [False, True], ids=["instance", "class"])
@pytest.mark.parametrize("scenario", [
    "instance of declaring class", "instance directly providing",
    "instance of class providing", "instance of subclass of class providing",
])
def test_descriptor_agrees_with_pure_descriptor(objects, scenario, on_class):
    ob, cls = objects[scenario]
    descriptor = declarations.objectSpecificationDescriptor
    inst = None if on_class else ob
    assert (descriptor.__get__(inst, cls)
            is ObjectSpecificationDescriptorPy.__get__(descriptor, inst, cls))


def test_pure_python_package_gives_the_same_world(child):
    code = """
        import interface_scenarios, orrery.interface
        assert orrery.interface.NATIVE is {native}
        assert ("_orrery_interface_coptimizations" in sys.modules) is {native}
        result = interface_scenarios.summary()
    """
    native = child(code.format(native=True)).result
    pure = child(code.format(native=False), pure=True).result
    assert pure == native
    assert {s: (v["provided"], v["implemented"]) for s, v in native.items()} == {
        s: tuple(v) for s, v in EXPECTED.items()}


def test_extends_follows_interface_bases(world):
    IA, IB, IC = world.IA, world.IB, world.IC
    assert IB.isOrExtends(IA) and IB.extends(IA)
    # Calling a declaration (not an interface: that adapts) tests extension.
    assert declarations.implementedBy(world.Declared)(IA)
    assert not declarations.implementedBy(world.Declared)(IC)
    assert not IA.isOrExtends(IB) and not IB.extends(IB) and IB.extends(IB, strict=False)
    assert not IC.isOrExtends(IA)
    assert list(IB.__iro__) == [IB, IA, world.Interface]


def test_later_declaration_reaches_subclasses(world):
    # A class that inherited its specification sees what its base declares
    # afterwards.
    class Base:
        pass

    class Derived(Base):
        pass

    assert not world.IC.implementedBy(Derived)
    declarations.classImplements(Base, world.IC)
    assert world.IC.implementedBy(Derived)
    assert world.IC.providedBy(Derived())


def test_contradicting_declaration_order_still_resolves(world):
    # C3 has no order for (IA, IB) when IB extends IA; the depth-first
    # order is used instead.
    @declarations.implementer(world.IA, world.IB)
    class Both:
        pass

    order = list(declarations.implementedBy(Both).__sro__)
    assert order.index(world.IB) < order.index(world.IA)
    assert world.IA.providedBy(Both()) and world.IB.providedBy(Both())


def _replace_with_other(cls, world):
    @declarations.implementer(world.IC)
    class Other:
        pass
    cls.__implemented__ = declarations.implementedBy(Other)


def _delete(cls, world):
    del cls.__implemented__


def _legacy_tuple(cls, world):
    cls.__implemented__ = (world.IC,)


@pytest.mark.parametrize("change", [_replace_with_other, _delete, _legacy_tuple],
                         ids=["replaced by another class's", "deleted", "legacy tuple"])
def test_implementedBy_follows_a_changed_class_dictionary(native, world, change):
    # implementedBy of a class asked before must see the class's own
    # dictionary as it is now, not as it was.
    @declarations.implementer(world.IA)
    class Declared:
        pass

    for _ in range(3):
        assert native.implementedBy(Declared) is Declared.__dict__["__implemented__"]
    change(Declared, world)
    result = native.implementedBy(Declared)
    assert result is declarations.implementedByFallback(Declared)
    assert result is Declared.__dict__["__implemented__"]


def test_implementedBy_of_classes_made_and_dropped_in_turn(native, world):
    # Classes that die free their dictionaries, whose memory the next ones
    # may reuse: each class is answered with its own declaration.
    for i in range(200):
        interface = world.IA if i % 2 else world.IC
        cls = declarations.implementer(interface)(type(f"C{i}", (), {}))
        assert native.implementedBy(cls) is cls.__dict__["__implemented__"]
        assert interface.implementedBy(cls)
        del cls


class _Callable:
    def __call__(self):
        pass


@pytest.mark.parametrize("make", [lambda: (lambda: None), _Callable],
                         ids=["function", "callable instance"])
def test_implementedBy_follows_a_factory_whose_dictionary_is_swapped(native, world, make):
    # A factory's __dict__ can be replaced by another dictionary, and the
    # one it had freed: each answer comes from the dictionary it has now.
    factory = declarations.implementer(world.IA)(make())
    for interface in (world.IB, world.IC, world.IA, world.IB):
        assert native.implementedBy(factory) is factory.__dict__["__implemented__"]
        declared = declarations.implementer(interface)(make()).__implemented__
        # The old dictionary goes first, so that the new one may take its
        # memory.
        factory.__dict__ = {}
        factory.__dict__ = {"__implemented__": declared}
        assert native.implementedBy(factory) is declared
        assert interface.implementedBy(factory)


@pytest.mark.parametrize("bad", [42, "text", None], ids=["int", "str", "None"])
def test_implementedBy_of_non_factory_raises(native, world, bad):
    with pytest.raises(TypeError, match="ImplementedBy called for non-factory"):
        native.implementedBy(bad)
    with pytest.raises(TypeError, match="ImplementedBy called for non-factory"):
        declarations.implementedByFallback(bad)
    with pytest.raises(TypeError, match="ImplementedBy called for non-factory"):
        world.IA.implementedBy(bad)


def test_declaring_non_interface_is_refused(world):
    with pytest.raises(TypeError, match="not an interface"):
        declarations.implementer(object())

"""SpecificationBase, ClassProvidesBase and ObjectSpecificationDescriptor:
reading the instance dictionary, their errors and descriptor access."""

import gc

import pytest

from orrery.interface import declarations


@pytest.fixture
def spec_class(native):
    class Spec(native.SpecificationBase):
        pass
    return Spec


def make_spec(cls, implied):
    spec = cls()
    spec._implied = implied
    return spec


def test_membership_reads_implied(spec_class):
    other = object()
    spec = make_spec(spec_class, {other: ()})
    assert spec(other) is True and spec.isOrExtends(other) is True
    assert spec(object()) is False
    spec._implied = {}
    assert spec(other) is False


@pytest.mark.parametrize("args, kwargs", [((), {}), ((1, 2), {}), ((), {"other": 1})],
                         ids=["none", "two", "keyword"])
def test_call_takes_exactly_one_positional(spec_class, args, kwargs):
    with pytest.raises(TypeError):
        make_spec(spec_class, {})(*args, **kwargs)


def test_implied_only_from_instance_dictionary(native):
    class PropertySpec(native.SpecificationBase):
        _implied = property(lambda self: {1: ()})

    class ClassAttrSpec(native.SpecificationBase):
        _implied = {1: ()}

    class SlotSpec(native.SpecificationBase):
        __slots__ = ("_implied",)

    slotted = SlotSpec()
    slotted._implied = {1: ()}
    for spec in (PropertySpec(), ClassAttrSpec(), slotted, native.SpecificationBase()):
        with pytest.raises(AttributeError) as info:
            spec.isOrExtends(1)
        assert info.value.args == ("_implied",)


@pytest.mark.parametrize("implied", [[1], (1,), None, "1"], ids=["list", "tuple", "None", "str"])
def test_implied_must_be_a_dict(spec_class, implied):
    spec = make_spec(spec_class, implied)
    with pytest.raises(TypeError, match="not a dict"):
        spec(1)


def test_unhashable_other_raises(spec_class):
    with pytest.raises(TypeError, match="unhashable"):
        make_spec(spec_class, {}).isOrExtends([])


def test_providedBy_calls_a_non_specification(native, spec_class):
    # providedBy may give any object with extends; it is asked by calling.
    asked = []

    class Answer:
        def extends(self, other):
            return True

        def __call__(self, other):
            asked.append(other)
            return "yes"

    class Ob:
        __providedBy__ = Answer()

    spec = make_spec(spec_class, {})
    assert spec.providedBy(Ob()) == "yes" and asked == [spec]


def test_class_provides_descriptor(native, world):
    cp = world.ClassProvider.__dict__["__provides__"]
    implements = declarations.implementedBy(world.ClassProvider)
    inst = world.ClassProvider()
    assert world.ClassProvider.__provides__ is cp
    assert cp.__get__(None, world.ClassProvider) is cp
    assert inst.__provides__ is implements
    # No owner passed: the instance's type is the owner.
    assert cp.__get__(inst) is implements
    for access in (lambda: world.ClassProviderSub.__provides__,
                   lambda: world.ClassProviderSub().__provides__,
                   lambda: cp.__get__(None, world.ClassProviderSub)):
        with pytest.raises(AttributeError) as info:
            access()
        assert info.value.args == ("__provides__",)


@pytest.mark.parametrize("missing", ["_cls", "_implements"])
def test_class_provides_needs_its_dictionary_entries(native, missing):
    class Owner:
        pass

    class CP(native.ClassProvidesBase):
        pass

    cp = CP()
    cp._cls = Owner
    cp._implements = "implements"
    del cp.__dict__[missing]
    with pytest.raises(AttributeError) as info:
        cp.__get__(Owner(), Owner)
    assert info.value.args == (missing,)


def test_object_specification_descriptor(native, world):
    descriptor = declarations.objectSpecificationDescriptor
    inst = world.Declared()
    implements = declarations.implementedBy(world.Declared)
    assert descriptor.__get__(inst, world.Declared) is implements
    assert descriptor.__get__(inst) is implements
    declarations.directlyProvides(inst, world.IC)
    assert descriptor.__get__(inst) is inst.__dict__["__provides__"]
    # On the class: what the class object provides.
    assert descriptor.__get__(None, world.ClassProvider) is world.ClassProvider.__provides__
    assert descriptor.__get__(None, world.Declared) is declarations.implementedBy(type)
    with pytest.raises(TypeError):
        descriptor.__get__(None, None)


def test_getObjectSpecification_ignores_providedBy(native, world):
    class Ob:
        __providedBy__ = declarations.Declaration(world.IC)

    assert native.providedBy(Ob()) is Ob.__providedBy__
    assert native.getObjectSpecification(Ob()) is declarations.implementedBy(Ob)


def test_no_class_gives_empty(native, world):
    ob = world.NoClass()
    assert native.providedBy(ob) is declarations._empty
    assert native.getObjectSpecification(ob) is declarations._empty


def test_specifications_are_collected(native, world):
    # Specifications are in cycles with their bases' dependents; classes
    # with declarations must still go away.
    import weakref

    @declarations.implementer(world.IA)
    class Temporary:
        pass

    ref = weakref.ref(declarations.implementedBy(Temporary))
    del Temporary
    gc.collect()
    assert ref() is None

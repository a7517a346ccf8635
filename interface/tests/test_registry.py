"""The adapter registry of the package over the caching lookup bases:
registrations, specificity, names, multi-adapters, subscriptions, base
registries and invalidation, with the native and the pure-Python bases."""

import pytest

from orrery.interface import (
    AdapterRegistry, InterfaceClass, adapter_hooks, classImplements, implementedBy, implementer,
    providedBy,
)
from orrery.interface import registry as registry_module




@pytest.fixture(scope="module")
def I(native):
    """Interfaces: IA <- IB, IP <- IPSub, IQ."""
    names = {}
    names["IA"] = InterfaceClass("IA")
    names["IB"] = InterfaceClass("IB", (names["IA"],))
    names["IP"] = InterfaceClass("IP")
    names["IPSub"] = InterfaceClass("IPSub", (names["IP"],))
    names["IQ"] = InterfaceClass("IQ")
    return type("I", (), names)


@pytest.fixture(params=["native", "pure"])
def Registry(request, native):
    if request.param == "native":
        assert issubclass(AdapterRegistry.LookupClass, native.VerifyingBase)
        return AdapterRegistry
    lookup = type("PureLookup", (registry_module.AdapterLookupMixin,
                                 registry_module.VerifyingBasePy), {})
    return type("PureRegistry", (AdapterRegistry,), {"LookupClass": lookup})


class Adapter:
    def __init__(self, *context):
        self.context = context


class OtherAdapter(Adapter):
    pass


def test_most_specific_registration_wins(Registry, I):
    reg = Registry()
    reg.register([I.IA], I.IP, "", Adapter)
    reg.register([I.IB], I.IP, "", OtherAdapter)
    assert reg.lookup1(I.IB, I.IP) is OtherAdapter
    assert reg.lookup1(I.IA, I.IP) is Adapter
    assert reg.lookup1(I.IQ, I.IP) is None
    assert reg.lookup((I.IB,), I.IPSub) is None


def test_adapter_to_an_extending_interface_serves(Registry, I):
    reg = Registry()
    reg.register([I.IA], I.IPSub, "", Adapter)
    assert reg.lookup1(I.IA, I.IP) is Adapter
    assert reg.lookup1(I.IA, I.IPSub) is Adapter


def test_registration_for_anything(Registry, I):
    reg = Registry()
    reg.register([None], I.IP, "", Adapter)
    assert reg.queryAdapter(3, I.IP).context == (3,)
    assert reg.queryAdapter(object(), I.IQ, default="none") == "none"


def test_names_and_lookupAll(Registry, I):
    base = Registry()
    reg = Registry([base])
    base.register([I.IA], I.IP, "x", Adapter)
    base.register([I.IA], I.IP, "y", Adapter)
    reg.register([I.IA], I.IP, "x", OtherAdapter)
    assert reg.lookup1(I.IA, I.IP, "x") is OtherAdapter
    assert reg.lookup1(I.IA, I.IP, "y") is Adapter
    assert reg.lookup1(I.IA, I.IP) is None
    assert dict(reg.lookupAll([I.IB], I.IP)) == {"x": OtherAdapter, "y": Adapter}


def test_multi_adapters(Registry, I):
    @implementer(I.IA)
    class A:
        pass

    @implementer(I.IQ)
    class Q:
        pass

    reg = Registry()
    reg.register([I.IA, I.IQ], I.IP, "", Adapter)
    a, q = A(), Q()
    assert reg.queryMultiAdapter((a, q), I.IP).context == (a, q)
    assert reg.queryMultiAdapter((q, a), I.IP, default="none") == "none"
    assert reg.lookup((implementedBy(A), implementedBy(Q)), I.IP) is Adapter


def test_subscriptions(Registry, I):
    base = Registry()
    reg = Registry([base])
    seen = []
    first = lambda ob: seen.append(("first", ob))
    second = lambda ob: ("second", ob)
    base.subscribe([I.IA], I.IP, first)
    reg.subscribe([I.IB], I.IP, second)
    assert set(reg.subscriptions([I.IB], I.IP)) == {first, second}
    assert reg.subscriptions([I.IA], I.IP) == (first,)

    @implementer(I.IB)
    class B:
        pass

    b = B()
    assert reg.subscribers((b,), I.IP) == [("second", b)] and seen == [("first", b)]
    reg.unsubscribe([I.IB], I.IP, second)
    assert reg.subscriptions([I.IB], I.IP) == (first,)


def test_changes_reach_cached_answers(Registry, I):
    reg = Registry()
    generation = reg._generation
    assert reg.lookup1(I.IA, I.IP) is None
    reg.register([I.IA], I.IP, "", Adapter)
    assert reg._generation > generation
    assert reg.lookup1(I.IA, I.IP) is Adapter
    reg.unregister([I.IA], I.IP, "")
    assert reg.lookup1(I.IA, I.IP) is None
    assert reg._adapters[1] == {}


def test_base_registries_are_verified(Registry, I):
    root = Registry()
    middle = Registry([root])
    leaf = Registry([middle])
    assert leaf.ro == (leaf, middle, root)
    assert leaf.lookup1(I.IA, I.IP) is None
    root.register([I.IA], I.IP, "", Adapter)
    assert leaf.lookup1(I.IA, I.IP) is Adapter
    middle.register([I.IA], I.IP, "", OtherAdapter)
    assert leaf.lookup1(I.IA, I.IP) is OtherAdapter
    other = Registry()
    middle.__bases__ = (other,)
    assert leaf.ro == (leaf, middle, other)
    middle.unregister([I.IA], I.IP, "")
    assert leaf.lookup1(I.IA, I.IP) is None


def test_later_declaration_invalidates_answers(Registry, I):
    class Late:
        pass

    reg = Registry()
    reg.register([I.IA], I.IP, "", Adapter)
    assert reg.queryAdapter(Late(), I.IP) is None
    classImplements(Late, I.IB)
    assert isinstance(reg.queryAdapter(Late(), I.IP), Adapter)


def test_registry_as_adapter_hook(Registry, I):
    @implementer(I.IA)
    class A:
        pass

    reg = Registry()
    reg.register([I.IA], I.IQ, "", Adapter)
    adapter_hooks.append(reg.adapter_hook)
    try:
        a = A()
        adapted = I.IQ(a)
        assert isinstance(adapted, Adapter) and adapted.context == (a,)
        assert I.IP(a, None) is None
    finally:
        adapter_hooks.remove(reg.adapter_hook)


@pytest.mark.parametrize("call", [
    lambda reg, I: reg.register([I.IA], I.IP, 3, Adapter),
    lambda reg, I: reg.register([object()], I.IP, "", Adapter),
    lambda reg, I: reg.register(5, I.IP, "", Adapter),
], ids=["name not a string", "required not a specification", "required not iterable"])
def test_bad_registrations(Registry, I, call):
    reg = Registry()
    with pytest.raises(TypeError):
        call(reg, I)

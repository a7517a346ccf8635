"""The caching lookup bases: hits and misses, names, defaults, the
lookup-all and subscriptions caches, reset by changed, and VerifyingBase
following the generations of the base registries.  Every test runs against
the native types and their pure-Python equivalents."""

import gc
import weakref

import pytest

from orrery.interface import AdapterRegistry, InterfaceClass, implementer, providedBy
from orrery.interface import registry as registry_module

NOT_GIVEN = "<not given>"


def counting_class(base):
    """A lookup over answers given as a dict; every _uncached_* call is
    recorded in calls."""
    class Counting(base):
        def __init__(self, answers=None, registry=None):
            self.answers = answers or {}
            self.calls = []
            self._registry = registry
            self.changes = 0

        def _uncached_lookup(self, required, provided, name=NOT_GIVEN):
            self.calls.append(("lookup", required, provided, name))
            key = (required, provided, "" if name is NOT_GIVEN else name)
            answer = self.answers.get(key)
            if isinstance(answer, Exception):
                raise answer
            return answer

        def _uncached_lookupAll(self, required, provided):
            self.calls.append(("lookupAll", required, provided))
            return ("all", required, provided)

        def _uncached_subscriptions(self, required, provided):
            self.calls.append(("subscriptions", required, provided))
            return ("subscribers", required, provided)

        def changed(self, originally_changed):
            self.changes += 1
            super().changed(originally_changed)

    return Counting


@pytest.fixture(params=["native", "pure"])
def impl(request, native):
    """(LookupBase, VerifyingBase) of one implementation."""
    if request.param == "native":
        return native.LookupBase, native.VerifyingBase
    return registry_module.LookupBasePy, registry_module.VerifyingBasePy


@pytest.fixture(params=["LookupBase", "VerifyingBase"])
def Lookup(request, impl):
    """A counting lookup on either base; the VerifyingBase ones watch a
    real registry without bases."""
    base = impl[request.param == "VerifyingBase"]
    cls = counting_class(base)
    if request.param == "VerifyingBase":
        return lambda answers=None: cls(answers, AdapterRegistry())
    return cls


@pytest.fixture
def specs():
    return [InterfaceClass(name) for name in ("IR1", "IR2", "IP")]


def lookups(lk):
    return [c for c in lk.calls if c[0] == "lookup"]


def test_lookup_then_lookup1_share_one_computation(Lookup, specs):
    r1, _, p = specs
    lk = Lookup({((r1,), p, ""): "adapter"})
    assert lk.lookup((r1,), p) == "adapter"
    assert lk.lookup1(r1, p) == "adapter"
    assert lk.lookup([r1], p) == "adapter"
    assert lookups(lk) == [("lookup", (r1,), p, NOT_GIVEN)]


def test_lookup1_miss_is_computed_for_the_one_tuple(Lookup, specs):
    r1, _, p = specs
    lk = Lookup({((r1,), p, ""): "adapter"})
    assert lk.lookup1(r1, p) == "adapter"
    assert lk.lookup((r1,), p) == "adapter"
    assert lookups(lk) == [("lookup", (r1,), p, NOT_GIVEN)]


def test_none_is_cached_and_replaced_by_default(Lookup, specs):
    r1, _, p = specs
    lk = Lookup()
    assert lk.lookup1(r1, p) is None
    assert lk.lookup1(r1, p, "", "default") == "default"
    assert lk.lookup((r1,), p, default=0) == 0
    assert len(lookups(lk)) == 1


@pytest.mark.parametrize("first, second, shared", [
    ({}, {"name": ""}, True),
    ({"name": ""}, {}, True),
    ({}, {"name": "x"}, False),
    ({"name": "x"}, {"name": "y"}, False),
    ({"name": "x"}, {"name": "x"}, True),
], ids=["none then empty", "empty then none", "none then x", "x then y", "x twice"])
def test_names(Lookup, specs, first, second, shared):
    r1, _, p = specs
    lk = Lookup({((r1,), p, "x"): "x-adapter", ((r1,), p, ""): "plain"})
    a = lk.lookup1(r1, p, **first)
    b = lk.lookup((r1,), p, **second)
    assert len(lookups(lk)) == (1 if shared else 2)
    answers = {"": "plain", "x": "x-adapter", "y": None}
    assert a == answers[first.get("name", "")]
    assert b == answers[second.get("name", "")]


def test_name_is_passed_only_when_given(Lookup, specs):
    r1, _, p = specs
    lk = Lookup()
    lk.lookup((r1,), p)
    lk.lookup((r1, r1), p, "")
    assert [c[3] for c in lookups(lk)] == [NOT_GIVEN, ""]


def test_multi_required_keys_by_tuple(Lookup, specs):
    r1, r2, p = specs
    lk = Lookup({((r1, r2), p, ""): "multi", ((), p, ""): "none required"})
    assert lk.lookup((r1, r2), p) == "multi"
    assert lk.lookup([r1, r2], p) == "multi"
    assert lk.lookup((r2, r1), p) is None
    assert lk.lookup((), p) == "none required"
    assert len(lookups(lk)) == 3


def test_failed_computation_is_not_stored(Lookup, specs):
    r1, _, p = specs
    lk = Lookup({((r1,), p, ""): LookupError("no")})
    for _ in range(2):
        with pytest.raises(LookupError):
            lk.lookup1(r1, p)
    assert len(lookups(lk)) == 2


@pytest.mark.parametrize("method", ["lookupAll", "subscriptions"])
def test_all_caches_by_tuple(Lookup, specs, method):
    r1, r2, p = specs
    lk = Lookup()
    first = getattr(lk, method)([r1, r2], p)
    assert getattr(lk, method)((r1, r2), p) is first
    assert getattr(lk, method)((r1,), p) is not first
    assert [c[0] for c in lk.calls] == [method, method]
    assert lk.calls[0] == (method, (r1, r2), p)


def test_changed_forgets_everything(Lookup, specs):
    r1, _, p = specs
    lk = Lookup()
    lk.lookup1(r1, p), lk.lookupAll((r1,), p), lk.subscriptions((r1,), p)
    assert lk.changed(None) is None
    lk.lookup1(r1, p), lk.lookupAll((r1,), p), lk.subscriptions((r1,), p)
    assert [c[0] for c in lk.calls] == ["lookup", "lookupAll", "subscriptions"] * 2


def test_queryAdapter_and_adapter_hook(Lookup, specs):
    _, _, p = specs
    IObj = InterfaceClass("IObj")

    @implementer(IObj)
    class Obj:
        pass

    made = []

    def factory(ob):
        made.append(ob)
        return ("adapted", ob) if not getattr(ob, "decline", False) else None

    lk = Lookup({((providedBy(Obj()),), p, ""): factory})
    ob = Obj()
    assert lk.queryAdapter(ob, p) == ("adapted", ob)
    assert lk.adapter_hook(p, ob) == ("adapted", ob)
    assert lk.lookup1(providedBy(ob), p) is factory
    assert len(lookups(lk)) == 1
    ob.decline = True
    assert lk.queryAdapter(ob, p, "", "default") == "default"
    assert lk.queryAdapter(ob, p) is None
    assert lk.adapter_hook(p, ob, default="default") == "default"
    # No factory at all: default, or None.
    assert lk.queryAdapter(ob, specs[0], default=7) == 7
    assert lk.adapter_hook(specs[0], ob) is None


def test_factory_error_propagates(Lookup, specs):
    _, _, p = specs

    def factory(ob):
        raise ValueError("factory")

    lk = Lookup({((providedBy(1),), p, ""): factory})
    with pytest.raises(ValueError, match="factory"):
        lk.queryAdapter(1, p)


@pytest.mark.parametrize("call", [
    lambda lk, p: lk.lookup(p, p, "", None, 5),
    lambda lk, p: lk.lookup1(p),
    lambda lk, p: lk.lookup1(p, p, nme="x"),
    lambda lk, p: lk.lookup1(p, p, name="x", required=p),
    lambda lk, p: lk.lookupAll(p, p, p),
    lambda lk, p: lk.changed(),
    lambda lk, p: lk.lookup(5, p),
    lambda lk, p: lk.lookup1([], p),
    lambda lk, p: lk.lookup((p,), {}),
], ids=["too many", "too few", "bad keyword", "twice", "lookupAll three", "changed none",
        "required not iterable", "unhashable required", "unhashable provided"])
def test_bad_arguments_raise_type_error(Lookup, specs, call):
    with pytest.raises(TypeError):
        call(Lookup(), specs[2])


def test_keywords(Lookup, specs):
    r1, _, p = specs
    lk = Lookup({((r1,), p, "n"): "named"})
    assert lk.lookup(required=(r1,), provided=p, name="n") == "named"
    assert lk.lookup1(r1, provided=p, name="n", default=1) == "named"
    assert lk.lookupAll(required=(r1,), provided=p)[0] == "all"
    assert lk.subscriptions((r1,), provided=p)[0] == "subscribers"


def test_reset_during_computation(Lookup, specs):
    # The caches may be dropped while a lookup computes its answer.
    r1, _, p = specs
    lk = Lookup()

    def computing(required, provided, name=NOT_GIVEN):
        lk.changed(None)
        lk.lookupAll(required, provided)
        return "computed"

    lk._uncached_lookup = computing
    assert lk.lookup1(r1, p) == "computed"
    assert lk.lookup((r1,), p) == "computed"


def test_lookup_objects_are_collected(Lookup, specs):
    r1, _, p = specs
    lk = Lookup()
    lk.answers[((r1,), p, "")] = lk  # a cycle through the cache
    assert lk.lookup1(r1, p) is lk
    ref = weakref.ref(lk)
    del lk
    gc.collect()
    assert ref() is None


class TestVerifying:
    @pytest.fixture
    def verifying(self, impl):
        cls = counting_class(impl[1])
        base = AdapterRegistry()
        middle = AdapterRegistry([base])
        registry = AdapterRegistry([middle])
        return cls({}, registry), registry, middle, base

    def test_first_lookup_resets_to_note_generations(self, verifying, specs):
        lk, registry, middle, base = verifying
        assert lk.changes == 0
        lk.lookup1(specs[0], specs[2])
        assert lk.changes == 1
        lk.lookup1(specs[0], specs[2])
        assert lk.changes == 1 and len(lookups(lk)) == 1

    @pytest.mark.parametrize("method", [
        lambda lk, s: lk.lookup((s[0],), s[2]),
        lambda lk, s: lk.lookup1(s[0], s[2]),
        lambda lk, s: lk.queryAdapter(1, s[2]),
        lambda lk, s: lk.adapter_hook(s[2], 1),
        lambda lk, s: lk.lookupAll((s[0],), s[2]),
        lambda lk, s: lk.subscriptions((s[0],), s[2]),
    ], ids=["lookup", "lookup1", "queryAdapter", "adapter_hook", "lookupAll", "subscriptions"])
    def test_base_generation_change_resets(self, verifying, specs, method):
        lk, registry, middle, base = verifying
        method(lk, specs)
        calls = len(lk.calls)
        registry._generation += 1  # the registry itself is not watched
        method(lk, specs)
        assert lk.changes == 1 and len(lk.calls) == calls
        for changed in (base, middle):
            changed._generation += 1
            method(lk, specs)
        assert lk.changes == 3 and len(lk.calls) == 3 * calls

    def test_generation_error_propagates(self, verifying, specs):
        lk, registry, middle, base = verifying
        lk.lookup1(specs[0], specs[2])
        del base._generation
        with pytest.raises(AttributeError):
            lk.lookup1(specs[0], specs[2])
        base._generation = 0
        assert lk.lookup1(specs[0], specs[2]) is None

    def test_changed_failure_leaves_it_unverified(self, verifying, specs):
        lk, registry, middle, base = verifying
        lk._registry = None
        with pytest.raises(AttributeError):
            lk.lookup1(specs[0], specs[2])
        lk._registry = registry
        assert lk.lookup1(specs[0], specs[2]) is None
        assert lk.changes == 2


def test_reference_counts_stay_put(native, specs):
    import sys

    r1, r2, p = specs
    IObj = InterfaceClass("IObj")

    @implementer(IObj)
    class Obj:
        pass

    ob = Obj()
    default = object()
    adapter = object()
    result = object()
    name = "refcount-name"
    lk = counting_class(native.VerifyingBase)({
        ((r1,), p, ""): result, ((providedBy(ob),), p, ""): lambda o: adapter,
        ((r1, r2), p, name): result}, AdapterRegistry([AdapterRegistry()]))
    watched = [r1, r2, p, ob, default, adapter, result, name, IObj, providedBy(ob)]

    def run():
        for _ in range(100_000):
            lk.lookup1(r1, p)
            lk.lookup1(r2, p, "", default)
            lk.lookup((r1, r2), p, name)
            lk.queryAdapter(ob, p, default=default)
            lk.adapter_hook(p, ob)
            lk.lookupAll((r1,), p)
            lk.subscriptions([r1], p)
            native.providedBy(ob)
            native.implementedBy(Obj)
            IObj(ob)
            IObj.providedBy(ob)
            r1(ob, default)

    run()
    before = [sys.getrefcount(o) for o in watched]
    run()
    assert [sys.getrefcount(o) for o in watched] == before

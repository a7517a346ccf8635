"""Calling an interface: __conform__, what the object provides, the adapter
hooks and the alternate, natively and through the pure-Python path."""

import pytest

from orrery.interface import InterfaceClass, adapter_hooks, implementer
from orrery.interface.interface import InterfaceBasePy


@pytest.fixture(params=["native", "pure"])
def call(request, native):
    """iface(obj, ...) through the native type or the pure-Python code."""
    if request.param == "native":
        return lambda iface, *args, **kwargs: iface(*args, **kwargs)
    return lambda iface, *args, **kwargs: InterfaceBasePy.__call__(iface, *args, **kwargs)


@pytest.fixture
def hooks(native):
    """adapter_hooks, restored afterwards."""
    saved = list(adapter_hooks)
    yield adapter_hooks
    adapter_hooks[:] = saved


@pytest.fixture
def IFoo():
    return InterfaceClass("IFoo")


def test_hooks_list_is_shared(native):
    assert adapter_hooks is native.adapter_hooks


def test_provided_object_adapts_to_itself(call, IFoo):
    @implementer(IFoo)
    class Foo:
        pass

    foo = Foo()
    assert call(IFoo, foo) is foo
    assert IFoo.__adapt__(foo) is foo


def test_unadaptable_raises_with_three_arguments(call, IFoo):
    ob = object()
    with pytest.raises(TypeError) as info:
        call(IFoo, ob)
    assert info.value.args == ("Could not adapt", ob, IFoo)
    assert call(IFoo, ob, "alt") == "alt"
    assert call(IFoo, obj=ob, alternate=None) is None
    assert IFoo.__adapt__(ob) is None


@pytest.mark.parametrize("args, kwargs", [
    ((), {}), ((1, 2, 3), {}), ((1,), {"obj": 1}), ((), {"other": 1}),
], ids=["none", "three", "twice", "unknown keyword"])
def test_bad_call_arguments(IFoo, native, args, kwargs):
    with pytest.raises(TypeError):
        IFoo(*args, **kwargs)


def test_conform_comes_first_through_call_conform(call, IFoo, hooks):
    seen = []

    class Conforming:
        def __conform__(self, interface):
            seen.append(interface)
            return "conformed"

    class Interface(InterfaceClass):
        def _call_conform(self, conform):
            seen.append("_call_conform")
            return conform(self)

    IBar = Interface("IBar")
    hooks.append(lambda iface, ob: "hooked")
    assert call(IBar, Conforming()) == "conformed"
    assert seen == ["_call_conform", IBar]


def test_conform_returning_none_falls_through(call, IFoo, hooks):
    class Declines:
        def __conform__(self, interface):
            return None

    hooks.append(lambda iface, ob: ("hooked", iface))
    assert call(IFoo, Declines()) == ("hooked", IFoo)


def test_failing_conform_lookup_is_ignored(call, IFoo):
    class Broken:
        @property
        def __conform__(self):
            raise RuntimeError("lookup fails")

    assert call(IFoo, Broken(), "alt") == "alt"


@pytest.mark.parametrize("where", ["conform", "hook"])
def test_errors_propagate(call, IFoo, hooks, where):
    class Raising:
        def __conform__(self, interface):
            raise ValueError("from conform")

    def hook(iface, ob):
        raise ValueError("from hook")

    ob = Raising() if where == "conform" else object()
    hooks.append(hook)
    with pytest.raises(ValueError, match=f"from {where}"):
        call(IFoo, ob, "alt")


def test_hooks_in_order_first_answer_wins(call, IFoo, hooks):
    called = []

    def make(name, answer):
        def hook(iface, ob):
            called.append(name)
            return answer
        return hook

    hooks.extend([make("a", None), make("b", "from b"), make("c", "from c")])
    ob = object()
    assert call(IFoo, ob) == "from b"
    assert called == ["a", "b"]


def test_hook_removing_itself_does_not_disturb_the_loop(call, IFoo, hooks):
    called = []

    def leaving(iface, ob):
        called.append("leaving")
        hooks.remove(leaving)
        hooks.append(late)

    def staying(iface, ob):
        called.append("staying")
        return "adapted"

    def late(iface, ob):
        called.append("late")

    hooks.extend([leaving, staying])
    assert call(IFoo, object()) == "adapted"
    assert called == ["leaving", "staying"]
    assert hooks[-2:] == [staying, late]


def test_adapt_override_is_not_used_by_call(IFoo, native):
    class Interface(InterfaceClass):
        def __adapt__(self, ob):
            return "overridden"

    IBar = Interface("IBar")
    assert IBar.__adapt__(object()) == "overridden"
    assert IBar(object(), "alt") == "alt"


def test_non_specification_providedBy_is_called(call, IFoo):
    class Says:
        def __init__(self, answer):
            self.answer = answer

        def extends(self, other):
            return self.answer

        def __call__(self, other):
            return self.answer

    class Ob:
        def __init__(self, answer):
            self.__providedBy__ = Says(answer)

    yes, no = Ob(True), Ob(False)
    assert call(IFoo, yes) is yes
    assert call(IFoo, no, "alt") == "alt"

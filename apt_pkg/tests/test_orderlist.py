"""OrderList over the DepCache of the test world's cache, and the package
checks OrderList and PackageManager share."""

import pytest


@pytest.fixture
def order(apt_system, cache):
    dc = apt_system.DepCache(cache)
    return apt_system.OrderList(dc), cache["app"], cache["tool"]


def test_indexing_follows_appends(order):
    lst, app, _ = order
    assert len(lst) == 0
    with pytest.raises(IndexError, match=r"^Out of range: -1$"):
        lst[-1]
    lst.append(app)
    assert len(lst) == 1
    assert lst[0].id == lst[-1].id == app.id
    assert lst[0].name == "app"
    with pytest.raises(IndexError, match=r"^Out of range: 1$"):
        lst[1]


def test_flags(apt_system, order):
    lst, app, tool = order
    O = apt_system.OrderList
    with pytest.raises(ValueError, match=r"^flags \(512\) is not a valid combination of flags\.$"):
        lst.flag(app, 512)
    with pytest.raises(ValueError,
                       match=r"^unset_flags \(512\) is not a valid combination of flags\.$"):
        lst.flag(app, 1, 512)
    with pytest.raises(ValueError, match=r"^flags \(600\)"):
        lst.wipe_flags(600)
    lst.flag(app, O.FLAG_ADDED)
    assert lst.is_flag(app, 1) and lst.is_now(app)
    assert not lst.is_flag(tool, 1)
    lst.flag(app, O.FLAG_UNPACKED)
    assert not lst.is_now(app)
    lst.flag(app, O.FLAG_CONFIGURED, O.FLAG_STATES_MASK)
    assert lst.is_flag(app, O.FLAG_CONFIGURED | O.FLAG_ADDED)
    assert not lst.is_flag(app, O.FLAG_UNPACKED)
    lst.wipe_flags(O.FLAG_CONFIGURED)
    assert lst.is_now(app) and lst.is_flag(app, O.FLAG_ADDED)


def test_ordering_calls_run(order):
    lst, app, tool = order
    lst.append(tool)
    lst.append(app)
    assert isinstance(lst.score(app), int)
    lst.order_critical()
    lst.order_unpack()
    lst.order_configure()
    assert sorted(p.name for p in lst) == ["app", "tool"]
    assert lst.is_missing(app) in (True, False)


def test_list_refuses_entries_beyond_its_capacity(order, cache):
    lst, app, _ = order
    for _ in range(cache.package_count):
        lst.append(app)
    with pytest.raises(OverflowError):
        lst.append(app)
    assert len(lst) == cache.package_count


@pytest.mark.parametrize("call", [
    pytest.param(lambda lst, pm, p: lst.append(p), id="OrderList.append"),
    pytest.param(lambda lst, pm, p: lst.flag(p, 1), id="OrderList.flag"),
    pytest.param(lambda lst, pm, p: lst.score(p), id="OrderList.score"),
    pytest.param(lambda lst, pm, p: pm.configure(p), id="PackageManager.configure"),
    pytest.param(lambda lst, pm, p: pm.remove(p, False), id="PackageManager.remove"),
])
def test_packages_of_another_cache_are_refused(apt_system, cache, call):
    dc = apt_system.DepCache(cache)
    other = apt_system.Cache(None)
    with pytest.raises(apt_system.CacheMismatchError):
        call(apt_system.OrderList(dc), apt_system.PackageManager(dc), other["app"])

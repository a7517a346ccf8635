"""Adapter registries: factories registered for required specifications
and a provided interface under a name, and subscribers.

    registry = AdapterRegistry()
    registry.register([IFile], ISize, "", FileSize)
    registry.lookup1(providedBy(f), ISize)     # FileSize
    registry.queryAdapter(f, ISize)            # FileSize(f)

A registry may extend base registries (AdapterRegistry(bases=(global,)));
what it registers itself comes first.  Lookups go through a caching lookup
object (built on LookupBase/VerifyingBase), whose answers are forgotten
when this registry changes (its _generation goes up) or any base does.
"""

import weakref

from . import _native
from .declarations import providedBy
from .interface import Interface, Specification

__all__ = ["AdapterRegistry", "AdapterLookup", "AdapterLookupMixin", "LookupBase",
           "VerifyingBase"]

_not_given = object()


class LookupBasePy:
    """Memoising lookups (pure Python): answers of the _uncached_* methods
    kept per provided (and name) and required specifications."""

    _cache = None
    _mcache = None
    _scache = None

    def changed(self, ignored=None):
        self._cache = self._mcache = self._scache = None

    def _getcache(self, provided, name):
        cache = self._cache
        if cache is None:
            cache = self._cache = {}
        c = cache.get(provided)
        if c is None:
            c = cache[provided] = {}
        if name is not _not_given and name:
            named = c.get(name)
            if named is None:
                named = c[name] = {}
            c = named
        return c

    def _lookup_in(self, cache, required, provided, name, default):
        if not isinstance(required, tuple):
            required = tuple(required)
        key = required[0] if len(required) == 1 else required
        try:
            result = cache[key]
        except KeyError:
            if name is _not_given:
                result = self._uncached_lookup(required, provided)
            else:
                result = self._uncached_lookup(required, provided, name)
            cache[key] = result
        if result is None and default is not _not_given:
            return default
        return result

    def lookup(self, required, provided, name=_not_given, default=_not_given):
        return self._lookup_in(self._getcache(provided, name), required, provided, name, default)

    def lookup1(self, required, provided, name=_not_given, default=_not_given):
        cache = self._getcache(provided, name)
        try:
            result = cache[required]
        except KeyError:
            return self._lookup_in(cache, (required,), provided, name, default)
        if result is None and default is not _not_given:
            return default
        return result

    def queryAdapter(self, object, provided, name=_not_given, default=_not_given):
        decl = providedBy(object)
        cache = self._getcache(provided, name)
        try:
            factory = cache[decl]
        except KeyError:
            factory = self._lookup_in(cache, (decl,), provided, name, None)
        if factory is not None:
            adapter = factory(object)
            if adapter is not None:
                return adapter
        return None if default is _not_given else default

    def adapter_hook(self, provided, object, name=_not_given, default=_not_given):
        return LookupBasePy.queryAdapter(self, object, provided, name, default)

    def _all(self, field, method, required, provided):
        top = getattr(self, field)
        if top is None:
            top = {}
            setattr(self, field, top)
        cache = top.get(provided)
        if cache is None:
            cache = top[provided] = {}
        if not isinstance(required, tuple):
            required = tuple(required)
        try:
            return cache[required]
        except KeyError:
            result = cache[required] = method(required, provided)
            return result

    def lookupAll(self, required, provided):
        return self._all("_mcache", self._uncached_lookupAll, required, provided)

    def subscriptions(self, required, provided):
        return self._all("_scache", self._uncached_subscriptions, required, provided)


class VerifyingBasePy(LookupBasePy):
    """LookupBasePy that also forgets its answers when a base registry of
    self._registry has changed (pure Python)."""

    _verify_ro = None
    _verify_generations = None

    def changed(self, originally_changed=None):
        LookupBasePy.changed(self, originally_changed)
        self._verify_ro = self._verify_generations = None
        bases = tuple(self._registry.ro)[1:]
        generations = tuple(r._generation for r in bases)
        self._verify_generations = generations
        self._verify_ro = bases

    def _verify(self):
        bases = self._verify_ro
        generations = self._verify_generations
        if (bases is None or generations is None
                or tuple(r._generation for r in bases) != generations):
            self.changed(None)

    def lookup(self, required, provided, name=_not_given, default=_not_given):
        self._verify()
        return LookupBasePy.lookup(self, required, provided, name, default)

    def lookup1(self, required, provided, name=_not_given, default=_not_given):
        self._verify()
        return LookupBasePy.lookup1(self, required, provided, name, default)

    def queryAdapter(self, object, provided, name=_not_given, default=_not_given):
        self._verify()
        return LookupBasePy.queryAdapter(self, object, provided, name, default)

    def adapter_hook(self, provided, object, name=_not_given, default=_not_given):
        self._verify()
        return LookupBasePy.queryAdapter(self, object, provided, name, default)

    def lookupAll(self, required, provided):
        self._verify()
        return LookupBasePy.lookupAll(self, required, provided)

    def subscriptions(self, required, provided):
        self._verify()
        return LookupBasePy.subscriptions(self, required, provided)


LookupBase = _native.choose("LookupBase", LookupBasePy)
VerifyingBase = _native.choose("VerifyingBase", VerifyingBasePy)


def _sro(decl):
    """decl's resolution order for matching registrations; everything
    matches a registration for Interface."""
    order = getattr(decl, "__sro__", None) or (decl,)
    if Interface not in order:
        order = tuple(order) + (Interface,)
    return order


def _walk(node, required, index):
    """The leaves of the tree node for required[index:], the most specific
    registrations first."""
    if index == len(required):
        yield node
        return
    for decl in _sro(required[index]):
        child = node.get(decl)
        if child is not None:
            yield from _walk(child, required, index + 1)


def _matching(leaf, provided):
    """The entries of a leaf (registered provided -> entry) whose provided
    is provided itself, then those that extend it."""
    exact = leaf.get(provided)
    if exact is not None:
        yield exact
    for registered, entry in leaf.items():
        if registered is not provided and provided in getattr(registered, "_implied", ()):
            yield entry


class AdapterLookupMixin:
    """The uncached lookups of an AdapterRegistry, for a caching lookup
    base to answer from."""

    def __init__(self, registry):
        self._registry = registry
        self._required = weakref.WeakKeyDictionary()

    def _watch(self, required):
        # An answer depends on what the required specifications extend:
        # have a change of theirs (a new declaration) reset the caches.
        for decl in required:
            if decl not in self._required and hasattr(decl, "subscribe"):
                decl.subscribe(self)
                self._required[decl] = 1

    def _trees(self, attr, order):
        for registry in self._registry.ro:
            byorder = getattr(registry, attr)
            if order < len(byorder):
                yield byorder[order]

    def _uncached_lookup(self, required, provided, name=""):
        self._watch(required)
        for tree in self._trees("_adapters", len(required)):
            for leaf in _walk(tree, required, 0):
                for names in _matching(leaf, provided):
                    value = names.get(name)
                    if value is not None:
                        return value
        return None

    def _uncached_lookupAll(self, required, provided):
        self._watch(required)
        found = {}
        for tree in self._trees("_adapters", len(required)):
            for leaf in _walk(tree, required, 0):
                for names in _matching(leaf, provided):
                    for name, value in names.items():
                        found.setdefault(name, value)
        return tuple(found.items())

    def _uncached_subscriptions(self, required, provided):
        self._watch(required)
        found = []
        for tree in self._trees("_subscribers", len(required)):
            for leaf in _walk(tree, required, 0):
                for subscribers in _matching(leaf, provided):
                    found.extend(subscribers)
        return tuple(found)


class AdapterLookup(AdapterLookupMixin, VerifyingBase):
    """The caching lookup object of an AdapterRegistry."""


def _required_tuple(required):
    required = tuple(Interface if r is None else r for r in required)
    for decl in required:
        if not isinstance(decl, Specification):
            raise TypeError(f"required must be specifications or None, not {decl!r}")
    return required


class AdapterRegistry:
    """A registry of adapter factories and subscribers."""

    # Lookups answered by the caching lookup object.
    _delegated = ("lookup", "lookup1", "queryAdapter", "adapter_hook", "lookupAll",
                  "subscriptions")

    #: The class of the lookup object, called with the registry.
    LookupClass = AdapterLookup

    def __init__(self, bases=()):
        self._adapters = []
        self._subscribers = []
        self._generation = 0
        self._v_subregistries = weakref.WeakKeyDictionary()
        self._v_lookup = self.LookupClass(self)
        for name in self._delegated:
            setattr(self, name, getattr(self._v_lookup, name))
        self.__bases__ = tuple(bases)

    @property
    def __bases__(self):
        return self.__dict__["__bases__"]

    @__bases__.setter
    def __bases__(self, bases):
        for base in self.__dict__.get("__bases__", ()):
            base._v_subregistries.pop(self, None)
        self.__dict__["__bases__"] = tuple(bases)
        for base in bases:
            base._v_subregistries[self] = 1
        self._update_ro()

    def _update_ro(self):
        ro = [self]
        for base in self.__bases__:
            ro.extend(r for r in base.ro if r not in ro)
        self.ro = tuple(ro)
        self.changed(self)
        for sub in tuple(self._v_subregistries.keys()):
            sub._update_ro()

    def changed(self, originally_changed):
        """Note a change: a new generation, and the cached answers of the
        lookup object forgotten."""
        self._generation += 1
        self._v_lookup.changed(originally_changed)

    def register(self, required, provided, name, value):
        """Register value (an adapter factory, say) for the required
        specifications (None stands for Interface) and provided under name;
        a value of None unregisters."""
        if value is None:
            self.unregister(required, provided, name)
            return
        if not isinstance(name, str):
            raise TypeError("name is not a string")
        required = _required_tuple(required)
        order = len(required)
        while len(self._adapters) <= order:
            self._adapters.append({})
        node = self._adapters[order]
        for decl in required:
            node = node.setdefault(decl, {})
        names = node.setdefault(provided, {})
        if names.get(name) is value:
            return
        names[name] = value
        self.changed(self)

    def registered(self, required, provided, name=""):
        """The value registered here (not in a base) exactly for required,
        provided and name, or None."""
        node = self._find(self._adapters, _required_tuple(required))
        return None if node is None else node.get(provided, {}).get(name)

    def unregister(self, required, provided, name="", value=None):
        """Remove the registration (only if it is value, when given)."""
        required = _required_tuple(required)
        path = self._path(self._adapters, required)
        if path is None:
            return
        names = path[-1].get(provided)
        if names is None or name not in names or (value is not None and names[name] is not value):
            return
        del names[name]
        if not names:
            del path[-1][provided]
        self._prune(path, required)
        self.changed(self)

    def subscribe(self, required, provided, value):
        """Add value to the subscribers for required and provided."""
        required = _required_tuple(required)
        order = len(required)
        while len(self._subscribers) <= order:
            self._subscribers.append({})
        node = self._subscribers[order]
        for decl in required:
            node = node.setdefault(decl, {})
        node.setdefault(provided, []).append(value)
        self.changed(self)

    def unsubscribe(self, required, provided, value=None):
        """Remove value (every subscriber, when None) from the subscribers
        for required and provided."""
        required = _required_tuple(required)
        path = self._path(self._subscribers, required)
        if path is None or provided not in path[-1]:
            return
        old = path[-1][provided]
        new = [] if value is None else [v for v in old if v is not value]
        if len(new) == len(old):
            return
        if new:
            path[-1][provided] = new
        else:
            del path[-1][provided]
        self._prune(path, required)
        self.changed(self)

    def queryMultiAdapter(self, objects, provided, name="", default=None):
        """The adapter that the factory registered for what objects provide
        makes from them, or default."""
        factory = self.lookup(tuple(providedBy(o) for o in objects), provided, name)
        if factory is None:
            return default
        adapter = factory(*objects)
        return default if adapter is None else adapter

    def subscribers(self, objects, provided):
        """What each subscriber for what objects provide makes from them
        (results that are None left out)."""
        made = (s(*objects) for s in self.subscriptions(tuple(map(providedBy, objects)), provided))
        return [m for m in made if m is not None]

    @staticmethod
    def _path(byorder, required):
        order = len(required)
        if order >= len(byorder):
            return None
        path = [byorder[order]]
        for decl in required:
            node = path[-1].get(decl)
            if node is None:
                return None
            path.append(node)
        return path

    def _find(self, byorder, required):
        path = self._path(byorder, required)
        return None if path is None else path[-1]

    @staticmethod
    def _prune(path, required):
        # Drops the dictionaries left empty, deepest first.
        for i in range(len(required), 0, -1):
            if path[i]:
                break
            del path[i - 1][required[i - 1]]

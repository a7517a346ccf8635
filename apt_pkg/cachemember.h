// Helpers of the types that work on the state of one cache: DepCache,
// ActionGroup, Policy and ProblemResolver.
//
// libapt-pkg keeps its per-package state (marks, pins, resolver flags) in
// arrays indexed by the ID of a package, version or package file.  An
// object of another cache carries IDs from that cache's numbering, which
// would read or write past those arrays, so every method that takes one
// first checks where it comes from.
#ifndef APT_PY_CACHEMEMBER_H
#define APT_PY_CACHEMEMBER_H

#include "apt_pkg.h"

// The pkgCache of an apt_pkg.Cache object (or subclass); null with
// ValueError when the object was already torn down by the collector.
pkgCache *CacheOfObject(PyObject *cache);

// The pkgCacheFile behind an apt_pkg.Cache object; null with ValueError
// when there is none.
pkgCacheFile *CacheFileOfObject(PyObject *cache);

// True when given is the expected cache; otherwise false with
// apt_pkg.CacheMismatchError "Object of different cache passed as
// argument to apt_pkg.<type_name> method".
bool CheckSameCache(pkgCache *expected, pkgCache *given, const char *type_name);

// The "depcache" argument of the constructors of the types that work on a
// DepCache (ActionGroup, OrderList, PackageManager, ProblemResolver):
// parses args and kwds with the O! format, stores the DepCache object in
// *object and answers its dependency cache; null with an exception set
// when parsing fails or the DepCache was already released.
pkgDepCache *DepCacheArgument(PyObject *args, PyObject *kwds, PyObject **object);

// The argument of a method that takes exactly one object of type, as the
// O! format checks it: true, or false with TypeError "argument 1 must be
// <type>, not <given type>".
bool CheckArgType(PyObject *arg, PyTypeObject *type);

// A Policy over the policy object of a dependency cache, owned by Owner
// and never deleted.  The Policy type holds a pkgPolicy: a dependency
// cache built by libapt-pkg's cache file always has one; any other kind
// of policy gives TypeError.
PyObject *PyPolicy_FromDepCache(pkgDepCache *depcache, PyObject *Owner);

#endif

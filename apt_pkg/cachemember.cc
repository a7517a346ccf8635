// Where an object handed to DepCache, Policy and ProblemResolver methods
// comes from, and which cache those objects work on.
#include "cachemember.h"

// Turns the Python objects given to methods into the libapt-pkg objects behind them. A failed
// check sets a Python exception and yields null or false, so callers need only return their own
// failure value. The lookups test the owner as well as the pointer, because the owner is what
// keeps the C++ object alive.
pkgCache *CacheOfObject(PyObject *cache)
{
    pkgCache *c = GetCpp<pkgCache *>(cache);
    // The cache belongs to the cache file held as owner; without that
    // owner (dropped by the collector) the pointer may be stale.
    if (c == nullptr || GetOwner<pkgCache *>(cache) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the Cache was already released");
        return nullptr;
    }
    return c;
}

pkgCacheFile *CacheFileOfObject(PyObject *cache)
{
    PyObject *owner = GetOwner<pkgCache *>(cache);
    // The type test must come before GetCpp, which reads the owner as a holder of a pkgCacheFile.
    if (owner == nullptr || !PyObject_TypeCheck(owner, &PyCacheFile_Type) ||
        GetCpp<pkgCacheFile *>(owner) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the Cache was already released");
        return nullptr;
    }
    return GetCpp<pkgCacheFile *>(owner);
}

bool CheckSameCache(pkgCache *expected, pkgCache *given, const char *type_name)
{
    // Addresses are compared, not contents: two Cache objects opened from the same indexes still
    // count as different caches.
    if (expected == given)
        return true;
    PyErr_Format(PyAptCacheMismatchError,
                 "Object of different cache passed as argument to apt_pkg.%s method", type_name);
    return false;
}

pkgDepCache *DepCacheArgument(PyObject *args, PyObject *kwds, PyObject **object)
{
    static const char *kwlist[] = {"depcache", nullptr};
    // The O! format stores a borrowed reference in *object, so a constructor that keeps the
    // DepCache must take its own.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!", const_cast<char **>(kwlist),
                                     &PyDepCache_Type, object))
        return nullptr;
    pkgDepCache *dc = GetCpp<pkgDepCache *>(*object);
    if (dc == nullptr || GetOwner<pkgDepCache *>(*object) == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the DepCache was already released");
        return nullptr;
    }
    return dc;
}

bool CheckArgType(PyObject *arg, PyTypeObject *type)
{
    if (PyObject_TypeCheck(arg, type))
        return true;
    PyErr_Format(PyExc_TypeError, "argument 1 must be %.50s, not %.50s", type->tp_name,
                 arg == Py_None ? "None" : Py_TYPE(arg)->tp_name);
    return false;
}

PyObject *PyPolicy_FromDepCache(pkgDepCache *depcache, PyObject *Owner)
{
    // Casting the pointer rather than the reference makes a policy of another class give null
    // instead of throwing std::bad_cast.
    auto *policy = dynamic_cast<pkgPolicy *>(&depcache->GetPolicy());
    if (policy == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the dependency cache has no pin policy");
        return nullptr;
    }
    return PyPolicy_FromCpp(policy, false, Owner);
}

// Type objects whose record layout, flags and release slots are fixed but
// whose constructors, methods and attributes live elsewhere once bound.
// Each one moves to its own file, named after the type, with its methods.
//
// Until then the types can be looked at and their class constants read,
// but not instantiated from Python; the Py…_FromCpp constructors below
// make holders for other native modules.
#include "apt_pkg.h"

#include "typeobject.h"

namespace {
constexpr unsigned long SUB = Py_TPFLAGS_BASETYPE;
} // namespace

#define HOLDER_TYPE(var, name, T, release, flags, ...)                                           \
    PyTypeObject var = HolderType<T>(name, release<T>, flags, ##__VA_ARGS__)

HOLDER_TYPE(PyOrderList_Type, "apt_pkg.OrderList", pkgOrderList *, CppDeallocPtr, 0);

// From-native constructors.
#define FROM_CPP(func, type, T)                                                                  \
    PyObject *func(T const &obj, bool Delete, PyObject *Owner)                                   \
    {                                                                                            \
        return CppFromCpp(&type, obj, Delete, Owner);                                            \
    }

FROM_CPP(PyOrderList_FromCpp, PyOrderList_Type, pkgOrderList *)

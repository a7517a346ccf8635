// Builders for static type objects.
//
// A type object is built from a value that has only the slots every type
// needs, and each type then sets the slots it has:
//
//   PyTypeObject PyFoo_Type = [] {
//       PyTypeObject t = HolderType<Foo *>("apt_pkg.Foo", CppDeallocPtr<Foo *>, 0);
//       t.tp_methods = Foo_methods;
//       return t;
//   }();
//
// which names only the slots in use and keeps -Wextra's field checks quiet.
#ifndef APT_PY_TYPEOBJECT_H
#define APT_PY_TYPEOBJECT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "holder.h"

constexpr PyTypeObject BasicType(const char *name, Py_ssize_t basicsize, destructor dealloc,
                                 unsigned long flags)
{
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.ob_base.ob_base.ob_type = &PyType_Type;
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    t.tp_dealloc = dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT | flags;
    return t;
}

// A CppHolder<T> type: traverse and clear report and drop the owner; they
// are used by the collector only when flags has Py_TPFLAGS_HAVE_GC.
template <class T>
constexpr PyTypeObject HolderType(const char *name, destructor dealloc, unsigned long flags,
                                  PyTypeObject *base = nullptr,
                                  Py_ssize_t basicsize = sizeof(CppHolder<T>))
{
    PyTypeObject t = BasicType(name, basicsize, dealloc, flags);
    t.tp_traverse = CppTraverse<T>;
    t.tp_clear = CppClear<T>;
    t.tp_base = base;
    return t;
}

// A method-table entry for a function of the fast or keyword calling
// convention, whose signature differs from PyCFunction's.
template <class F> inline PyCFunction AsCFunction(F func)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(func));
}

#endif

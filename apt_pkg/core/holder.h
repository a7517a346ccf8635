// CppHolder: the instance record behind every apt_pkg and apt_inst type.
//
// A holder is a Python object that embeds one libapt-pkg value (an
// iterator, a tag section, a hash set, …) or a pointer to a heap object,
// plus a strong reference to the Python object whose lifetime must enclose
// that value (for instance the Cache whose memory map a package iterator
// points into) and a flag saying the value belongs to someone else.
#ifndef APT_PY_HOLDER_H
#define APT_PY_HOLDER_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <utility>

#include "export.h"

template <class T> struct CppHolder : PyObject {
    PyObject *owner;  // keeps the memory that value points into alive
    bool no_delete;   // value belongs to libapt-pkg or another holder
    T value;
};

// No type check: callers have verified the type (O! or the method's self).
template <class T> APT_PY_API inline T &GetCpp(PyObject *self)
{
    return static_cast<CppHolder<T> *>(self)->value;
}

template <class T> inline PyObject *GetOwner(PyObject *self)
{
    return static_cast<CppHolder<T> *>(self)->owner;
}

// Allocates through the type's own allocator with an item count of 0, so
// that Python subclasses get their own size, and constructs value in place
// from args exactly once.
template <class T, class... Args>
CppHolder<T> *NewCppHolder(PyTypeObject *type, PyObject *owner, Args &&...args)
{
    auto *self = reinterpret_cast<CppHolder<T> *>(type->tp_alloc(type, 0));
    if (self == nullptr)
        return nullptr;
    new (&self->value) T(std::forward<Args>(args)...);
    self->no_delete = false;
    self->owner = owner;
    Py_XINCREF(owner);
    return self;
}

namespace apt_py_detail {
// Collector-aware objects leave the collector before their value goes, so
// that no collection can visit a half-destroyed holder.
inline void untrack(PyObject *self)
{
    if (PyType_IS_GC(Py_TYPE(self)))
        PyObject_GC_UnTrack(self);
}

template <class T> inline void drop_owner_and_free(CppHolder<T> *self)
{
    Py_CLEAR(self->owner);
    Py_TYPE(self)->tp_free(self);
}
} // namespace apt_py_detail

// Release order is fixed: the value first, then the owner, then the memory.
template <class T> APT_PY_API void CppDealloc(PyObject *obj)
{
    auto *self = static_cast<CppHolder<T> *>(obj);
    apt_py_detail::untrack(obj);
    if (!self->no_delete)
        self->value.~T();
    apt_py_detail::drop_owner_and_free(self);
}

template <class T> APT_PY_API void CppDeallocPtr(PyObject *obj)
{
    auto *self = static_cast<CppHolder<T> *>(obj);
    apt_py_detail::untrack(obj);
    if (!self->no_delete) {
        delete self->value;
        self->value = nullptr;
    }
    apt_py_detail::drop_owner_and_free(self);
}

template <class T> APT_PY_API int CppClear(PyObject *obj)
{
    Py_CLEAR(static_cast<CppHolder<T> *>(obj)->owner);
    return 0;
}

template <class T> APT_PY_API int CppTraverse(PyObject *obj, visitproc visit, void *arg)
{
    Py_VISIT(static_cast<CppHolder<T> *>(obj)->owner);
    return 0;
}

#endif

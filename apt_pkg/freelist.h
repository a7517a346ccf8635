// A free list for the holders of cache iterators (Package, Version,
// Dependency, Description, PackageFile).
//
// A walk over a whole cache makes and drops about half a million of these
// small objects, mostly a few hundred at a time (the dependencies of one
// version), so the memory of a dropped holder is kept here and handed out
// again to the next one, instead of going back to the allocator and being
// asked for again at once.  It serves as the type's tp_alloc and tp_free:
// creation (NewCppHolder) and release (CppDealloc) are unchanged, with the
// owner taken and dropped, and the object tracked and untracked by the
// collector, exactly as without it.
//
// Objects waiting in the list are untracked and hold no references.  Under
// AddressSanitizer their memory is poisoned while they wait, so that a use
// after release still faults.
#ifndef APT_PY_FREELIST_H
#define APT_PY_FREELIST_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "holder.h"

#if defined(__SANITIZE_ADDRESS__)
#define APT_PY_POISON_FREED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define APT_PY_POISON_FREED 1
#endif
#endif

#ifdef APT_PY_POISON_FREED
#include <sanitizer/asan_interface.h>
#endif

// One list per holder type, of at most Capacity objects; T is the value
// type, which only that Python type holds.
template <class T, int Capacity> struct HolderFreeList {
    static constexpr size_t Size = sizeof(CppHolder<T>);

    // tp_alloc: an object of type with reference count 1, tracked by the
    // collector, with no owner and no_delete clear, as PyType_GenericAlloc
    // gives it.  The value is left for NewCppHolder to construct.
    static PyObject *Alloc(PyTypeObject *type, Py_ssize_t nitems)
    {
        if (count == 0 || nitems != 0 || static_cast<size_t>(type->tp_basicsize) != Size)
            return PyType_GenericAlloc(type, nitems);
        PyObject *obj = slots[--count];
#ifdef APT_PY_POISON_FREED
        ASAN_UNPOISON_MEMORY_REGION(obj, Size);
#endif
        auto *holder = static_cast<CppHolder<T> *>(obj);
        holder->owner = nullptr;
        holder->no_delete = false;
        PyObject_Init(obj, type);
        PyObject_GC_Track(obj);
        return obj;
    }

    // tp_free: CppDealloc has untracked the object and dropped its owner.
    static void Free(void *ptr)
    {
        if (count == Capacity) {
            PyObject_GC_Del(ptr);
            return;
        }
#ifdef APT_PY_POISON_FREED
        ASAN_POISON_MEMORY_REGION(ptr, Size);
#endif
        slots[count++] = static_cast<PyObject *>(ptr);
    }

    // Installs the list as the allocator of a collector-aware type.
    static void Install(PyTypeObject &type)
    {
        type.tp_alloc = Alloc;
        type.tp_free = Free;
    }

  private:
    static inline PyObject *slots[Capacity];
    static inline int count = 0;
};

#endif

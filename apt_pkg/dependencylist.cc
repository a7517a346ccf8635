// apt_pkg.DependencyList: the lazy sequence of the reverse dependencies of
// a package, i.e. the dependencies of other versions on it.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "typeobject.h"

namespace {

// The reverse dependencies form a linked list; the length is counted once
// and indexing steps a cursor forward, restarting for an earlier index.
struct RDepListStruct {
    pkgCache::DepIterator cursor;
    pkgCache::DepIterator start;
    unsigned long cursor_index = 0;
    unsigned long length = 0;

    explicit RDepListStruct(pkgCache::DepIterator const &first) : cursor(first), start(first)
    {
        for (pkgCache::DepIterator I = first; !I.end(); ++I)
            length++;
    }
};

Py_ssize_t DependencyListLength(PyObject *self)
{
    return GetCpp<RDepListStruct>(self).length;
}

PyObject *DependencyListItem(PyObject *self, Py_ssize_t i)
{
    RDepListStruct &list = GetCpp<RDepListStruct>(self);
    if (i < 0 || static_cast<unsigned long>(i) >= list.length) {
        PyErr_SetNone(PyExc_IndexError);
        return nullptr;
    }
    auto index = static_cast<unsigned long>(i);
    if (index < list.cursor_index) {
        list.cursor = list.start;
        list.cursor_index = 0;
    }
    while (list.cursor_index < index) {
        list.cursor_index++;
        ++list.cursor;
        if (list.cursor.end()) {
            PyErr_SetNone(PyExc_IndexError);
            return nullptr;
        }
    }
    return CppFromCpp(&PyDependency_Type, list.cursor, true, GetOwner<RDepListStruct>(self));
}

PySequenceMethods DependencyListSeq = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<DependencyListLength>;
    s.sq_item = Guard<DependencyListItem>;
    return s;
}();

} // namespace

PyTypeObject PyDependencyList_Type = [] {
    PyTypeObject t = HolderType<RDepListStruct>("apt_pkg.DependencyList",
                                                CppDealloc<RDepListStruct>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A sequence of the Dependency objects that point at a package.";
    t.tp_as_sequence = &DependencyListSeq;
    return t;
}();

PyObject *PyDependencyList_FromRevDepends(pkgCache::PkgIterator const &pkg, PyObject *Owner)
{
    return NewCppHolder<RDepListStruct>(&PyDependencyList_Type, Owner, pkg.RevDependsList());
}

// apt_pkg.PackageList and apt_pkg.GroupList: lazy sequences over all
// packages or all groups of a Cache.
//
// The cache's tables are walked through its hash chains, so there is no
// random access: a list keeps a cursor, steps it forward to the index
// asked for and starts again from the first element when asked for an
// earlier one.  Sequential access is linear overall.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "typeobject.h"

namespace {

template <class T> struct IterListStruct {
    T cursor;
    unsigned long cursor_index = 0;

    explicit IterListStruct(T const &begin) : cursor(begin) {}
    IterListStruct(IterListStruct const &) = default;
    virtual ~IterListStruct() = default;

    virtual unsigned long Count() = 0;
    virtual T Begin() = 0;
};

struct PkgListStruct : IterListStruct<pkgCache::PkgIterator> {
    explicit PkgListStruct(pkgCache *cache) : IterListStruct(cache->PkgBegin()) {}
    unsigned long Count() override { return cursor.Cache()->HeaderP->PackageCount; }
    pkgCache::PkgIterator Begin() override { return cursor.Cache()->PkgBegin(); }
};

struct GrpListStruct : IterListStruct<pkgCache::GrpIterator> {
    explicit GrpListStruct(pkgCache *cache) : IterListStruct(cache->GrpBegin()) {}
    unsigned long Count() override { return cursor.Cache()->HeaderP->GroupCount; }
    pkgCache::GrpIterator Begin() override { return cursor.Cache()->GrpBegin(); }
};

template <class L> Py_ssize_t ListLength(PyObject *self)
{
    return GetCpp<L>(self).Count();
}

// Moves the cursor to index i; false with IndexError set when i is out of
// range.  sq_item has already added the length to a negative index.
template <class L> bool ListSeek(PyObject *self, Py_ssize_t i)
{
    L &list = GetCpp<L>(self);
    // Compared at full width: an index of 2**32 or more must not wrap
    // around onto a valid one.
    if (i < 0 || static_cast<unsigned long>(i) >= list.Count()) {
        PyErr_SetNone(PyExc_IndexError);
        return false;
    }
    auto index = static_cast<unsigned long>(i);
    if (index < list.cursor_index) {
        list.cursor_index = 0;
        list.cursor = list.Begin();
    }
    while (list.cursor_index < index) {
        list.cursor_index++;
        ++list.cursor;
        if (list.cursor.end()) {
            PyErr_SetNone(PyExc_IndexError);
            return false;
        }
    }
    return true;
}

PyObject *PackageListItem(PyObject *self, Py_ssize_t i)
{
    if (!ListSeek<PkgListStruct>(self, i))
        return nullptr;
    return CppFromCpp(&PyPackage_Type, GetCpp<PkgListStruct>(self).cursor, true,
                      GetOwner<PkgListStruct>(self));
}

PyObject *GroupListItem(PyObject *self, Py_ssize_t i)
{
    if (!ListSeek<GrpListStruct>(self, i))
        return nullptr;
    return PyGroup_FromCpp(GetCpp<GrpListStruct>(self).cursor, true,
                           GetOwner<GrpListStruct>(self));
}

PySequenceMethods PackageListSeq = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<ListLength<PkgListStruct>>;
    s.sq_item = Guard<PackageListItem>;
    return s;
}();

PySequenceMethods GroupListSeq = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<ListLength<GrpListStruct>>;
    s.sq_item = Guard<GroupListItem>;
    return s;
}();

} // namespace

PyTypeObject PyPackageList_Type = [] {
    PyTypeObject t = HolderType<PkgListStruct>("apt_pkg.PackageList", CppDealloc<PkgListStruct>,
                                               Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A sequence of all packages of a Cache.\n\n"
               "Walked forward lazily; reading an earlier index restarts the walk.";
    t.tp_as_sequence = &PackageListSeq;
    return t;
}();

PyTypeObject PyGroupList_Type = [] {
    PyTypeObject t = HolderType<GrpListStruct>("apt_pkg.GroupList", CppDealloc<GrpListStruct>,
                                               Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A sequence of all groups of a Cache.\n\n"
               "Walked forward lazily; reading an earlier index restarts the walk.";
    t.tp_as_sequence = &GroupListSeq;
    return t;
}();

PyObject *PyPackageList_FromCache(pkgCache *cache, PyObject *Owner)
{
    return NewCppHolder<PkgListStruct>(&PyPackageList_Type, Owner, cache);
}

PyObject *PyGroupList_FromCache(pkgCache *cache, PyObject *Owner)
{
    return NewCppHolder<GrpListStruct>(&PyGroupList_Type, Owner, cache);
}

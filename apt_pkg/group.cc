// apt_pkg.Group: the packages of one name, one per architecture.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "typeobject.h"

namespace {

// A Group remembers the package it reached last, so that walking it with
// increasing indexes follows the chain once.
struct GroupObject : CppHolder<pkgCache::GrpIterator> {
    // The generic holder knows nothing of this member: PyGroup_FromCpp constructs it and
    // GroupDealloc destroys it, both by hand.
    pkgCache::PkgIterator cursor;
    Py_ssize_t cursor_next;  // one more than the index of cursor; 0: none yet
};

GroupObject *AsGroup(PyObject *self)
{
    return static_cast<GroupObject *>(self);
}

// Packages found through a Group hold the Group's owner, or the Group
// itself when it has none.
PyObject *PackageOwner(PyObject *self)
{
    PyObject *owner = AsGroup(self)->owner;
    return owner != nullptr ? owner : self;
}

void GroupDealloc(PyObject *self)
{
    // Has to come first, because CppDealloc gives up the object's memory, cursor included.
    AsGroup(self)->cursor.~PkgIterator();
    CppDealloc<pkgCache::GrpIterator>(self);
}

PyObject *GroupNew(PyTypeObject *, PyObject *args, PyObject *kwds)
{
    PyObject *cache;
    const char *name;
    static const char *kwlist[] = {"cache", "name", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!s", const_cast<char **>(kwlist),
                                     &PyCache_Type, &cache, &name))
        return nullptr;
    // FindGrp reports an unknown name with an end iterator, which becomes a KeyError carrying that
    // name.
    pkgCache::GrpIterator grp = GetCpp<pkgCache *>(cache)->FindGrp(name);
    if (grp.end()) {
        PyErr_SetString(PyExc_KeyError, name);
        return nullptr;
    }
    // The cache object becomes the owner, and packages found through this group get it in turn.
    return PyGroup_FromCpp(grp, true, cache);
}

const char find_package_doc[] =
    "find_package($self, architecture, /)\n--\n\n"
    "find_package(architecture: str) -> Package\n\n"
    "The package of the group for the architecture, or None.";

PyObject *GroupFindPackage(PyObject *self, PyObject *args)
{
    const char *arch;
    if (!PyArg_ParseTuple(args, "s", &arch))
        return nullptr;
    pkgCache::PkgIterator pkg = GetCpp<pkgCache::GrpIterator>(self).FindPkg(arch);
    if (pkg.end())
        Py_RETURN_NONE;
    return PyPackage_FromCpp(pkg, true, PackageOwner(self));
}

const char find_preferred_package_doc[] =
    "find_preferred_package($self, prefer_non_virtual=True)\n--\n\n"
    "find_preferred_package(prefer_non_virtual: bool = True) -> Package\n\n"
    "The package of the native architecture, else of the first configured\n"
    "architecture that has one; with prefer_non_virtual, a package that has\n"
    "versions is taken before a purely virtual one.  None if there is none.";

PyObject *GroupFindPreferredPackage(PyObject *self, PyObject *args, PyObject *kwds)
{
    // The "b" format stores one byte from an integer, and True and False are integers; a number
    // above 255 raises OverflowError.
    char prefer_non_virtual = 1;
    static const char *kwlist[] = {"prefer_non_virtual", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|b", const_cast<char **>(kwlist),
                                     &prefer_non_virtual))
        return nullptr;
    pkgCache::PkgIterator pkg =
        GetCpp<pkgCache::GrpIterator>(self).FindPreferredPkg(prefer_non_virtual != 0);
    if (pkg.end())
        Py_RETURN_NONE;
    return PyPackage_FromCpp(pkg, true, PackageOwner(self));
}

bool AtEnd(pkgCache::PkgIterator const &pkg)
{
    // A cursor that is not bound to a cache counts as the end. Cache() is tested first, so end()
    // is asked only of a bound iterator.
    return pkg.Cache() == nullptr || pkg.end();
}

// group[i]: walks on from the last position when i lies ahead of it,
// otherwise starts again at the first package.  A negative index gives
// the first package.
PyObject *GroupItem(PyObject *self, Py_ssize_t i)
{
    GroupObject *group = AsGroup(self);
    pkgCache::GrpIterator &grp = group->value;
    // The test also holds when i is the cursor's own index: at index 2 cursor_next is 3, so asking
    // for 2 again restarts, while asking for 3 takes a single step.
    if (group->cursor_next == 0 || group->cursor_next > i) {
        group->cursor_next = 1;
        group->cursor = grp.PackageList();
    }
    // From a fresh start with i = 2, cursor_next goes 1, 2, 3 and the cursor lands on index 2. If
    // the chain ends sooner, the loop stops there.
    while (group->cursor_next <= i && !AtEnd(group->cursor)) {
        // NextPkg stays within the group; advancing the iterator itself would run on through the
        // other packages of the cache.
        group->cursor = grp.NextPkg(group->cursor);
        group->cursor_next++;
    }
    // With no length or iterator slot set, Python iterates by asking for 0, 1, 2 and so on until
    // this IndexError. The cursor then stays at the end: higher indexes fail at once, and a lower
    // one restarts the walk.
    if (AtEnd(group->cursor)) {
        PyErr_Format(PyExc_IndexError, "Out of range: %zd", i);
        return nullptr;
    }
    return PyPackage_FromCpp(group->cursor, true, PackageOwner(self));
}

PyMethodDef GroupMethods[] = {
    {"find_package", Guard<GroupFindPackage>, METH_VARARGS, find_package_doc},
    {"find_preferred_package", AsCFunction(Guard<GroupFindPreferredPackage>),
     METH_VARARGS | METH_KEYWORDS, find_preferred_package_doc},
    {nullptr, nullptr, 0, nullptr},
};

PySequenceMethods GroupSeq = [] {
    PySequenceMethods s{};
    s.sq_item = Guard<GroupItem>;
    return s;
}();

const char group_doc[] =
    "Group(cache, name)\n--\n\n"
    "Group(cache, name)\n\n"
    "The packages called name in cache, one per architecture.  group[i] is\n"
    "the i-th of them; iterating gives them all.";

} // namespace

PyTypeObject PyGroup_Type = [] {
    // The size passed in must be that of GroupObject, or the cursor would lie outside the
    // allocated memory.
    PyTypeObject t = HolderType<pkgCache::GrpIterator>("apt_pkg.Group", GroupDealloc, 0, nullptr,
                                                       sizeof(GroupObject));
    t.tp_doc = group_doc;
    t.tp_as_sequence = &GroupSeq;
    t.tp_methods = GroupMethods;
    t.tp_new = Guard<GroupNew>;
    return t;
}();

PyObject *PyGroup_FromCpp(pkgCache::GrpIterator const &obj, bool Delete, PyObject *Owner)
{
    PyObject *self = CppFromCpp(&PyGroup_Type, obj, Delete, Owner);
    if (self != nullptr) {
        // The holder constructs only its value, leaving the cursor as raw memory. It has to be
        // built before GroupItem assigns to it or GroupDealloc destroys it.
        new (&AsGroup(self)->cursor) pkgCache::PkgIterator();
        // Zero makes the first GroupItem call fetch the package list.
        AsGroup(self)->cursor_next = 0;
    }
    return self;
}

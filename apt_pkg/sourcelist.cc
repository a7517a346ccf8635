// apt_pkg.SourceList: the configured package sources (sources.list and
// the .list and .sources files of sources.list.d), one MetaIndex each.
#include "sourcelist.h"

#include "acquire.h"
#include "typeobject.h"

// Exposes pkgSourceList to Python through two holders: a private generation object that owns the
// C++ list, and the public SourceList that views it and holds a reference to the generation. Meta
// indexes, index files and queued fetch items are tied to the generation, or to the SourceList
// itself when its owner is not one. Reading the list again uses the generation's reference count
// to choose between reusing the list and starting a new one, so whatever keeps a pointer into the
// list must hold the keeper.
PyTypeObject PySourceListData_Type = HolderType<pkgSourceList *>(
    "apt_pkg._SourceListData", CppDeallocPtr<pkgSourceList *>, 0);

namespace {

pkgSourceList *List(PyObject *self)
{
    return GetCpp<pkgSourceList *>(self);
}

// The exact type check is enough: PySourceListData_Type is made without the base-type flag, so it
// cannot have subclasses. A null owner gives false.
bool IsGeneration(PyObject *obj)
{
    return obj != nullptr && Py_IS_TYPE(obj, &PySourceListData_Type);
}

// A new generation holding a new empty list; null with an exception set.
PyObject *NewGeneration()
{
    pkgSourceList *list = new pkgSourceList();
    PyObject *data = CppFromCpp(&PySourceListData_Type, list, true, nullptr);
    // No holder has taken the list over, so it is still this function's to delete.
    if (data == nullptr)
        delete list;
    return data;
}

PyObject *SourceListNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "", const_cast<char **>(kwlist)))
        return nullptr;
    PyObject *data = NewGeneration();
    if (data == nullptr)
        return nullptr;
    // The generation owns the list; the SourceList only views it.
    CppHolder<pkgSourceList *> *self =
        NewCppHolder<pkgSourceList *>(type, data, GetCpp<pkgSourceList *>(data));
    // The SourceList holds its own reference as owner, so the generation is left with a count of
    // 1, which SourceListReadMainList takes as unshared. If self could not be made, this frees the
    // generation and its list.
    Py_DECREF(data);
    if (self != nullptr)
        self->no_delete = true;
    return self;
}

const char read_main_list_doc[] =
    "read_main_list($self)\n--\n\n"
    "read_main_list() -> bool\n\n"
    "Read the main source list and the files of the source-list directory,\n"
    "replacing what was read before.  MetaIndex and IndexFile objects taken\n"
    "from the earlier contents stay valid.";

PyObject *SourceListReadMainList(PyObject *self, PyObject *)
{
    auto *holder = static_cast<CppHolder<pkgSourceList *> *>(self);
    // ReadMainList deletes the meta indexes read before: when anything
    // else still holds them, read into a new generation instead.
    if (IsGeneration(holder->owner) && Py_REFCNT(holder->owner) > 1) {
        // Example: a script still holds one MetaIndex from the list getter, so the count is 2 and
        // the old list must survive. With no such holder the count is 1 and the same pkgSourceList
        // is read again in place.
        PyObject *data = NewGeneration();
        if (data == nullptr)
            return nullptr;
        // owner and value must change together, because value is a plain pointer into the
        // generation that owner holds. Releasing the old generation here cannot destroy it, as its
        // count was above 1.
        Py_SETREF(holder->owner, data);
        holder->value = GetCpp<pkgSourceList *>(data);
    }
    bool ok = List(self)->ReadMainList();
    return HandleErrors(PyBool_FromLong(ok));
}

const char get_indexes_doc[] =
    "get_indexes($self, acquire, all=False, /)\n--\n\n"
    "get_indexes(acquire: Acquire[, all: bool = False]) -> bool\n\n"
    "Queue the index files of every source on acquire: only those that\n"
    "changed, or all of them when all is true.  The Acquire keeps this\n"
    "list's sources alive while the items exist.";

PyObject *SourceListGetIndexes(PyObject *self, PyObject *args)
{
    PyObject *acquire;
    char all = 0;
    if (!PyArg_ParseTuple(args, "O!|b", &PyAcquire_Type, &acquire, &all))
        return nullptr;
    pkgAcquire *fetcher = GetCpp<pkgAcquire *>(acquire);
    if (fetcher == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "this Acquire's fetcher is gone: the call that ran it has ended");
        return nullptr;
    }
    // The queued items point at the meta indexes.
    if (AcquireKeepAlive(acquire, SourceListKeeper(self)) < 0)
        return nullptr;
    // Queuing comes after the keeper is registered, so no item can point into a list that nothing
    // holds. If registering fails, nothing has been queued yet.
    bool ok = List(self)->GetIndexes(fetcher, all != 0);
    return HandleErrors(PyBool_FromLong(ok));
}

const char find_index_doc[] =
    "find_index($self, pkgfile, /)\n--\n\n"
    "find_index(pkgfile: PackageFile) -> IndexFile\n\n"
    "The index file that pkgfile was built from, or None when no source\n"
    "describes it (such as the dpkg status file).";

PyObject *SourceListFindIndex(PyObject *self, PyObject *args)
{
    PyObject *pkgfile;
    if (!PyArg_ParseTuple(args, "O!", &PyPackageFile_Type, &pkgfile))
        return nullptr;
    pkgIndexFile *index = nullptr;
    bool found = List(self)->FindIndex(GetCpp<pkgCache::PkgFileIterator>(pkgfile), index);
    if (!found || index == nullptr)
        return HandleErrors(Py_NewRef(Py_None));
    // The index file belongs to the list, not to the package file.
    return HandleErrors(NewIndexFileView(index, SourceListKeeper(self)));
}

PyObject *SourceListGetList(PyObject *self, void *)
{
    // Making a wrapper may run Python code (a collection's finalizers)
    // that reads the list again: held here, the generation walked over
    // stays as it is.
    PyObject *owner = Py_NewRef(SourceListKeeper(self));
    // The false leaves each metaIndex to the list, and owner is what keeps it valid. A wrapper
    // kept by the caller therefore raises the generation's count, and the next read_main_list()
    // starts a new one.
    PyObject *list = WrapperListOf(
        *GetCpp<pkgSourceList *>(owner),
        [&](metaIndex *meta) { return PyMetaIndex_FromCpp(meta, false, owner); });
    Py_DECREF(owner);
    return list;
}

PyMethodDef SourceListMethods[] = {
    {"read_main_list", Guard<SourceListReadMainList>, METH_VARARGS, read_main_list_doc},
    {"get_indexes", Guard<SourceListGetIndexes>, METH_VARARGS, get_indexes_doc},
    {"find_index", Guard<SourceListFindIndex>, METH_VARARGS, find_index_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef SourceListGetSet[] = {
    {"list", Guard<SourceListGetList>, nullptr,
     "A list of MetaIndex objects, one per source entry, in list order.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char sourcelist_doc[] =
    "SourceList()\n--\n\n"
    "SourceList()\n\n"
    "The configured package sources; empty until read_main_list().";

} // namespace

// The result is borrowed. A caller that may run Python code while using it must take its own
// reference first, as SourceListGetList does, since read_main_list() can replace the owner in
// between.
PyObject *SourceListKeeper(PyObject *sourcelist)
{
    PyObject *owner = static_cast<CppHolder<pkgSourceList *> *>(sourcelist)->owner;
    return IsGeneration(owner) ? owner : sourcelist;
}

PyObject *PySourceList_FromCpp(pkgSourceList *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PySourceList_Type, obj, Delete, Owner);
}

// CppDeallocPtr deletes the list of an object that owns one; objects from SourceListNew set
// no_delete, because their list belongs to the generation.
PyTypeObject PySourceList_Type = [] {
    PyTypeObject t = HolderType<pkgSourceList *>(
        "apt_pkg.SourceList", CppDeallocPtr<pkgSourceList *>, Py_TPFLAGS_BASETYPE);
    t.tp_doc = sourcelist_doc;
    t.tp_methods = SourceListMethods;
    t.tp_getset = SourceListGetSet;
    t.tp_new = Guard<SourceListNew>;
    return t;
}();

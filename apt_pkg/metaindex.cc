// apt_pkg.MetaIndex: one entry of a source list (a release-file level
// source) and its index files.  A view: the list's generation owns it.
#include "sourcelist.h"

#include "acquire.h"
#include "cacheobject.h"
#include "typeobject.h"

namespace {

metaIndex *Meta(PyObject *self)
{
    return GetCpp<metaIndex *>(self);
}

PyObject *MetaIndexGetURI(PyObject *self, void *)
{
    return LibText(Meta(self)->GetURI());
}

PyObject *MetaIndexGetDist(PyObject *self, void *)
{
    return LibText(Meta(self)->GetDist());
}

PyObject *MetaIndexGetIsTrusted(PyObject *self, void *)
{
    return PyBool_FromLong(Meta(self)->IsTrusted());
}

// Builds the Python list anew on each access from the vector the metaIndex hands out. The vector
// stays with libapt-pkg and is not freed here.
PyObject *MetaIndexGetIndexFiles(PyObject *self, void *)
{
    std::vector<pkgIndexFile *> *files = Meta(self)->GetIndexFiles();
    // A null vector is answered with an empty list, so Python code can loop over index_files
    // without testing for None.
    if (files == nullptr)
        return HandleErrors(PyList_New(0));
    // Passing self as the owner ties each IndexFile to this MetaIndex, so an index file taken from
    // the list stays valid after the caller has dropped the MetaIndex.
    return HandleErrors(WrapperListOf(
        *files, [&](pkgIndexFile *index) { return NewIndexFileView(index, self); }));
}

PyObject *MetaIndexRepr(PyObject *self)
{
    metaIndex *meta = Meta(self);
    // Strings returned by value live until the end of the full expression, so their c_str()
    // pointers hold for the whole call. The type name carries the module, so the text starts with
    // "<apt_pkg.MetaIndex object:".
    return PyUnicode_FromFormat("<%s object: type='%s', uri:'%s' dist='%s' is_trusted='%i'>",
                                Py_TYPE(self)->tp_name, OrEmpty(meta->GetType()),
                                meta->GetURI().c_str(), meta->GetDist().c_str(),
                                meta->IsTrusted() ? 1 : 0);
}

PyGetSetDef MetaIndexGetSet[] = {
    {"uri", Guard<MetaIndexGetURI>, nullptr, "The URI of the source.", nullptr},
    {"dist", Guard<MetaIndexGetDist>, nullptr, "The distribution (suite) of the source.", nullptr},
    {"is_trusted", Guard<MetaIndexGetIsTrusted>, nullptr,
     "Whether the source is trusted (signed by a trusted key, or trusted=yes).", nullptr},
    {"index_files", Guard<MetaIndexGetIndexFiles>, nullptr,
     "A list of the source's IndexFile objects (package, translation and\n"
     "source indexes).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char metaindex_doc[] =
    "A source-list entry: a release-file level source and its index files.\n"
    "Not constructible; found in SourceList.list.";

} // namespace

PyObject *PyMetaIndex_FromCpp(metaIndex *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyMetaIndex_Type, obj, Delete, Owner);
}

// Passes 0 where IndexFile passes Py_TPFLAGS_HAVE_GC, so no cyclic garbage collection is requested
// for this type here.
PyTypeObject PyMetaIndex_Type = [] {
    PyTypeObject t =
        HolderType<metaIndex *>("apt_pkg.MetaIndex", CppDeallocPtr<metaIndex *>, 0);
    t.tp_doc = metaindex_doc;
    t.tp_repr = Guard<MetaIndexRepr>;
    t.tp_getset = MetaIndexGetSet;
    return t;
}();

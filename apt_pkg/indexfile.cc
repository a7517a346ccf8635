// apt_pkg.IndexFile: one index file of a source (Packages, Sources,
// Translation) or the dpkg status file.  A view of a record that its
// owner keeps alive.
#include "sourcelist.h"

#include "acquire.h"
#include "typeobject.h"

namespace {

pkgIndexFile *Index(PyObject *self)
{
    return GetCpp<pkgIndexFile *>(self);
}

// Gives the label of the index's type, or "" when there is no type or the type has no label. The
// result is never null, because PyUnicode_FromString and the %s in IndexFileRepr both read it as a
// C string.
const char *TypeLabel(const pkgIndexFile *index)
{
    const pkgIndexFile::Type *type = index->GetType();
    return type != nullptr && type->Label != nullptr ? type->Label : "";
}

const char archive_uri_doc[] =
    "archive_uri($self, path, /)\n--\n\n"
    "archive_uri(path: str) -> str\n\n"
    "The URI of path in the archive this index file belongs to (\"\" for\n"
    "index types that have no archive).";

PyObject *IndexFileArchiveURI(PyObject *self, PyObject *args)
{
    PyApt_Filename path;
    // The converter fills path from the argument. A failed parse has already set the Python
    // exception, so returning null is enough.
    if (!PyArg_ParseTuple(args, "O&", PyApt_Filename::Converter, &path))
        return nullptr;
    return HandleErrors(LibText(Index(self)->ArchiveURI(path.path)));
}

PyObject *IndexFileGetDescribe(PyObject *self, void *)
{
    return LibText(Index(self)->Describe(false));
}

PyObject *IndexFileGetExists(PyObject *self, void *)
{
    return PyBool_FromLong(Index(self)->Exists());
}

PyObject *IndexFileGetHasPackages(PyObject *self, void *)
{
    return PyBool_FromLong(Index(self)->HasPackages());
}

PyObject *IndexFileGetSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Index(self)->Size());
}

PyObject *IndexFileGetIsTrusted(PyObject *self, void *)
{
    return PyBool_FromLong(Index(self)->IsTrusted());
}

PyObject *IndexFileGetLabel(PyObject *self, void *)
{
    return PyUnicode_FromString(TypeLabel(Index(self)));
}

// Gathers the same values as the getters, plus ArchiveURI for an empty path. PyUnicode_FromFormat
// is variadic, so the flags go in as int 1 or 0 for %i, and Size() has to match %lu. Its %s
// decodes UTF-8 with replacement, so odd bytes in a description do not make repr fail.
PyObject *IndexFileRepr(PyObject *self)
{
    pkgIndexFile *index = Index(self);
    std::string describe = index->Describe(false);
    std::string uri = index->ArchiveURI("");
    return PyUnicode_FromFormat(
        "<pkIndexFile object: Label:'%s' Describe='%s' Exists='%i' HasPackages='%i' "
        "Size='%lu'  IsTrusted='%i' ArchiveURI='%s'>",
        TypeLabel(index), describe.c_str(), index->Exists() ? 1 : 0,
        index->HasPackages() ? 1 : 0, index->Size(), index->IsTrusted() ? 1 : 0, uri.c_str());
}

PyMethodDef IndexFileMethods[] = {
    {"archive_uri", Guard<IndexFileArchiveURI>, METH_VARARGS, archive_uri_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef IndexFileGetSet[] = {
    {"describe", Guard<IndexFileGetDescribe>, nullptr, "A description of the index file.", nullptr},
    {"exists", Guard<IndexFileGetExists>, nullptr, "Whether the index file exists locally.", nullptr},
    {"has_packages", Guard<IndexFileGetHasPackages>, nullptr, "Whether it lists packages.", nullptr},
    {"size", Guard<IndexFileGetSize>, nullptr, "Its size in bytes.", nullptr},
    {"is_trusted", Guard<IndexFileGetIsTrusted>, nullptr, "Whether its source is trusted.", nullptr},
    {"label", Guard<IndexFileGetLabel>, nullptr, "The label of its index type.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char indexfile_doc[] =
    "An index file of a source, or the dpkg status file.  Not constructible:\n"
    "found in MetaIndex.index_files, SourceList.find_index() and\n"
    "SourceRecords.index.";

} // namespace

// Passes false for Delete, so the Python object does not free index; owner is what has to keep it
// valid.
PyObject *NewIndexFileView(pkgIndexFile *index, PyObject *owner)
{
    return CppFromCpp(&PyIndexFile_Type, index, false, owner);
}

// Leaves ownership to the caller, where NewIndexFileView fixes it. The address of this function
// goes into the capsule table in module.cc, so a changed signature breaks code that calls it
// through that pointer.
PyObject *PyIndexFile_FromCpp(pkgIndexFile *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyIndexFile_Type, obj, Delete, Owner);
}

// Filled by a lambda that runs when the library is loaded, ahead of the module's init function.
// The type is not usable until PyType_Ready has run on it, which PyInit_apt_pkg does through
// module_types.
PyTypeObject PyIndexFile_Type = [] {
    PyTypeObject t = HolderType<pkgIndexFile *>("apt_pkg.IndexFile",
                                                CppDeallocPtr<pkgIndexFile *>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = indexfile_doc;
    t.tp_repr = Guard<IndexFileRepr>;
    t.tp_methods = IndexFileMethods;
    t.tp_getset = IndexFileGetSet;
    return t;
}();

// apt_pkg.SourceRecordFiles: one file of a source package (a .dsc, a
// tarball, …), as SourceRecords.files lists them.
#include "apt_pkg.h"

#include "typeobject.h"

namespace {

// The holder stores the File by value, so the reference is good for as long as self lives and does
// not depend on the parser that filled it.
pkgSrcRecords::File &File(PyObject *self)
{
    return GetCpp<pkgSrcRecords::File>(self);
}

// Arguments are accepted and ignored. The null owner means that nothing else has to be kept alive.
PyObject *SourceRecordFilesNew(PyTypeObject *type, PyObject *, PyObject *)
{
    return NewCppHolder<pkgSrcRecords::File>(type, nullptr);
}

// The entry's MD5 sum, as the sequence's first item has always given it;
// "" when the index lists none.
PyObject *LegacyMD5(const pkgSrcRecords::File &f)
{
    // find gives null when there is no MD5Sum entry. Turning that into "" keeps item 0 a str, so
    // four-way unpacking also works for an entry that lists only other hashes.
    const HashString *md5 = f.Hashes.find("MD5Sum");
    return StringText(md5 != nullptr ? md5->HashValue() : std::string());
}

PyObject *SourceRecordFilesGetPath(PyObject *self, void *)
{
    return StringText(File(self).Path);
}

PyObject *SourceRecordFilesGetType(PyObject *self, void *)
{
    return StringText(File(self).Type);
}

PyObject *SourceRecordFilesGetSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(File(self).FileSize);
}

// The new object gets a copy of the hash list, so it needs no owner and may outlive self.
PyObject *SourceRecordFilesGetHashes(PyObject *self, void *)
{
    return NewCppHolder<HashStringList>(&PyHashStringList_Type, nullptr, File(self).Hashes);
}

// Must match the cases of SourceRecordFilesItem. Python adds this length to a negative index
// before calling sq_item: entry[-1] arrives as 3 and gives the type.
Py_ssize_t SourceRecordFilesLength(PyObject *)
{
    return 4;
}

// (MD5 sum, size, path, type), for callers that unpack the entry.
PyObject *SourceRecordFilesItem(PyObject *self, Py_ssize_t i)
{
    const pkgSrcRecords::File &f = File(self);
    switch (i) {
    case 0:
        return LegacyMD5(f);
    case 1:
        return PyLong_FromUnsignedLongLong(f.FileSize);
    case 2:
        return StringText(f.Path);
    case 3:
        return StringText(f.Type);
    }
    // Reached for 4 and above, and for indexes still negative after the length is added, such as
    // -5, which arrives as -1. Iteration through the sequence protocol also relies on this
    // IndexError at 4 to stop.
    PyErr_SetString(PyExc_IndexError, "SourceRecordFiles index out of range");
    return nullptr;
}

// The type object keeps only a pointer to this table, so it needs static lifetime.
PySequenceMethods SourceRecordFilesSeq = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<SourceRecordFilesLength>;
    s.sq_item = Guard<SourceRecordFilesItem>;
    return s;
}();

PyGetSetDef SourceRecordFilesGetSet[] = {
    {"path", Guard<SourceRecordFilesGetPath>, nullptr, "The file's path in the archive.", nullptr},
    {"type", Guard<SourceRecordFilesGetType>, nullptr,
     "The file's type: 'dsc', 'tar', 'diff' and so on.", nullptr},
    {"size", Guard<SourceRecordFilesGetSize>, nullptr, "The file's size in bytes.", nullptr},
    {"hashes", Guard<SourceRecordFilesGetHashes>, nullptr,
     "A HashStringList of the file's hashes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char sourcerecordfiles_doc[] =
    "SourceRecordFiles()\n--\n\n"
    "SourceRecordFiles()\n\n"
    "One file of a source package; SourceRecords.files lists them.  Also\n"
    "a sequence (md5, size, path, type).";

} // namespace

PyTypeObject PySourceRecordFiles_Type = [] {
    PyTypeObject t = HolderType<pkgSrcRecords::File>("apt_pkg.SourceRecordFiles",
                                                     CppDealloc<pkgSrcRecords::File>,
                                                     Py_TPFLAGS_BASETYPE);
    t.tp_doc = sourcerecordfiles_doc;
    t.tp_as_sequence = &SourceRecordFilesSeq;
    t.tp_getset = SourceRecordFilesGetSet;
    t.tp_new = Guard<SourceRecordFilesNew>;
    return t;
}();

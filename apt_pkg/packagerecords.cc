// apt_pkg.PackageRecords: the full stanza behind a version's entry in a
// package file, which the cache does not keep (descriptions, file name,
// hashes, maintainer, …).
#include "apt_pkg.h"

#include "acquire.h"
#include "packagerecords.h"
#include "typeobject.h"

#include <apt-pkg/pkgrecords.h>

namespace {

// The reader and the parser of the record last looked up (null before).
struct PkgRecordsStruct {
    // Declared before Last because Last points at a parser that this reader owns.
    pkgRecords Records;
    // Borrowed from Records and never freed here. A later lookup may move the same parser to
    // another record, so the getters copy what they read.
    pkgRecords::Parser *Last = nullptr;

    // The reader refers to the cache without owning it, so the holder around this struct has to
    // keep the Cache object alive.
    explicit PkgRecordsStruct(pkgCache *cache) : Records(*cache) {}
};

// Returns a reference into the Python object, so the change that lookup makes to Last is seen by
// the getters.
PkgRecordsStruct &Struct(PyObject *self)
{
    return GetCpp<PkgRecordsStruct>(self);
}

PyObject *PackageRecordsNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *cache;
    static const char *kwlist[] = {"cache", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!", const_cast<char **>(kwlist),
                                     &PyCache_Type, &cache))
        return nullptr;
    // The Cache object is passed as the holder's owner. Lookup relies on that: it gets its
    // pkgCache back through the owner and not from the struct.
    return HandleErrors(NewCppHolder<PkgRecordsStruct>(type, cache, GetCpp<pkgCache *>(cache)));
}

const char lookup_doc[] =
    "lookup($self, packagefile_index, /)\n--\n\n"
    "lookup((packagefile: PackageFile, index: int)) -> bool\n\n"
    "Move to the record of an entry of Version.file_list; IndexError if\n"
    "the pair is no entry of this cache.";

// The (packagefile, index) pair of a file_list entry; false with
// TypeError (or the int conversion's error) for anything else.  Parsed by
// hand: this runs once per record in loops over the whole cache.
bool ParseEntry(PyObject *pair, PyObject **pkgfile, long *index)
{
    // The macros further down do no checking of their own, so the tuple, its size and both item
    // types are tested here first, in that order.
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
        !PyObject_TypeCheck(PyTuple_GET_ITEM(pair, 0), &PyPackageFile_Type) ||
        !PyLong_Check(PyTuple_GET_ITEM(pair, 1))) {
        PyErr_Format(PyExc_TypeError,
                     "lookup() takes a (PackageFile, int) pair from Version.file_list, "
                     "not %.100s",
                     Py_TYPE(pair)->tp_name);
        return false;
    }
    *pkgfile = PyTuple_GET_ITEM(pair, 0);
    *index = PyLong_AsLong(PyTuple_GET_ITEM(pair, 1));
    // A result of -1 is ambiguous: it is an error only if an exception is set, as for 2**70, which
    // raises OverflowError. A genuine -1 passes here and is turned down by the range check in
    // lookup. The pkgfile reference is borrowed from the pair.
    return !(*index == -1 && PyErr_Occurred());
}

// Validates the pair fully before touching the struct. A failed check leaves Last alone, so the
// record of the previous successful lookup stays current.
PyObject *PackageRecordsLookup(PyObject *self, PyObject *pair)
{
    PyObject *pkgfile;
    long index;
    if (!ParseEntry(pair, &pkgfile, &index))
        return nullptr;
    pkgCache *cache = GetCpp<pkgCache *>(GetOwner<PkgRecordsStruct>(self));
    // The index counts version-file records from the start of this array, so adding it to the
    // pointer steps by whole records.
    pkgCache::VerFile *first = cache->VerFileP;
    // The limit is the number of whole records between the array and the end of the map. With 100
    // bytes left and records of 24 bytes, 100 / 24 gives 4, so indexes 0 to 3 pass. Dividing the
    // space, rather than multiplying the index, keeps a huge index from overflowing.
    auto *end = static_cast<unsigned char *>(cache->DataEnd());
    // The whole record must lie inside the map, and belong to packagefile.
    if (index < 0 ||
        static_cast<unsigned long>(index) >=
            static_cast<unsigned long>(end - reinterpret_cast<unsigned char *>(first)) /
                sizeof(pkgCache::VerFile)) {
        PyErr_SetNone(PyExc_IndexError);
        return nullptr;
    }
    // Built after the range check because File() reads the record that the iterator points at.
    pkgCache::VerFileIterator vf(*cache, first + index);
    // An index inside the map can still name an entry of another package file. Comparing the file
    // refuses a pair whose two halves do not belong together.
    if (vf.File() != GetCpp<pkgCache::PkgFileIterator>(pkgfile)) {
        PyErr_SetNone(PyExc_IndexError);
        return nullptr;
    }
    PkgRecordsStruct &s = Struct(self);
    // Lookup moves the parser to the record and returns a reference to it; keeping the address
    // makes it current for the getters.
    s.Last = &s.Records.Lookup(vf);
    return HandleErrors(Py_NewRef(Py_True));
}

// The current parser, or null with AttributeError label.
pkgRecords::Parser *Parser(PyObject *self, const char *label)
{
    // Null until the first successful lookup. Since the error is an AttributeError, hasattr() on a
    // field answers False until then.
    pkgRecords::Parser *p = Struct(self).Last;
    if (p == nullptr)
        PyErr_SetString(PyExc_AttributeError, label);
    return p;
}

// The string fields, told apart by the getter's closure.
enum class Field { Name, SourcePkg, SourceVer, Maintainer, Homepage, ShortDesc, LongDesc };

// Supplies the text of the AttributeError raised when a field is read before any lookup.
const char *FieldLabel(Field f)
{
    switch (f) {
    case Field::Name:
        return "Name";
    case Field::SourcePkg:
        return "SourcePkg";
    case Field::SourceVer:
        return "SourceVer";
    case Field::Maintainer:
        return "Maintainer";
    case Field::Homepage:
        return "Homepage";
    case Field::ShortDesc:
        return "ShortDesc";
    case Field::LongDesc:
        return "LongDesc";
    }
    // Reached for a value outside the enum, as every enumerator returns from the switch above.
    return "";
}

// One getter serves all the plain text fields. A new one needs an enumerator, a case in
// FieldLabel, a case in the switch here and a row in the getset table.
PyObject *PackageRecordsGetField(PyObject *self, void *closure)
{
    // Undoes FieldClosure. The number itself travels in the pointer, which is never dereferenced:
    // Field::Name is 0 and so a null closure, and Field::Homepage is 4.
    Field f = static_cast<Field>(reinterpret_cast<intptr_t>(closure));
    pkgRecords::Parser *p = Parser(self, FieldLabel(f));
    if (p == nullptr)
        return nullptr;
    std::string value;
    switch (f) {
    case Field::Name:
        value = p->Name();
        break;
    case Field::SourcePkg:
        value = p->SourcePkg();
        break;
    case Field::SourceVer:
        value = p->SourceVer();
        break;
    case Field::Maintainer:
        value = p->Maintainer();
        break;
    case Field::Homepage:
        value = p->Homepage();
        break;
    case Field::ShortDesc:
        value = p->ShortDesc("");
        break;
    case Field::LongDesc:
        value = p->LongDesc("");
        break;
    }
    return StringText(value);
}

void *FieldClosure(Field f)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(f));
}

PyObject *PackageRecordsGetFileName(PyObject *self, void *)
{
    pkgRecords::Parser *p = Parser(self, "FileName");
    if (p == nullptr)
        return nullptr;
    std::string name = p->FileName();
    // Decoded with the file system encoding instead of as plain text, so that Python's file
    // functions turn the string back into the same bytes.
    return PyUnicode_DecodeFSDefaultAndSize(name.data(), name.size());
}

PyObject *PackageRecordsGetRecord(PyObject *self, void *)
{
    pkgRecords::Parser *p = Parser(self, "Record");
    if (p == nullptr)
        return nullptr;
    const char *start = nullptr, *stop = nullptr;
    // GetRec sets both pointers to the bounds of the stanza in memory that the parser manages. The
    // text runs from start up to but not including stop, so its length is stop - start, and it is
    // copied into the new string at once.
    p->GetRec(start, stop);
    if (start == nullptr)
        return PyUnicode_FromString("");
    return PyUnicode_FromStringAndSize(start, stop - start);
}

PyObject *PackageRecordsGetHashes(PyObject *self, void *)
{
    pkgRecords::Parser *p = Parser(self, "Hashes");
    if (p == nullptr)
        return nullptr;
    HashStringList hashes = p->Hashes();
    // The new object holds its own copy of the list and needs no owner, so it remains valid after
    // the next lookup.
    return NewCppHolder<HashStringList>(&PyHashStringList_Type, nullptr, hashes);
}

// The value of the record's hash of one type, or None when it has none.
PyObject *HashValue(PyObject *self, const char *label, const char *type)
{
    pkgRecords::Parser *p = Parser(self, label);
    if (p == nullptr)
        return nullptr;
    // Kept in a local variable because find returns a pointer into this list, which must live
    // until the value has been converted.
    HashStringList hashes = p->Hashes();
    const HashString *hs = hashes.find(type);
    if (hs == nullptr)
        Py_RETURN_NONE;
    return StringText(hs->HashValue());
}

PyObject *PackageRecordsGetMD5(PyObject *self, void *)
{
    // The second string is the label for the error before a lookup, the third the hash type to
    // search for. The library compares type names without regard to case.
    return HashValue(self, "MD5Hash", "md5sum");
}

PyObject *PackageRecordsGetSHA1(PyObject *self, void *)
{
    return HashValue(self, "SHA1Hash", "sha1");
}

PyObject *PackageRecordsGetSHA256(PyObject *self, void *)
{
    return HashValue(self, "SHA256Hash", "sha256");
}

// METH_O passes the single argument as it is, which is why ParseEntry receives the pair itself.
// Callers write lookup(entry); lookup(file, 3) is a TypeError.
PyMethodDef PackageRecordsMethods[] = {
    {"lookup", Guard<PackageRecordsLookup>, METH_O, lookup_doc},
    {nullptr, nullptr, 0, nullptr},
};

// All setters are null, so the attributes are read-only. Rows sharing PackageRecordsGetField
// differ by their closure; the other getters ignore theirs.
PyGetSetDef PackageRecordsGetSet[] = {
    {"record", Guard<PackageRecordsGetRecord>, nullptr, "The whole stanza, as in the index file.",
     nullptr},
    {"name", Guard<PackageRecordsGetField>, nullptr, "The package name.", FieldClosure(Field::Name)},
    {"source_pkg", Guard<PackageRecordsGetField>, nullptr,
     "The source package name; empty when it is the binary's.",
     FieldClosure(Field::SourcePkg)},
    {"source_ver", Guard<PackageRecordsGetField>, nullptr,
     "The source version; empty when it is the binary's.", FieldClosure(Field::SourceVer)},
    {"maintainer", Guard<PackageRecordsGetField>, nullptr, "The maintainer.",
     FieldClosure(Field::Maintainer)},
    {"homepage", Guard<PackageRecordsGetField>, nullptr, "The home page.",
     FieldClosure(Field::Homepage)},
    {"filename", Guard<PackageRecordsGetFileName>, nullptr,
     "The archive's path in the repository (Filename).", nullptr},
    {"short_desc", Guard<PackageRecordsGetField>, nullptr, "The first line of the description.",
     FieldClosure(Field::ShortDesc)},
    {"long_desc", Guard<PackageRecordsGetField>, nullptr, "The rest of the description.",
     FieldClosure(Field::LongDesc)},
    {"hashes", Guard<PackageRecordsGetHashes>, nullptr, "A HashStringList of the archive's hashes.",
     nullptr},
    {"md5_hash", Guard<PackageRecordsGetMD5>, nullptr, "The archive's MD5 sum, or None.", nullptr},
    {"sha1_hash", Guard<PackageRecordsGetSHA1>, nullptr, "The archive's SHA-1 sum, or None.",
     nullptr},
    {"sha256_hash", Guard<PackageRecordsGetSHA256>, nullptr, "The archive's SHA-256 sum, or None.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char packagerecords_doc[] =
    "PackageRecords(cache)\n--\n\n"
    "PackageRecords(cache: Cache)\n\n"
    "The records of the package files of cache.  lookup() an entry of\n"
    "Version.file_list, then read the record's fields as attributes.";

} // namespace

// Lets PackageManagerGetArchives pass the reader on to the library. The pointer leads into the
// Python object, so that caller first makes the fetcher keep the object alive.
pkgRecords *PackageRecordsReader(PyObject *records)
{
    return &Struct(records).Records;
}

// The struct is stored by value in the object, hence CppDealloc here where the package manager
// types, which hold a pointer, use CppDeallocPtr.
PyTypeObject PyPackageRecords_Type = [] {
    PyTypeObject t =
        HolderType<PkgRecordsStruct>("apt_pkg.PackageRecords", CppDealloc<PkgRecordsStruct>,
                                     Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    t.tp_doc = packagerecords_doc;
    t.tp_methods = PackageRecordsMethods;
    t.tp_getset = PackageRecordsGetSet;
    t.tp_new = Guard<PackageRecordsNew>;
    return t;
}();

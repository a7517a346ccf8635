// apt_pkg.PackageFile: an index file the cache was built from (a Packages
// list, the dpkg status), with what its release file says of it.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "freelist.h"
#include "typeobject.h"

// Exposes an index file record of the cache to Python as a read-only object around a
// PkgFileIterator. The text attributes share one getter: the attribute table stores a Text value
// in each entry's closure, and the getter turns it back to pick the library accessor. The file
// name, numbers and flags have getters of their own. Values are read from the cache record on each
// access, and the repr gathers most of them in one line.
PyObject *PyPackageFile_FromCpp(pkgCache::PkgFileIterator const &obj, bool Delete,
                                PyObject *Owner)
{
    return CppFromCpp(&PyPackageFile_Type, obj, Delete, Owner);
}

namespace {

// Gives the iterator inside the object by reference; the getters only read through it, since
// moving it would change which file the object stands for.
pkgCache::PkgFileIterator &File(PyObject *self)
{
    return GetCpp<pkgCache::PkgFileIterator>(self);
}

// A path need not be valid UTF-8, so it is decoded with the file system encoding, which lets
// Python code pass the result back to open and similar calls. A null name becomes an empty string.
PyObject *PackageFileGetFileName(PyObject *self, void *)
{
    return PyUnicode_DecodeFSDefault(OrEmpty(File(self).FileName()));
}

// Text attributes, told apart by the getter's closure.  The release-file
// ones are null for a file without release file, such as the status file;
// the archive then falls back to the component.
enum class Text { Archive, Component, Codename, Version, Origin, Label, Site, Arch, IndexType };

// The result may be null, and callers must allow for it: PackageFileGetText leaves that to
// CacheString, while the repr wraps its values in OrEmpty.
const char *FileText(pkgCache::PkgFileIterator const &f, Text which)
{
    switch (which) {
    case Text::Archive:
        return f.Archive();
    case Text::Component:
        return f.Component();
    case Text::Codename:
        return f.Codename();
    case Text::Version:
        return f.Version();
    case Text::Origin:
        return f.Origin();
    case Text::Label:
        return f.Label();
    case Text::Site:
        return f.Site();
    case Text::Arch:
        return f.Architecture();
    case Text::IndexType:
        return f.IndexType();
    }
    // Reached only with a number outside the enum, as each enumerator returns from the switch. A
    // new enumerator needs a case above and an entry in PackageFileGetSet.
    return nullptr;
}

// The pointer only carries a small number and must never be dereferenced. Text::Component, for
// example, is 1, travels as the address 1 and is cast back to 1 by the getter. Text::Archive is 0
// and so looks like a null closure, which is still a valid choice.
void *TextClosure(Text which)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(which));
}

// The closure must come from TextClosure, because the cast back does not check its range.
PyObject *PackageFileGetText(PyObject *self, void *closure)
{
    auto which = static_cast<Text>(reinterpret_cast<intptr_t>(closure));
    return CacheString(FileText(File(self), which));
}

// Uses the unsigned long long conversion, so the size is not cut down where long has only 32 bits.
PyObject *PackageFileGetSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(File(self)->Size);
}

PyObject *PackageFileGetId(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(File(self)->ID);
}

// Flagged tests one bit of the record's flags, here the one marking a file that archives cannot be
// fetched from.
PyObject *PackageFileGetNotSource(PyObject *self, void *)
{
    return PyBool_FromLong(File(self).Flagged(pkgCache::Flag::NotSource));
}

// The release file's NotAutomatic flag; false without a release file.
PyObject *PackageFileGetNotAutomatic(PyObject *self, void *)
{
    return PyBool_FromLong(File(self).Flagged(pkgCache::Flag::NotAutomatic));
}

// Null texts print as nothing, so a file without release data shows v=,o=,l= with empty values.
// The casts on size and ID match %lu and %u, since variadic arguments are not converted to the
// format's types.
PyObject *PackageFileRepr(PyObject *self)
{
    pkgCache::PkgFileIterator &f = File(self);
    return PyUnicode_FromFormat(
        "<%s object: filename:'%s'  a=%s,c=%s,v=%s,o=%s,l=%s arch='%s' site='%s' "
        "IndexType='%s' Size=%lu ID:%u>",
        Py_TYPE(self)->tp_name, OrEmpty(f.FileName()), OrEmpty(f.Archive()),
        OrEmpty(f.Component()), OrEmpty(f.Version()), OrEmpty(f.Origin()), OrEmpty(f.Label()),
        OrEmpty(f.Architecture()), OrEmpty(f.Site()), OrEmpty(f.IndexType()),
        static_cast<unsigned long>(f->Size), static_cast<unsigned int>(f->ID));
}

// The last field of each entry is the closure handed to the getter. It matters only for
// PackageFileGetText; the other getters ignore it and have null there. An entry using that getter
// without TextClosure would read as the archive.
PyGetSetDef PackageFileGetSet[] = {
    {"filename", Guard<PackageFileGetFileName>, nullptr, "The path of the index file.", nullptr},
    {"archive", Guard<PackageFileGetText>, nullptr,
     "The archive (suite) of the release, or the component without release file.",
     TextClosure(Text::Archive)},
    {"component", Guard<PackageFileGetText>, nullptr, "The component, e.g. 'main'.",
     TextClosure(Text::Component)},
    {"codename", Guard<PackageFileGetText>, nullptr, "The codename of the release.",
     TextClosure(Text::Codename)},
    {"version", Guard<PackageFileGetText>, nullptr, "The version of the release.",
     TextClosure(Text::Version)},
    {"origin", Guard<PackageFileGetText>, nullptr, "The origin of the release.",
     TextClosure(Text::Origin)},
    {"label", Guard<PackageFileGetText>, nullptr, "The label of the release.",
     TextClosure(Text::Label)},
    {"site", Guard<PackageFileGetText>, nullptr, "The host the file was fetched from.",
     TextClosure(Text::Site)},
    {"architecture", Guard<PackageFileGetText>, nullptr, "The architecture of the index file.",
     TextClosure(Text::Arch)},
    {"index_type", Guard<PackageFileGetText>, nullptr, "The type of the index file.",
     TextClosure(Text::IndexType)},
    {"size", Guard<PackageFileGetSize>, nullptr, "The size of the index file, in bytes.", nullptr},
    {"id", Guard<PackageFileGetId>, nullptr, "The ID of the package file record in the cache.",
     nullptr},
    {"not_source", Guard<PackageFileGetNotSource>, nullptr,
     "Whether packages cannot be downloaded from this file (e.g. the status file).", nullptr},
    {"not_automatic", Guard<PackageFileGetNotAutomatic>, nullptr,
     "Whether the release says NotAutomatic: its packages are not installed\n"
     "or upgraded to unless asked for.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// No tp_new is set in this lambda; the objects made here come from PyPackageFile_FromCpp, which
// wraps an iterator the C++ side already has. HolderFreeList changes the type through a reference,
// so it must run on t before it is returned.
PyTypeObject PyPackageFile_Type = [] {
    PyTypeObject t = HolderType<pkgCache::PkgFileIterator>(
        "apt_pkg.PackageFile", CppDealloc<pkgCache::PkgFileIterator>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "An index file that the cache was built from.";
    t.tp_repr = Guard<PackageFileRepr>;
    t.tp_getset = PackageFileGetSet;
    HolderFreeList<pkgCache::PkgFileIterator, 32>::Install(t);
    return t;
}();

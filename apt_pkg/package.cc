// apt_pkg.Package: one package of a Cache, i.e. a name and architecture
// with its versions, reverse dependencies and provides.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "freelist.h"
#include "typeobject.h"

#include <string>

// Exposes a package record of the cache to Python as a read-only object around a PkgIterator.
// Getters read the record at the moment of access and keep no copy, so the object is only as good
// as the cache memory behind its iterator. Versions, reverse dependencies and provides are built
// anew on each access and get the same owner as the package, not the package itself. Strings go
// through CacheString, while states and flags become plain ints and bools.
PyObject *PyPackage_FromCpp(pkgCache::PkgIterator const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyPackage_Type, obj, Delete, Owner);
}

namespace {

// Returns the iterator held inside the object, not a copy, so advancing it would turn the Python
// object into another package. Code that walks a list uses an iterator of its own.
pkgCache::PkgIterator &Pkg(PyObject *self)
{
    return GetCpp<pkgCache::PkgIterator>(self);
}

// The object that keeps the cache memory in place. Every object built from this package must be
// given it, or it could outlive the records it points to.
PyObject *Owner(PyObject *self)
{
    return GetOwner<pkgCache::PkgIterator>(self);
}

const char get_fullname_doc[] =
    "get_fullname($self, pretty=False)\n--\n\n"
    "get_fullname(pretty: bool = False) -> str\n\n"
    "The name with the architecture after a colon.  With pretty, the\n"
    "architecture is left out where the name alone is unambiguous.";

PyObject *PackageGetFullName(PyObject *self, PyObject *args, PyObject *kwds)
{
    char pretty = 0;
    static const char *kwlist[] = {"pretty", nullptr};
    // The b format takes an integer from 0 to 255, and Python's True and False count as 1 and 0.
    // Without the argument, pretty keeps its initial 0.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|b", const_cast<char **>(kwlist), &pretty))
        return nullptr;
    // FullName builds a new string, so it is held in a local until Python has copied its bytes.
    std::string name = Pkg(self).FullName(pretty != 0);
    return PyUnicode_FromStringAndSize(name.data(), name.size());
}

PyObject *PackageGetName(PyObject *self, void *)
{
    return CacheString(Pkg(self).Name());
}

PyObject *PackageGetArch(PyObject *self, void *)
{
    return CacheString(Pkg(self).Arch());
}

// This is the number that indexes per-package tables, such as the flags of an OrderList.
PyObject *PackageGetId(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Pkg(self)->ID);
}

PyObject *PackageGetSelectedState(PyObject *self, void *)
{
    return PyLong_FromLong(Pkg(self)->SelectedState);
}

PyObject *PackageGetInstState(PyObject *self, void *)
{
    return PyLong_FromLong(Pkg(self)->InstState);
}

PyObject *PackageGetCurrentState(PyObject *self, void *)
{
    return PyLong_FromLong(Pkg(self)->CurrentState);
}

// Flags packs several properties into one word, so the bit is masked out and compared with zero to
// get a clean truth value.
PyObject *PackageGetEssential(PyObject *self, void *)
{
    return PyBool_FromLong((Pkg(self)->Flags & pkgCache::Flag::Essential) != 0);
}

PyObject *PackageGetImportant(PyObject *self, void *)
{
    return PyBool_FromLong((Pkg(self)->Flags & pkgCache::Flag::Important) != 0);
}

// Looking at the head of the list is enough: its iterator is at the end at once when there are no
// versions, so nothing is walked.
PyObject *PackageGetHasVersions(PyObject *self, void *)
{
    return PyBool_FromLong(!Pkg(self).VersionList().end());
}

PyObject *PackageGetHasProvides(PyObject *self, void *)
{
    return PyBool_FromLong(!Pkg(self).ProvidesList().end());
}

// Counted first, so that the list is made at its final size.
PyObject *PackageGetVersionList(PyObject *self, void *)
{
    Py_ssize_t count = 0;
    for (pkgCache::VerIterator I = Pkg(self).VersionList(); !I.end(); ++I)
        count++;
    PyObject *list = PyList_New(count);
    if (list == nullptr)
        return nullptr;
    PyObject *owner = Owner(self);
    Py_ssize_t i = 0;
    // The loop is bounded by the count from the first pass, so each slot of the list is filled
    // exactly once. For a package without versions count is 0 and the empty list is returned.
    for (pkgCache::VerIterator I = Pkg(self).VersionList(); i < count; ++I, ++i) {
        PyObject *ver = CppFromCpp(&PyVersion_Type, I, true, owner);
        if (ver == nullptr) {
            // Slots not yet filled are still null, which list deallocation copes with; the
            // versions already stored are released along with the list.
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference to ver, so it must not be released here.
        PyList_SET_ITEM(list, i, ver);
    }
    return list;
}

PyObject *PackageGetCurrentVer(PyObject *self, void *)
{
    pkgCache::VerIterator ver = Pkg(self).CurrentVer();
    // An iterator at its end has no record to wrap, so this test must come before the Version is
    // made.
    if (ver.end())
        Py_RETURN_NONE;
    return PyVersion_FromCpp(ver, true, Owner(self));
}

PyObject *PackageGetRevDependsList(PyObject *self, void *)
{
    return PyDependencyList_FromRevDepends(Pkg(self), Owner(self));
}

PyObject *PackageGetProvidesList(PyObject *self, void *)
{
    return CreateProvides(Owner(self), Pkg(self).ProvidesList());
}

PyObject *PackageGetSection(PyObject *self, void *)
{
    // When warnings are configured as errors, PyErr_WarnEx sets the exception and returns a
    // negative number, and the getter must then fail too. Stack level 1 places the warning at the
    // Python line that read the attribute.
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "Package.section is deprecated, use Version.section instead", 1) < 0)
        return nullptr;
    pkgCache::VerIterator ver = Pkg(self).VersionList();
    // Section may only be read from a real version, so a package without versions passes null to
    // CacheString.
    return CacheString(ver.end() ? nullptr : ver.Section());
}

// The %s format needs a real string, hence OrEmpty; the cast makes the ID match %u, as variadic
// arguments are not converted to fit the format.
PyObject *PackageRepr(PyObject *self)
{
    return PyUnicode_FromFormat("<%s object: name:'%s' id:%u>", Py_TYPE(self)->tp_name,
                                OrEmpty(Pkg(self).Name()),
                                static_cast<unsigned int>(Pkg(self)->ID));
}

// A METH_KEYWORDS function takes three parameters, not the two of PyCFunction, so its pointer goes
// through AsCFunction to fit the table.
PyMethodDef PackageMethods[] = {
    {"get_fullname", AsCFunction(Guard<PackageGetFullName>), METH_VARARGS | METH_KEYWORDS,
     get_fullname_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The null after each getter is the setter, which makes the attributes read-only. The all-null
// entry ends the table and must stay last.
PyGetSetDef PackageGetSet[] = {
    {"name", Guard<PackageGetName>, nullptr, "The name of the package.", nullptr},
    {"architecture", Guard<PackageGetArch>, nullptr, "The architecture of the package.", nullptr},
    {"id", Guard<PackageGetId>, nullptr, "The ID of the package record in the cache.", nullptr},
    {"selected_state", Guard<PackageGetSelectedState>, nullptr,
     "The selection state (a SELSTATE_* constant).", nullptr},
    {"inst_state", Guard<PackageGetInstState>, nullptr,
     "The install state (an INSTSTATE_* constant).", nullptr},
    {"current_state", Guard<PackageGetCurrentState>, nullptr,
     "The current state (a CURSTATE_* constant).", nullptr},
    {"essential", Guard<PackageGetEssential>, nullptr,
     "Whether the package is essential.", nullptr},
    {"important", Guard<PackageGetImportant>, nullptr,
     "Whether the package is important.", nullptr},
    {"has_versions", Guard<PackageGetHasVersions>, nullptr,
     "Whether the package has versions (is not purely virtual).", nullptr},
    {"has_provides", Guard<PackageGetHasProvides>, nullptr,
     "Whether other packages provide this one.", nullptr},
    {"version_list", Guard<PackageGetVersionList>, nullptr,
     "A list of the package's Version objects.", nullptr},
    {"current_ver", Guard<PackageGetCurrentVer>, nullptr,
     "The installed Version, or None if the package is not installed.", nullptr},
    {"rev_depends_list", Guard<PackageGetRevDependsList>, nullptr,
     "A DependencyList of the dependencies on this package.", nullptr},
    {"provides_list", Guard<PackageGetProvidesList>, nullptr,
     "A list of (name, version or None, providing Version) tuples of the\n"
     "versions that provide this package.",
     nullptr},
    {"section", Guard<PackageGetSection>, nullptr,
     "Deprecated: the section of the first version; use Version.section.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The tables are assigned by address and must live as long as the type, which is why they are
// static objects and not locals of this lambda.
PyTypeObject PyPackage_Type = [] {
    PyTypeObject t = HolderType<pkgCache::PkgIterator>(
        "apt_pkg.Package", CppDealloc<pkgCache::PkgIterator>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A package of a Cache: a name and an architecture with its versions.";
    t.tp_repr = Guard<PackageRepr>;
    t.tp_methods = PackageMethods;
    t.tp_getset = PackageGetSet;
    HolderFreeList<pkgCache::PkgIterator, 128>::Install(t);
    return t;
}();

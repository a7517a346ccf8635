// apt_pkg.Version: one version of a package in a Cache, with its
// dependencies, provides, descriptions and the package files it came from.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "freelist.h"
#include "typeobject.h"

#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/version.h>

#include <cstring>

PyObject *PyVersion_FromCpp(pkgCache::VerIterator const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyVersion_Type, obj, Delete, Owner);
}

namespace {

pkgCache::VerIterator &Ver(PyObject *self)
{
    return GetCpp<pkgCache::VerIterator>(self);
}

PyObject *Owner(PyObject *self)
{
    return GetOwner<pkgCache::VerIterator>(self);
}

PyObject *VersionGetVerStr(PyObject *self, void *)
{
    return CacheString(Ver(self).VerStr());
}

PyObject *VersionGetSection(PyObject *self, void *)
{
    return CacheString(Ver(self).Section());
}

PyObject *VersionGetArch(PyObject *self, void *)
{
    return CacheString(Ver(self).Arch());
}

PyObject *VersionGetParentPkg(PyObject *self, void *)
{
    return PyPackage_FromCpp(Ver(self).ParentPkg(), true, Owner(self));
}

PyObject *VersionGetSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(Ver(self)->Size);
}

PyObject *VersionGetInstalledSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(Ver(self)->InstalledSize);
}

PyObject *VersionGetHash(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Ver(self)->Hash);
}

PyObject *VersionGetId(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Ver(self)->ID);
}

PyObject *VersionGetPriority(PyObject *self, void *)
{
    return PyLong_FromLong(Ver(self)->Priority);
}

PyObject *VersionGetPriorityStr(PyObject *self, void *)
{
    return CacheString(pkgCache::Priority(Ver(self)->Priority));
}

PyObject *VersionGetMultiArch(PyObject *self, void *)
{
    return PyLong_FromLong(Ver(self)->MultiArch);
}

PyObject *VersionGetDownloadable(PyObject *self, void *)
{
    return PyBool_FromLong(Ver(self).Downloadable());
}

// None when the version has no description at all: the library then
// hands back an end iterator, whose record must not be read.
PyObject *VersionGetTranslatedDescription(PyObject *self, void *)
{
    pkgCache::DescIterator desc = Ver(self).TranslatedDescription();
    if (desc.end())
        Py_RETURN_NONE;
    return PyDescription_FromCpp(desc, true, Owner(self));
}

PyObject *VersionGetFileList(PyObject *self, void *)
{
    return PyVerFileList(Ver(self).FileList(), Owner(self));
}

// (target name, version or "", operator) of depends_list_str.
PyObject *DependencyTuple(pkgCache::DepIterator const &dep)
{
    PyObject *name = CacheString(dep.TargetPkg().Name());
    PyObject *version = name != nullptr ? CacheString(dep.TargetVer()) : nullptr;
    PyObject *op = version != nullptr ? CompTypeString(dep->CompareOp) : nullptr;
    PyObject *tuple = op != nullptr ? PyTuple_New(3) : nullptr;
    if (tuple == nullptr) {
        Py_XDECREF(name);
        Py_XDECREF(version);
        Py_XDECREF(op);
        return nullptr;
    }
    PyTuple_SET_ITEM(tuple, 0, name);
    PyTuple_SET_ITEM(tuple, 1, version);
    PyTuple_SET_ITEM(tuple, 2, op);
    return tuple;
}

// Dependency types beyond the known ones have the key "" as type 0 has,
// so they share its slot and its dict entry.
inline unsigned int DepTypeSlot(unsigned char type)
{
    return type <= MaxDepType ? type : 0;
}

// {type name: [or-group, ...]}, each or-group a list of Dependency objects
// or, with as_str, of (name, version, operator) tuples.  The keys come in
// the order their types first appear in the dependency list, and each
// type's or-groups in list order.
//
// One pass over the list gathers the or-groups (each one runs up to and
// including the first element without the Or flag, as GlobOr groups
// them); then every list is made at its final size, so that no list grows
// and no key is looked up once per group.
PyObject *MakeDepends(PyObject *self, bool as_str)
{
    struct OrGroup {
        PyObject *list;
        unsigned int slot;
    };
    constexpr unsigned int Slots = MaxDepType + 1;

    PyObject *owner = Owner(self);
    SmallBuffer<PyObject *, 16> items;  // the current or-group's elements
    SmallBuffer<OrGroup, 32> groups;    // the finished or-groups
    Py_ssize_t counts[Slots] = {};
    unsigned int order[Slots];          // slots in order of first use
    unsigned int used = 0;
    PyObject *lists[Slots] = {};
    PyObject *dict = nullptr;

    pkgCache::DepIterator dep = Ver(self).DependsList();
    while (!dep.end()) {
        unsigned int slot = DepTypeSlot(dep->Type);
        for (;;) {
            bool more = (dep->CompareOp & pkgCache::Dep::Or) == pkgCache::Dep::Or;
            PyObject *item = as_str ? DependencyTuple(dep)
                                    : CppFromCpp(&PyDependency_Type, dep, true, owner);
            if (item == nullptr)
                goto fail;
            if (!items.push(item)) {
                Py_DECREF(item);
                PyErr_NoMemory();
                goto fail;
            }
            ++dep;
            if (!more || dep.end())
                break;
        }
        PyObject *list = PyList_New(items.size());
        if (list == nullptr)
            goto fail;
        for (size_t i = 0; i < items.size(); ++i)
            PyList_SET_ITEM(list, i, items[i]);
        items.clear();  // the list holds them now
        if (!groups.push({list, slot})) {
            Py_DECREF(list);
            PyErr_NoMemory();
            goto fail;
        }
        if (counts[slot]++ == 0)
            order[used++] = slot;
    }

    dict = PyDict_New();
    if (dict == nullptr)
        goto fail;
    for (unsigned int k = 0; k < used; ++k) {
        if ((lists[order[k]] = PyList_New(counts[order[k]])) == nullptr)
            goto fail;
    }
    {
        Py_ssize_t filled[Slots] = {};
        for (size_t i = 0; i < groups.size(); ++i)
            PyList_SET_ITEM(lists[groups[i].slot], filled[groups[i].slot]++, groups[i].list);
        groups.clear();  // the type lists hold them now
    }
    for (unsigned int k = 0; k < used; ++k) {
        unsigned int slot = order[k];
        PyObject *key = DepTypeName(static_cast<unsigned char>(slot));
        int rc = key != nullptr ? PyDict_SetItem(dict, key, lists[slot]) : -1;
        Py_XDECREF(key);
        Py_CLEAR(lists[slot]);
        if (rc < 0)
            goto fail;
    }
    return dict;

fail:
    for (size_t i = 0; i < items.size(); ++i)
        Py_DECREF(items[i]);
    for (size_t i = 0; i < groups.size(); ++i)
        Py_DECREF(groups[i].list);
    for (unsigned int slot = 0; slot < Slots; ++slot)
        Py_XDECREF(lists[slot]);
    Py_XDECREF(dict);
    return nullptr;
}

PyObject *VersionGetDependsList(PyObject *self, void *)
{
    return MakeDepends(self, false);
}

PyObject *VersionGetDependsListStr(PyObject *self, void *)
{
    return MakeDepends(self, true);
}

PyObject *VersionGetProvidesList(PyObject *self, void *)
{
    return CreateProvides(Owner(self), Ver(self).ProvidesList());
}

PyObject *VersionRepr(PyObject *self)
{
    pkgCache::VerIterator &ver = Ver(self);
    return PyUnicode_FromFormat(
        "<%s object: Pkg:'%s' Ver:'%s' Section:'%s'  Arch:'%s' Size:%lu ISize:%lu Hash:%u "
        "ID:%u Priority:%u>",
        Py_TYPE(self)->tp_name, OrEmpty(ver.ParentPkg().Name()), OrEmpty(ver.VerStr()),
        OrEmpty(ver.Section()), OrEmpty(ver.Arch()), static_cast<unsigned long>(ver->Size),
        static_cast<unsigned long>(ver->InstalledSize), static_cast<unsigned int>(ver->Hash),
        static_cast<unsigned int>(ver->ID), static_cast<unsigned int>(ver->Priority));
}

// Orders versions by their version strings under the packaging system's
// rules; anything but a Version is not comparable.
PyObject *VersionRichCompare(PyObject *a, PyObject *b, int op)
{
    if (!PyObject_TypeCheck(a, &PyVersion_Type) || !PyObject_TypeCheck(b, &PyVersion_Type))
        Py_RETURN_NOTIMPLEMENTED;
    if (_system == nullptr) {
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
        return nullptr;
    }
    const char *sa = OrEmpty(Ver(a).VerStr());
    const char *sb = OrEmpty(Ver(b).VerStr());
    int r = _system->VS->DoCmpVersion(sa, sa + strlen(sa), sb, sb + strlen(sb));
    Py_RETURN_RICHCOMPARE(r, 0, op);
}

PyGetSetDef VersionGetSet[] = {
    {"ver_str", Guard<VersionGetVerStr>, nullptr, "The version string.", nullptr},
    {"section", Guard<VersionGetSection>, nullptr, "The section of this version.", nullptr},
    {"arch", Guard<VersionGetArch>, nullptr,
     "The architecture: 'all', or else the parent package's.", nullptr},
    {"parent_pkg", Guard<VersionGetParentPkg>, nullptr, "The Package this version belongs to.",
     nullptr},
    {"size", Guard<VersionGetSize>, nullptr, "The size of the archive, in bytes.", nullptr},
    {"installed_size", Guard<VersionGetInstalledSize>, nullptr,
     "The size of the installed files, in bytes.", nullptr},
    {"hash", Guard<VersionGetHash>, nullptr, "The hash of the version's record.", nullptr},
    {"id", Guard<VersionGetId>, nullptr, "The ID of the version record in the cache.", nullptr},
    {"priority", Guard<VersionGetPriority>, nullptr, "The priority (a PRI_* constant).", nullptr},
    {"priority_str", Guard<VersionGetPriorityStr>, nullptr, "The name of the priority.", nullptr},
    {"multi_arch", Guard<VersionGetMultiArch>, nullptr,
     "The multi-arch value (a MULTI_ARCH_* constant).", nullptr},
    {"downloadable", Guard<VersionGetDownloadable>, nullptr,
     "Whether the version can be downloaded from some source.", nullptr},
    {"translated_description", Guard<VersionGetTranslatedDescription>, nullptr,
     "The Description in the configured language, or None if there is none.", nullptr},
    {"file_list", Guard<VersionGetFileList>, nullptr,
     "A list of (PackageFile, index) tuples: the package files this version\n"
     "was read from and the index of each version-file record.",
     nullptr},
    {"depends_list", Guard<VersionGetDependsList>, nullptr,
     "A dict of dependency type name to a list of or-groups, each a list of\n"
     "Dependency objects.",
     nullptr},
    {"depends_list_str", Guard<VersionGetDependsListStr>, nullptr,
     "Like depends_list, with (name, version, operator) tuples.", nullptr},
    {"provides_list", Guard<VersionGetProvidesList>, nullptr,
     "A list of (name, version or None, Version) tuples: what this version\n"
     "provides.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject PyVersion_Type = [] {
    PyTypeObject t = HolderType<pkgCache::VerIterator>(
        "apt_pkg.Version", CppDealloc<pkgCache::VerIterator>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "Version Object";
    t.tp_repr = Guard<VersionRepr>;
    t.tp_richcompare = Guard<VersionRichCompare>;
    // Ordered by version string, so equal objects need not be the same
    // record: no hash.
    t.tp_hash = Guard<PyObject_HashNotImplemented>;
    t.tp_getset = VersionGetSet;
    HolderFreeList<pkgCache::VerIterator, 128>::Install(t);
    return t;
}();

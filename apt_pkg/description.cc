// apt_pkg.Description: one description of a version, in one language.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "freelist.h"
#include "typeobject.h"

// Presents one description record of the package cache to Python as a read-only object. The
// iterator sits in a holder next to its owner; the getters read language and checksum straight
// from the cache, and the file list is built with the same owner passed along. Dropped holders are
// recycled through a small free list.
PyObject *PyDescription_FromCpp(pkgCache::DescIterator const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyDescription_Type, obj, Delete, Owner);
}

namespace {

pkgCache::DescIterator &Desc(PyObject *self)
{
    return GetCpp<pkgCache::DescIterator>(self);
}

PyObject *DescriptionGetLanguageCode(PyObject *self, void *)
{
    return CacheString(Desc(self).LanguageCode());
}

PyObject *DescriptionGetMd5(PyObject *self, void *)
{
    return CacheString(Desc(self).md5());
}

PyObject *DescriptionGetFileList(PyObject *self, void *)
{
    // The owner goes along because the list's entries refer to package files of the same cache.
    return PyDescFileList(Desc(self).FileList(), GetOwner<pkgCache::DescIterator>(self));
}

PyObject *DescriptionRepr(PyObject *self)
{
    // OrEmpty keeps a null string from reaching %s, which cannot take one.
    return PyUnicode_FromFormat("<%s object: language_code:'%s' md5:'%s'>",
                                Py_TYPE(self)->tp_name, OrEmpty(Desc(self).LanguageCode()),
                                OrEmpty(Desc(self).md5()));
}

PyGetSetDef DescriptionGetSet[] = {
    {"language_code", Guard<DescriptionGetLanguageCode>, nullptr,
     "The language of the description; '' for the untranslated one.", nullptr},
    {"md5", Guard<DescriptionGetMd5>, nullptr, "The MD5 sum of the untranslated description text.",
     nullptr},
    {"file_list", Guard<DescriptionGetFileList>, nullptr,
     "A list of (PackageFile, index) tuples: the files the description was\n"
     "read from and the index of each description-file record.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject PyDescription_Type = [] {
    PyTypeObject t = HolderType<pkgCache::DescIterator>(
        "apt_pkg.Description", CppDealloc<pkgCache::DescIterator>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A description of a version in one language.";
    t.tp_repr = Guard<DescriptionRepr>;
    t.tp_getset = DescriptionGetSet;
    // Keeps at most 32 dropped holders, against 512 for dependencies.
    HolderFreeList<pkgCache::DescIterator, 32>::Install(t);
    return t;
}();

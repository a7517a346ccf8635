// Declarations shared by the files of the apt_pkg module: its type
// objects, the Py…_FromCpp constructors and the module functions that each
// file contributes to the module's method table.
#ifndef APT_PY_APT_PKG_H
#define APT_PY_APT_PKG_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <apt-pkg/acquire-item.h>
#include <apt-pkg/acquire-worker.h>
#include <apt-pkg/acquire.h>
#include <apt-pkg/algorithms.h>
#include <apt-pkg/cachefile.h>
#include <apt-pkg/cdrom.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/depcache.h>
#include <apt-pkg/hashes.h>
#include <apt-pkg/indexfile.h>
#include <apt-pkg/metaindex.h>
#include <apt-pkg/orderlist.h>
#include <apt-pkg/packagemanager.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/policy.h>
#include <apt-pkg/sourcelist.h>
#include <apt-pkg/srcrecords.h>
#include <apt-pkg/tagfile.h>

#include <string>

#include "convert.h"
#include "errors.h"
#include "holder.h"

// Type objects, in the order the module registers them.
extern APT_PY_API PyTypeObject PyTagSection_Type;
extern APT_PY_API PyTypeObject PyTagFile_Type;
extern APT_PY_API PyTypeObject PyTag_Type;
extern APT_PY_API PyTypeObject PyTagRewrite_Type;
extern APT_PY_API PyTypeObject PyTagRename_Type;
extern APT_PY_API PyTypeObject PyTagRemove_Type;
extern APT_PY_API PyTypeObject PyAcquire_Type;
extern APT_PY_API PyTypeObject PyAcquireFile_Type;
extern APT_PY_API PyTypeObject PyAcquireItem_Type;
extern APT_PY_API PyTypeObject PyAcquireWorker_Type;
// Its slots are filled by an initializer in cache.cc. Other files' static initializers may take
// its address, but they cannot count on its contents, because initialization order across files is
// not fixed.
extern APT_PY_API PyTypeObject PyCache_Type;
extern APT_PY_API PyTypeObject PyDependency_Type;
extern APT_PY_API PyTypeObject PyDescription_Type;
extern APT_PY_API PyTypeObject PyPackageFile_Type;
extern APT_PY_API PyTypeObject PyPackageList_Type;
extern APT_PY_API PyTypeObject PyDependencyList_Type;
extern APT_PY_API PyTypeObject PyPackage_Type;
extern APT_PY_API PyTypeObject PyVersion_Type;
extern APT_PY_API PyTypeObject PyGroup_Type;
extern APT_PY_API PyTypeObject PyGroupList_Type;
extern APT_PY_API PyTypeObject PyCdrom_Type;
extern APT_PY_API PyTypeObject PyConfiguration_Type;
extern APT_PY_API PyTypeObject PyActionGroup_Type;
// ActionGroupNew passes this type to the "O!" format, so an argument that is neither a DepCache
// nor a subclass instance raises TypeError before GetCpp casts the object to a holder.
extern APT_PY_API PyTypeObject PyDepCache_Type;
extern APT_PY_API PyTypeObject PyProblemResolver_Type;
extern APT_PY_API PyTypeObject PyIndexFile_Type;
extern APT_PY_API PyTypeObject PyMetaIndex_Type;
extern APT_PY_API PyTypeObject PyPackageManager_Type;   // _PackageManager
extern APT_PY_API PyTypeObject PyPackageManager2_Type;  // PackageManager
extern APT_PY_API PyTypeObject PyPackageRecords_Type;
extern APT_PY_API PyTypeObject PySourceRecords_Type;
extern APT_PY_API PyTypeObject PySourceRecordFiles_Type;
extern APT_PY_API PyTypeObject PySourceList_Type;
extern APT_PY_API PyTypeObject PyHashString_Type;
extern APT_PY_API PyTypeObject PyPolicy_Type;
extern APT_PY_API PyTypeObject PyHashes_Type;
extern APT_PY_API PyTypeObject PyAcquireItemDesc_Type;
extern APT_PY_API PyTypeObject PySystemLock_Type;
extern APT_PY_API PyTypeObject PyFileLock_Type;
extern APT_PY_API PyTypeObject PyOrderList_Type;
extern APT_PY_API PyTypeObject PyHashStringList_Type;
// Holder of the pkgCacheFile behind a Cache; not part of the module.
extern APT_PY_API PyTypeObject PyCacheFile_Type;

// From-native constructors: a new object of the type holding a copy of
// the value, owned by Owner; Delete says whether releasing the object
// destroys the value.
APT_PY_API PyObject *PyAcquire_FromCpp(pkgAcquire *fetcher, bool Delete, PyObject *Owner);
// Where the parameter is a reference to a pointer, the value copied into the holder is the
// pointer, not the object behind it. The pointee must therefore outlive the holder when Delete is
// false, and must have no other owner when Delete is true.
APT_PY_API PyObject *PyAcquireFile_FromCpp(pkgAcqFile *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyAcquireItem_FromCpp(pkgAcquire::Item *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyAcquireItemDesc_FromCpp(pkgAcquire::ItemDesc *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyAcquireWorker_FromCpp(pkgAcquire::Worker *const &obj, bool Delete, PyObject *Owner);
// With Delete true, clearing the holder deletes the group, which still works on its dependency
// cache, so Owner has to be the object that keeps that cache alive. With Delete false the group is
// left alone, but release() on the Python object still calls into it, so it must stay valid as
// long as the holder points to it.
APT_PY_API PyObject *PyActionGroup_FromCpp(pkgDepCache::ActionGroup *const &obj, bool Delete, PyObject *Owner);
// A pkgCache obtained from a pkgCacheFile belongs to that file, so Delete must be false for it or
// it would be freed twice. CacheNew builds its holder directly instead of calling this, because it
// has to honour the type argument for subclasses, and sets no_delete itself.
APT_PY_API PyObject *PyCache_FromCpp(pkgCache *const &obj, bool Delete, PyObject *Owner);
// Ownership passes only on success. CacheNew keeps its unique_ptr until this returns non-null, so
// a failed allocation still deletes the cache file exactly once.
APT_PY_API PyObject *PyCacheFile_FromCpp(pkgCacheFile *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyCdrom_FromCpp(pkgCdrom const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyConfiguration_FromCpp(Configuration *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyDepCache_FromCpp(pkgDepCache *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyDependency_FromCpp(pkgCache::DepIterator const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyDescription_FromCpp(pkgCache::DescIterator const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyHashes_FromCpp(Hashes const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyHashString_FromCpp(HashString *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyMetaIndex_FromCpp(metaIndex *const &obj, bool Delete, PyObject *Owner);
// The held value is an iterator into the cache's memory. Delete true, as CacheSubscript passes,
// destroys just that iterator copy and never the package record, while the Cache given as Owner
// keeps the memory mapped.
APT_PY_API PyObject *PyPackage_FromCpp(pkgCache::PkgIterator const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyGroup_FromCpp(pkgCache::GrpIterator const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyIndexFile_FromCpp(pkgIndexFile *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyOrderList_FromCpp(pkgOrderList *const &obj, bool Delete, PyObject *Owner);
// CacheGetFileList passes its loop iterator here. As the holder has its own copy, advancing the
// loop does not move the objects already in the list.
APT_PY_API PyObject *PyPackageFile_FromCpp(pkgCache::PkgFileIterator const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyPackageManager_FromCpp(pkgPackageManager *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyPolicy_FromCpp(pkgPolicy *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyProblemResolver_FromCpp(pkgProblemResolver *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PySourceList_FromCpp(pkgSourceList *const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyTagFile_FromCpp(pkgTagFile const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyTagSection_FromCpp(pkgTagSection const &obj, bool Delete, PyObject *Owner);
APT_PY_API PyObject *PyVersion_FromCpp(pkgCache::VerIterator const &obj, bool Delete, PyObject *Owner);

// The common body of every Py…_FromCpp: a holder of type with a copy of
// value, its no_delete flag the inverse of Delete.
template <class T>
inline PyObject *CppFromCpp(PyTypeObject *type, T const &value, bool Delete, PyObject *Owner)
{
    // The holder takes its own reference to Owner, so the caller keeps and must still drop the one
    // it had. Owner may be null when the value depends on no other Python object.
    CppHolder<T> *self = NewCppHolder<T>(type, Owner, value);
    // On a failed allocation nothing has taken the value, so it stays with the caller even if
    // Delete was true.
    if (self != nullptr)
        self->no_delete = !Delete;
    // A null self converts to a null PyObject pointer, which passes the allocation error on to the
    // caller.
    return self;
}

// A str of a UTF-8 std::string; null with the decoding error when it is
// not UTF-8.
inline PyObject *StringText(const std::string &s)
{
    return PyUnicode_FromStringAndSize(s.data(), s.size());
}

// A new list of wrap(element) for each element of range; wrap returns
// a new reference, or null with an exception set (the list is dropped).
template <class Range, class Wrap> PyObject *WrapperListOf(const Range &range, Wrap wrap)
{
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (const auto &element : range) {
        PyObject *obj = wrap(element);
        if (obj == nullptr || PyList_Append(list, obj) < 0) {
            Py_XDECREF(obj);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(obj);
    }
    return list;
}

// The UTF-8 texts of the str items of a list, null-terminated; free
// with delete[].  Unlike ListToCharChar it takes no
// references: the texts stay valid while the list keeps its items, that
// is while no Python code runs.  Null with TypeError (no message) for an
// item that is not a str, or the encoder's error.
inline const char **ListToCharCharBorrowed(PyObject *List)
{
    // The macro does not check its argument, so the caller must already know that List is a list.
    Py_ssize_t n = PyList_GET_SIZE(List);
    // The extra slot is for the terminator. An empty list gives a one-slot array holding only
    // null, so a null return always means an error.
    const char **res = new const char *[n + 1];
    for (Py_ssize_t i = 0; i < n; i++) {
        // This reference is borrowed from the list, so no path through the loop has to drop it.
        PyObject *item = PyList_GET_ITEM(List, i);
        if (!PyUnicode_Check(item)) {
            PyErr_SetNone(PyExc_TypeError);
            // Only the array is freed, because the texts belong to the str objects. For ["a", 3],
            // slot 0 is filled, the item at index 1 fails the check, and "a" is untouched.
            delete[] res;
            return nullptr;
        }
        // The encoded text is cached inside the str object, which is why the pointer lasts as long
        // as the item does. A str with a lone surrogate cannot be encoded and ends up here.
        if ((res[i] = PyUnicode_AsUTF8(item)) == nullptr) {
            delete[] res;
            return nullptr;
        }
    }
    // With three items the texts fill slots 0 to 2 and slot 3 gets the null, so a reader can stop
    // there without being told the count.
    res[n] = nullptr;
    return res;
}

// Module functions, by file.
// system.cc
PyObject *apt_init(PyObject *self, PyObject *args);
PyObject *apt_init_config(PyObject *self, PyObject *args);
PyObject *apt_init_system(PyObject *self, PyObject *args);
PyObject *apt_gettext(PyObject *self, PyObject *args);
PyObject *apt_get_architectures(PyObject *self, PyObject *args);
PyObject *apt_open_maybe_clear_signed_file(PyObject *self, PyObject *args);
extern const char doc_init[], doc_init_config[], doc_init_system[], doc_gettext[],
    doc_get_architectures[], doc_open_maybe_clear_signed_file[];
// version.cc
PyObject *apt_version_compare(PyObject *self, PyObject *const *args, Py_ssize_t nargs);
PyObject *apt_check_dep(PyObject *self, PyObject *args);
PyObject *apt_upstream_version(PyObject *self, PyObject *args);
extern const char doc_version_compare[], doc_check_dep[], doc_upstream_version[];
// depends.cc
PyObject *apt_parse_depends(PyObject *self, PyObject *args, PyObject *kwds);
PyObject *apt_parse_src_depends(PyObject *self, PyObject *args, PyObject *kwds);
extern const char doc_parse_depends[], doc_parse_src_depends[];
// checksum.cc
PyObject *apt_md5sum(PyObject *self, PyObject *args);
PyObject *apt_sha1sum(PyObject *self, PyObject *args);
PyObject *apt_sha256sum(PyObject *self, PyObject *args);
PyObject *apt_sha512sum(PyObject *self, PyObject *args);
extern const char doc_md5sum[], doc_sha1sum[], doc_sha256sum[], doc_sha512sum[];
// configuration.cc
APT_PY_API PyObject *LoadConfig(PyObject *self, PyObject *args);
APT_PY_API PyObject *LoadConfigISC(PyObject *self, PyObject *args);
APT_PY_API PyObject *LoadConfigDir(PyObject *self, PyObject *args);
APT_PY_API PyObject *ParseCommandLine(PyObject *self, PyObject *args);
extern APT_PY_API const char doc_LoadConfig[], doc_LoadConfigISC[], doc_LoadConfigDir[],
    doc_ParseCommandLine[];
// tagfile.cc
APT_PY_API PyObject *RewriteSection(PyObject *self, PyObject *args);
extern APT_PY_API const char doc_RewriteSection[];
// locks.cc
PyObject *apt_get_lock(PyObject *self, PyObject *args);
PyObject *apt_pkgsystem_lock(PyObject *self, PyObject *args);
PyObject *apt_pkgsystem_unlock(PyObject *self, PyObject *args);
PyObject *apt_pkgsystem_lock_inner(PyObject *self, PyObject *args);
PyObject *apt_pkgsystem_unlock_inner(PyObject *self, PyObject *args);
PyObject *apt_pkgsystem_is_locked(PyObject *self, PyObject *args);
extern const char doc_get_lock[], doc_pkgsystem_lock[], doc_pkgsystem_unlock[],
    doc_pkgsystem_lock_inner[], doc_pkgsystem_unlock_inner[], doc_pkgsystem_is_locked[];
// strutils.cc
PyObject *apt_check_domain_list(PyObject *self, PyObject *args);
PyObject *apt_quote_string(PyObject *self, PyObject *args);
PyObject *apt_dequote_string(PyObject *self, PyObject *args);
PyObject *apt_size_to_str(PyObject *self, PyObject *args);
PyObject *apt_time_to_str(PyObject *self, PyObject *args);
PyObject *apt_uri_to_filename(PyObject *self, PyObject *args);
PyObject *apt_base64_encode(PyObject *self, PyObject *args);
PyObject *apt_string_to_bool(PyObject *self, PyObject *args);
PyObject *apt_time_rfc1123(PyObject *self, PyObject *args);
PyObject *apt_str_to_time(PyObject *self, PyObject *args);
extern const char doc_check_domain_list[], doc_quote_string[], doc_dequote_string[],
    doc_size_to_str[], doc_time_to_str[], doc_uri_to_filename[], doc_base64_encode[],
    doc_string_to_bool[], doc_time_rfc1123[], doc_str_to_time[];

#endif

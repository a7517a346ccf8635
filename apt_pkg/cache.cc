// apt_pkg.Cache: the package cache opened from the package indexes and the
// dpkg status, and the private holder of the cache file behind it.
#include "apt_pkg.h"

#include "cachemember.h"
#include "cacheobject.h"
#include "progress.h"
#include "sourcelist.h"
#include "typeobject.h"

#include <apt-pkg/algorithms.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/progress.h>
#include <apt-pkg/update.h>

#include <memory>

#include <unistd.h>

// The private holder: deleting the cache file closes the memory map and
// frees the dependency cache and policy built with it.
PyTypeObject PyCacheFile_Type = HolderType<pkgCacheFile *>(
    "apt_pkg.pkgCacheFile", CppDeallocPtr<pkgCacheFile *>, 0);

PyObject *PyCacheFile_FromCpp(pkgCacheFile *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyCacheFile_Type, obj, Delete, Owner);
}

PyObject *PyCache_FromCpp(pkgCache *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyCache_Type, obj, Delete, Owner);
}

namespace {

// The reporter for opening: text on standard output when no progress is
// given (one line per phase unless that is a terminal), silence for None.
// A Python progress object must have done() and update(), which the
// bridge calls.
std::unique_ptr<OpProgress> OpenProgress(PyObject *progress)
{
    if (progress == nullptr) {
        // OpTextProgress redraws its line with carriage returns unless
        // "quiet" is set; into a pipe or a file, write each phase once on
        // a line of its own, as the package tools do there.
        if (!isatty(STDOUT_FILENO) && _config->FindI("quiet", 0) < 1)
            return std::make_unique<OpTextProgress>(true);
        return std::make_unique<OpTextProgress>(*_config);
    }
    if (progress == Py_None)
        return std::make_unique<OpProgress>();
    if (!PyObject_HasAttrString(progress, "done")) {
        PyErr_SetString(PyExc_ValueError, "OpProgress object must implement done()");
        return nullptr;
    }
    if (!PyObject_HasAttrString(progress, "update")) {
        PyErr_SetString(PyExc_ValueError, "OpProgress object must implement update()");
        return nullptr;
    }
    return std::make_unique<PyOpProgress>(progress);
}

PyObject *CacheNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *progress = nullptr;
    static const char *kwlist[] = {"progress", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char **>(kwlist), &progress))
        return nullptr;
    if (_system == nullptr) {
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
        return nullptr;
    }
    std::unique_ptr<OpProgress> op = OpenProgress(progress);
    if (op == nullptr)
        return nullptr;

    // Held by unique_ptr until the private holder takes it, so that a
    // failed open or a failed allocation deletes the cache file.
    auto file = std::make_unique<pkgCacheFile>();
    bool opened = file->Open(op.get(), false);
    // The library ends each phase itself; the text reporter still needs its
    // own Done() to end its last line.  A Python object hears done() only
    // from the library, as many times as there were phases.
    if (progress == nullptr)
        op->Done();
    if (!opened)
        return HandleErrors(nullptr);
    pkgApplyStatus(*file->GetDepCache());

    pkgCache *cache = file->GetPkgCache();
    PyObject *holder = PyCacheFile_FromCpp(file.get(), true, nullptr);
    if (holder == nullptr)
        return nullptr;
    file.release();
    CppHolder<pkgCache *> *self = NewCppHolder<pkgCache *>(type, holder, cache);
    Py_DECREF(holder);
    if (self == nullptr)
        return nullptr;
    self->no_delete = true;
    return HandleErrors(self);
}

pkgCache *CacheOf(PyObject *self)
{
    return GetCpp<pkgCache *>(self);
}

// The lookup behind cache[key] and key in cache.  Returns an end iterator
// with an exception set for a key of the wrong shape.
pkgCache::PkgIterator FindPackage(PyObject *self, PyObject *key)
{
    pkgCache *cache = CacheOf(self);
    if (PyUnicode_Check(key)) {
        Py_ssize_t size;
        const char *name = PyUnicode_AsUTF8AndSize(key, &size);
        if (name == nullptr)
            return pkgCache::PkgIterator();
        return cache->FindPkg(APT::StringView(name, size));
    }
    const char *name, *arch;
    if (!PyTuple_Check(key) || !PyArg_ParseTuple(key, "ss", &name, &arch)) {
        PyErr_SetString(PyExc_TypeError, "Expected a string or a pair of strings");
        return pkgCache::PkgIterator();
    }
    return cache->FindPkg(name, arch);
}

PyObject *CacheSubscript(PyObject *self, PyObject *key)
{
    pkgCache::PkgIterator pkg = FindPackage(self, key);
    if (PyErr_Occurred())
        return nullptr;
    if (pkg.end()) {
        // Built explicitly: PyErr_SetObject would take a tuple key as the
        // exception's argument list.
        PyObject *exc = PyObject_CallOneArg(PyExc_KeyError, key);
        if (exc != nullptr) {
            PyErr_SetObject(PyExc_KeyError, exc);
            Py_DECREF(exc);
        }
        return nullptr;
    }
    return PyPackage_FromCpp(pkg, true, self);
}

int CacheContains(PyObject *self, PyObject *key)
{
    pkgCache::PkgIterator pkg = FindPackage(self, key);
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    return !pkg.end();
}

Py_ssize_t CacheLength(PyObject *self)
{
    return CacheOf(self)->HeaderP->PackageCount;
}

PyObject *CacheGetPackages(PyObject *self, void *)
{
    return PyPackageList_FromCache(CacheOf(self), self);
}

PyObject *CacheGetGroups(PyObject *self, void *)
{
    return PyGroupList_FromCache(CacheOf(self), self);
}

PyObject *CacheGetFileList(PyObject *self, void *)
{
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (pkgCache::PkgFileIterator I = CacheOf(self)->FileBegin(); !I.end(); ++I) {
        PyObject *file = PyPackageFile_FromCpp(I, true, self);
        if (file == nullptr || PyList_Append(list, file) < 0) {
            Py_XDECREF(file);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(file);
    }
    return list;
}

PyObject *CacheGetPolicy(PyObject *self, void *)
{
    pkgCacheFile *file = CacheFileOfObject(self);
    if (file == nullptr)
        return nullptr;
    // The policy belongs to the cache file, which this Cache keeps alive.
    return PyPolicy_FromCpp(file->GetPolicy(), false, self);
}

PyObject *CacheGetIsMultiArch(PyObject *self, void *)
{
    return PyBool_FromLong(CacheOf(self)->MultiArchCache());
}

const char update_doc[] =
    "update($self, progress, sources, pulse_interval=0, /)\n--\n\n"
    "update(progress, sources: SourceList, pulse_interval: int) -> bool\n\n"
    "Fetch the index files of sources into the lists directory, reporting\n"
    "to progress as Acquire does (pulse every pulse_interval microseconds;\n"
    "0, the default, lets the library choose).  This Cache does not change:\n"
    "open a new one to see the new indexes.";

PyObject *CacheUpdate(PyObject *, PyObject *args)
{
    PyObject *progress, *sources;
    int interval = 0;
    if (!PyArg_ParseTuple(args, "OO!|i", &progress, &PySourceList_Type, &sources, &interval))
        return nullptr;
    // A callback may read the list again: keep the records the fetch
    // works on out of its reach.
    PyObject *keeper = Py_NewRef(SourceListKeeper(sources));
    bool ok = false;
    std::string failure;
    {
        PyFetchProgress bridge(progress);
        try {
            ok = ListUpdate(bridge, *GetCpp<pkgSourceList *>(sources), interval);
        } catch (const std::exception &e) {
            failure = e.what();
            if (failure.empty())
                failure = "unknown C++ exception";
        }
        // The bridge gives the lock back at Stop; a fetch that ended
        // otherwise must not go on without it.
        bridge.EnsureLock();
    }
    Py_DECREF(keeper);
    if (!failure.empty()) {
        PyErr_SetString(PyAptError, failure.c_str());
        return nullptr;
    }
    return HandleErrors(PyBool_FromLong(ok));
}

PyMethodDef CacheMethods[] = {
    {"update", Guard<CacheUpdate>, METH_VARARGS, update_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The header counters, told apart by the getter's closure.
enum class Counter { Package, Version, Depends, PackageFile, VerFile, Provides, Group };

PyObject *CacheGetCount(PyObject *self, void *closure)
{
    const pkgCache::Header &h = *CacheOf(self)->HeaderP;
    switch (static_cast<Counter>(reinterpret_cast<intptr_t>(closure))) {
    case Counter::Package:
        return PyLong_FromUnsignedLong(h.PackageCount);
    case Counter::Version:
        return PyLong_FromUnsignedLong(h.VersionCount);
    case Counter::Depends:
        return PyLong_FromUnsignedLong(h.DependsCount);
    case Counter::PackageFile:
        return PyLong_FromUnsignedLong(h.PackageFileCount);
    case Counter::VerFile:
        return PyLong_FromUnsignedLong(h.VerFileCount);
    case Counter::Provides:
        return PyLong_FromUnsignedLong(h.ProvidesCount);
    case Counter::Group:
        return PyLong_FromUnsignedLong(h.GroupCount);
    }
    return PyLong_FromLong(0);
}

void *CounterClosure(Counter c)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(c));
}

PyGetSetDef CacheGetSet[] = {
    {"packages", Guard<CacheGetPackages>, nullptr, "A PackageList of all packages in the cache.",
     nullptr},
    {"groups", Guard<CacheGetGroups>, nullptr, "A GroupList of all groups in the cache.", nullptr},
    {"file_list", Guard<CacheGetFileList>, nullptr,
     "A list of PackageFile objects: the package files the cache was built from.", nullptr},
    {"policy", Guard<CacheGetPolicy>, nullptr,
     "The Policy the cache file built: the pins of the preferences files.", nullptr},
    {"is_multi_arch", Guard<CacheGetIsMultiArch>, nullptr,
     "Whether the cache holds packages of more than one architecture.", nullptr},
    {"package_count", Guard<CacheGetCount>, nullptr, "The number of packages in the cache.",
     CounterClosure(Counter::Package)},
    {"version_count", Guard<CacheGetCount>, nullptr, "The number of versions in the cache.",
     CounterClosure(Counter::Version)},
    {"depends_count", Guard<CacheGetCount>, nullptr, "The number of dependencies in the cache.",
     CounterClosure(Counter::Depends)},
    {"package_file_count", Guard<CacheGetCount>, nullptr,
     "The number of package files in the cache.",
     CounterClosure(Counter::PackageFile)},
    {"ver_file_count", Guard<CacheGetCount>, nullptr,
     "The number of version/file relations in the cache.", CounterClosure(Counter::VerFile)},
    {"provides_count", Guard<CacheGetCount>, nullptr, "The number of provides in the cache.",
     CounterClosure(Counter::Provides)},
    {"group_count", Guard<CacheGetCount>, nullptr, "The number of groups in the cache.",
     CounterClosure(Counter::Group)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods CacheSeq = [] {
    PySequenceMethods s{};
    s.sq_contains = Guard<CacheContains>;
    return s;
}();

PyMappingMethods CacheMap = [] {
    PyMappingMethods m{};
    m.mp_length = Guard<CacheLength>;
    m.mp_subscript = Guard<CacheSubscript>;
    return m;
}();

// The collector's clear keeps the cache file: its holder refers to no
// Python object, so dropping it breaks no cycle, while objects of the
// same garbage cycle that are torn down after this one (an ActionGroup
// releasing its group, for one) still work on the dependency cache it
// owns.  The cache file goes when the Cache itself is freed.
int CacheClear(PyObject *)
{
    return 0;
}

const char cache_doc[] =
    "Cache(progress=...)\n--\n\n"
    "Cache([progress]) -> Cache() object.\n\n"
    "The package cache, built from the package indexes and the dpkg status.\n"
    "Without progress, opening reports on standard output as text; with\n"
    "None it is silent; otherwise progress must have update() and done().\n\n"
    "cache[name] and cache[name, architecture] give a Package; 'in' tests\n"
    "whether one exists.  The packages are listed by the packages and\n"
    "groups attributes.";

} // namespace

PyTypeObject PyCache_Type = [] {
    PyTypeObject t = HolderType<pkgCache *>("apt_pkg.Cache", CppDeallocPtr<pkgCache *>,
                                            Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    t.tp_clear = CacheClear;
    t.tp_doc = cache_doc;
    t.tp_as_sequence = &CacheSeq;
    t.tp_as_mapping = &CacheMap;
    t.tp_methods = CacheMethods;
    t.tp_getset = CacheGetSet;
    t.tp_new = Guard<CacheNew>;
    return t;
}();

// Helpers shared by the types over the package cache: Package, Group,
// the lazy lists, Version, Dependency, Description and PackageFile.
//
// Every one of them holds a cache iterator that points into the memory map
// of a Cache, and keeps that Cache alive through its owner.
#ifndef APT_PY_CACHEOBJECT_H
#define APT_PY_CACHEOBJECT_H

#include "apt_pkg.h"

#include <apt-pkg/pkgcache.h>

#include <cstring>
#include <memory>
#include <new>

// Names of the dependency types as the index files spell them, indexed by
// the type byte of a dependency: "" (0), "Depends", … "Enhances" (9).
extern APT_PY_API const char *UntranslatedDepTypes[];
constexpr unsigned char MaxDepType = 9;

inline const char *UntranslatedDepType(unsigned char type)
{
    return type <= MaxDepType ? UntranslatedDepTypes[type] : "";
}

// The cache's accessors return null for a string the record does not
// have; Python callers get "" for it.
inline const char *OrEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

inline PyObject *CacheString(const char *s)
{
    return PyUnicode_FromString(OrEmpty(s));
}

// The operator of a relation as comp_type ("<", ">=", …) and as
// comp_type_deb ("<<", ">=", …) give it, and the untranslated name of a
// dependency type ("" for an unknown one): a few fixed strings, each made
// once and shared.  New reference, or null with an exception set.
PyObject *CompTypeString(unsigned char op);
PyObject *CompTypeDebString(unsigned char op);
PyObject *DepTypeName(unsigned char type);

// A growable array of trivially copyable T that lives on the stack while
// it holds at most N elements: gathers what goes into a Python list before
// the list is made at its final size.  It owns no references; whoever
// pushes them drops them on failure.
template <class T, size_t N> class SmallBuffer {
  public:
    SmallBuffer() = default;
    SmallBuffer(SmallBuffer const &) = delete;
    SmallBuffer &operator=(SmallBuffer const &) = delete;

    size_t size() const { return count; }
    T &operator[](size_t i) { return data[i]; }
    void clear() { count = 0; }

    // False when memory ran out (nothing is pushed then).
    bool push(T const &value)
    {
        if (count == capacity && !grow())
            return false;
        data[count++] = value;
        return true;
    }

  private:
    bool grow()
    {
        size_t bigger = capacity * 2;
        std::unique_ptr<T[]> next(new (std::nothrow) T[bigger]);
        if (next == nullptr)
            return false;
        std::memcpy(static_cast<void *>(next.get()), data, count * sizeof(T));
        heap = std::move(next);
        data = heap.get();
        capacity = bigger;
        return true;
    }

    T local[N];
    std::unique_ptr<T[]> heap;
    T *data = local;
    size_t count = 0;
    size_t capacity = N;
};

// The lazy lists of all packages and all groups of cache, owned by Owner
// (the Cache object).
PyObject *PyPackageList_FromCache(pkgCache *cache, PyObject *Owner);
PyObject *PyGroupList_FromCache(pkgCache *cache, PyObject *Owner);

// The (provided name, provide version or None, providing Version) tuples
// of a provides list, each Version owned by Owner.
PyObject *CreateProvides(PyObject *Owner, pkgCache::PrvIterator I);

// A DependencyList over the reverse dependencies of pkg, owned by Owner.
PyObject *PyDependencyList_FromRevDepends(pkgCache::PkgIterator const &pkg, PyObject *Owner);

// The lists of (PackageFile, index of the file record) tuples behind
// Version.file_list and Description.file_list.
PyObject *PyVerFileList(pkgCache::VerFileIterator I, PyObject *Owner);
PyObject *PyDescFileList(pkgCache::DescFileIterator I, PyObject *Owner);

#endif

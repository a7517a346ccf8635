// apt_pkg.Dependency: one relation of a version on a package, with its
// version restriction.
#include "apt_pkg.h"

#include "cacheobject.h"
#include "freelist.h"
#include "typeobject.h"

#include <memory>

// Gives Python a read-only view of one dependency record in libapt-pkg's package cache.
// PyDependency_FromCpp stores a cache iterator in a Python holder together with an owner object,
// and the accessors fetch both again through Dep() and Owner(). Plain values are converted on the
// spot, while packages and versions reached from the record become new wrappers that get this
// object's own owner. The type object at the end ties the tables together and recycles dropped
// holders through a free list.
const char *UntranslatedDepTypes[] = {
    "",          "Depends",   "PreDepends", "Suggests", "Recommends",
    "Conflicts", "Replaces", "Obsoletes",  "Breaks",   "Enhances",
};
// The position in the table is the numeric dependency type, with 0 unused, so types 0 to 9 need
// ten entries. The check catches a changed number of types but not a changed order.
static_assert(sizeof(UntranslatedDepTypes) / sizeof(UntranslatedDepTypes[0]) == MaxDepType + 1);

PyObject *PyDependency_FromCpp(pkgCache::DepIterator const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyDependency_Type, obj, Delete, Owner);
}

namespace {

pkgCache::DepIterator &Dep(PyObject *self)
{
    return GetCpp<pkgCache::DepIterator>(self);
}

// Wrappers made from this dependency receive its owner rather than the dependency itself, so they
// do not keep this object alive.
PyObject *Owner(PyObject *self)
{
    return GetOwner<pkgCache::DepIterator>(self);
}

const char all_targets_doc[] =
    "all_targets($self)\n--\n\n"
    "all_targets() -> list\n\n"
    "The Version objects that satisfy this dependency, directly or through\n"
    "what they provide.";

PyObject *DependencyAllTargets(PyObject *self, PyObject *args)
{
    // The empty format refuses arguments: a call that passes one raises TypeError.
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    // AllTargets() returns an array made with new[] that the caller must free; the unique_ptr
    // releases it on the error returns too.
    std::unique_ptr<pkgCache::Version *[]> targets(Dep(self).AllTargets());
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    pkgCache *cache = Dep(self).Cache();
    // The array carries no length; a null pointer marks its end, so a dependency without targets
    // yields an empty list.
    for (pkgCache::Version **I = targets.get(); *I != nullptr; ++I) {
        PyObject *ver = PyVersion_FromCpp(pkgCache::VerIterator(*cache, *I), true, Owner(self));
        if (ver == nullptr || PyList_Append(list, ver) < 0) {
            // Reached with ver null when wrapping failed, or with a live ver when the append
            // failed, hence the null-tolerant release.
            Py_XDECREF(ver);
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_Append took a reference of its own, so the one from PyVersion_FromCpp has to be
        // given up here.
        Py_DECREF(ver);
    }
    return list;
}

PyObject *DependencyGetTargetPkg(PyObject *self, void *)
{
    return PyPackage_FromCpp(Dep(self).TargetPkg(), true, Owner(self));
}

PyObject *DependencyGetTargetVer(PyObject *self, void *)
{
    return CacheString(Dep(self).TargetVer());
}

PyObject *DependencyGetCompType(PyObject *self, void *)
{
    // The arrow reads the raw cache record, whereas the dot calls the iterator. CompareOp is
    // handed on unmasked, and it can carry the Or flag besides the operator.
    return CompTypeString(Dep(self)->CompareOp);
}

PyObject *DependencyGetCompTypeDeb(PyObject *self, void *)
{
    return CompTypeDebString(Dep(self)->CompareOp);
}

PyObject *DependencyGetDepType(PyObject *self, void *)
{
    return CacheString(pkgCache::DepType(Dep(self)->Type));
}

PyObject *DependencyGetDepTypeUntranslated(PyObject *self, void *)
{
    return DepTypeName(Dep(self)->Type);
}

PyObject *DependencyGetDepTypeEnum(PyObject *self, void *)
{
    return PyLong_FromLong(Dep(self)->Type);
}

PyObject *DependencyGetParentVer(PyObject *self, void *)
{
    return PyVersion_FromCpp(Dep(self).ParentVer(), true, Owner(self));
}

PyObject *DependencyGetParentPkg(PyObject *self, void *)
{
    return PyPackage_FromCpp(Dep(self).ParentPkg(), true, Owner(self));
}

PyObject *DependencyGetId(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Dep(self)->ID);
}

PyObject *DependencyRepr(PyObject *self)
{
    pkgCache::DepIterator &dep = Dep(self);
    // The %s conversions need real strings, and an unversioned dependency has a null TargetVer(),
    // so OrEmpty stands between. A relation on libc6 (>= 2.14) shows pkg:'libc6' ver:'2.14'
    // comp:'>='.
    return PyUnicode_FromFormat("<%s object: pkg:'%s' ver:'%s' comp:'%s'>",
                                Py_TYPE(self)->tp_name, OrEmpty(dep.TargetPkg().Name()),
                                OrEmpty(dep.TargetVer()),
                                OrEmpty(pkgCache::CompType(dep->CompareOp)));
}

PyMethodDef DependencyMethods[] = {
    {"all_targets", Guard<DependencyAllTargets>, METH_VARARGS, all_targets_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The null third field of each entry means there is no setter, so assigning to these attributes
// raises AttributeError.
PyGetSetDef DependencyGetSet[] = {
    {"target_pkg", Guard<DependencyGetTargetPkg>, nullptr, "The Package depended upon.", nullptr},
    {"target_ver", Guard<DependencyGetTargetVer>, nullptr,
     "The version of the relation, or '' if it has none.", nullptr},
    {"comp_type", Guard<DependencyGetCompType>, nullptr,
     "The operator of the relation: '<', '<=', '=', '!=', '>=', '>' or ''.", nullptr},
    {"comp_type_deb", Guard<DependencyGetCompTypeDeb>, nullptr,
     "The operator as control files write it: '<<', '<=', '=', '!=', '>=', '>>' or ''.",
     nullptr},
    {"dep_type", Guard<DependencyGetDepType>, nullptr, "The (translated) type of the dependency.",
     nullptr},
    {"dep_type_untranslated", Guard<DependencyGetDepTypeUntranslated>, nullptr,
     "The type of the dependency as index files name it, e.g. 'Depends'.", nullptr},
    {"dep_type_enum", Guard<DependencyGetDepTypeEnum>, nullptr,
     "The type of the dependency (a TYPE_* constant).", nullptr},
    {"parent_ver", Guard<DependencyGetParentVer>, nullptr, "The Version that has this dependency.",
     nullptr},
    {"parent_pkg", Guard<DependencyGetParentPkg>, nullptr,
     "The Package of the version that has this dependency.", nullptr},
    {"id", Guard<DependencyGetId>, nullptr,
     "The ID of the dependency record in the cache.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

PyTypeObject PyDependency_Type = [] {
    PyTypeObject t = HolderType<pkgCache::DepIterator>(
        "apt_pkg.Dependency", CppDealloc<pkgCache::DepIterator>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A dependency of a version on a package.";
    t.tp_repr = Guard<DependencyRepr>;
    t.tp_methods = DependencyMethods;
    t.tp_getset = DependencyGetSet;
    // Replaces the type's tp_alloc and tp_free, so it works on the finished t. Up to 512 dropped
    // holders wait for reuse; beyond that they go back to the collector's allocator.
    HolderFreeList<pkgCache::DepIterator, 512>::Install(t);
    return t;
}();

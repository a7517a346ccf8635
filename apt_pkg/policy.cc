// apt_pkg.Policy: libapt-pkg's pin policy, which gives package files and
// versions their priorities and so picks the candidate of each package.
#include "apt_pkg.h"

#include "cachemember.h"
#include "typeobject.h"

#include <apt-pkg/policy.h>
#include <apt-pkg/versionmatch.h>

#include <cstring>

// Wraps a libapt-pkg pkgPolicy as a Python object whose owner is the Cache object it was built
// over. Package arguments are checked against that owner's cache before their iterators reach the
// policy, because an iterator means something only within its own cache. Pins come in through the
// two file readers and create_pin, and later priority, candidate and match queries answer from the
// same pkgPolicy, so pins have to be loaded before the query they should affect. Versions handed
// back to Python take the Package argument as their owner.
PyObject *PyPolicy_FromCpp(pkgPolicy *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyPolicy_Type, obj, Delete, Owner);
}

namespace {

constexpr const char *TypeName = "Policy";

pkgPolicy *Plcy(PyObject *self)
{
    return GetCpp<pkgPolicy *>(self);
}

// The cache the policy gives priorities for: every Policy is owned by the
// Cache object whose packages it knows.
pkgCache *PolicyCache(PyObject *self)
{
    // The owner is looked up on each call instead of being kept, so a Policy that has lost its
    // owner ends in a ValueError here. The null test has to come first, since PyObject_TypeCheck
    // reads the object it is given.
    PyObject *owner = GetOwner<pkgPolicy *>(self);
    if (owner == nullptr || !PyObject_TypeCheck(owner, &PyCache_Type)) {
        PyErr_SetString(PyExc_ValueError, "the Policy was already released");
        return nullptr;
    }
    return CacheOfObject(owner);
}

// The Package argument of get_candidate_ver and get_match, from this
// policy's cache; null with an exception set otherwise.
const pkgCache::PkgIterator *PolicyPackage(PyObject *self, PyObject *arg)
{
    if (!PyObject_TypeCheck(arg, &PyPackage_Type)) {
        PyErr_SetString(PyExc_TypeError, "Argument must be of Package().");
        return nullptr;
    }
    pkgCache *cache = PolicyCache(self);
    if (cache == nullptr)
        return nullptr;
    // This is a reference into the Python Package object, not a copy. The pointer returned below
    // is therefore valid only while arg is alive, which the caller's borrowed argument ensures for
    // the length of one method call.
    const pkgCache::PkgIterator &pkg = GetCpp<pkgCache::PkgIterator>(arg);
    // An iterator points into the memory of the cache it came from, so a package of another Cache
    // object is turned away even if it has the same name.
    if (!CheckSameCache(cache, pkg.Cache(), TypeName))
        return nullptr;
    return &pkg;
}

PyObject *PolicyNew(PyTypeObject *, PyObject *args, PyObject *kwds)
{
    PyObject *cache;
    static const char *kwlist[] = {"cache", nullptr};
    // The format "O" yields a borrowed reference, so no error path below has to release cache. The
    // cast is there because the C API's keyword list parameter is not const in its older form.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O", const_cast<char **>(kwlist), &cache))
        return nullptr;
    if (!PyObject_TypeCheck(cache, &PyCache_Type)) {
        PyErr_SetString(PyExc_TypeError, "`cache` must be a apt_pkg.Cache().");
        return nullptr;
    }
    pkgCache *c = CacheOfObject(cache);
    if (c == nullptr)
        return nullptr;
    // The Python holder is made first, with a null pointer, and the pkgPolicy is created only once
    // that has worked. If the holder fails, there is no C++ object to free.
    CppHolder<pkgPolicy *> *self = NewCppHolder<pkgPolicy *>(&PyPolicy_Type, cache, nullptr);
    if (self == nullptr)
        return nullptr;
    self->value = new pkgPolicy(c);
    return HandleErrors(self);
}

const char get_priority_doc[] =
    "get_priority($self, package, /)\n--\n\n"
    "get_priority(package: apt_pkg.Package) -> int\n\n"
    "The priority of a PackageFile, or of a Package (always 0 with this\n"
    "libapt-pkg, which gives packages no priority of their own).";

PyObject *PolicyGetPriority(PyObject *self, PyObject *arg)
{
    // The answer is kept because it selects the iterator type that GetCpp must read from arg
    // further down. Reading a PackageFile as a PkgIterator, or the reverse, would misinterpret the
    // holder's contents.
    bool is_pkg = PyObject_TypeCheck(arg, &PyPackage_Type);
    if (!is_pkg && !PyObject_TypeCheck(arg, &PyPackageFile_Type)) {
        PyErr_SetString(PyExc_TypeError, "Argument must be of Package() or PackageFile().");
        return nullptr;
    }
    pkgCache *cache = PolicyCache(self);
    if (cache == nullptr)
        return nullptr;
    pkgPolicy *policy = Plcy(self);
    if (is_pkg) {
        const pkgCache::PkgIterator &pkg = GetCpp<pkgCache::PkgIterator>(arg);
        if (!CheckSameCache(cache, pkg.Cache(), TypeName))
            return nullptr;
        // pkgPolicy hides the base class's overload for packages.
        pkgDepCache::Policy *base = policy;
        return PyLong_FromLong(base->GetPriority(pkg));
    }
    // Reached only for a PackageFile, since the Package branch has returned. Files get the same
    // cache check, as their iterators are bound to one cache too.
    const pkgCache::PkgFileIterator &file = GetCpp<pkgCache::PkgFileIterator>(arg);
    if (!CheckSameCache(cache, file.Cache(), TypeName))
        return nullptr;
    return PyLong_FromLong(policy->GetPriority(file));
}

const char get_candidate_ver_doc[] =
    "get_candidate_ver($self, package, /)\n--\n\n"
    "get_candidate_ver(package: apt_pkg.Package) -> apt_pkg.Version\n\n"
    "The version of package that the pins choose for installation, or None.";

PyObject *PolicyGetCandidateVer(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = PolicyPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // An end iterator means that no version qualifies, for example when the package has no version
    // at all. It is turned into None before a Version object could be built from it.
    pkgCache::VerIterator ver = Plcy(self)->GetCandidateVer(*pkg);
    if (ver.end())
        Py_RETURN_NONE;
    return PyVersion_FromCpp(ver, true, arg);
}

const char get_match_doc[] =
    "get_match($self, package, /)\n--\n\n"
    "get_match(package: apt_pkg.Package) -> apt_pkg.Version\n\n"
    "The first version of package, in version-list order, that a pin of\n"
    "its own matches, or None.";

PyObject *PolicyGetMatch(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = PolicyPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // The loop stops at the first version with a nonzero result, and negative priorities count as
    // matches. If the list holds 3.0, 2.0 and 1.0 and the package's own pin gives them 0, -10 and
    // -10, the answer is 2.0. An empty version list falls through to None.
    pkgPolicy *policy = Plcy(self);
    // The pin of a version alone, without the priorities of its files.
    for (pkgCache::VerIterator ver = pkg->VersionList(); !ver.end(); ++ver)
        if (policy->GetPriority(ver, false) != 0)
            return PyVersion_FromCpp(ver, true, arg);
    Py_RETURN_NONE;
}

// read_pinfile and read_pindir: their result only; queued messages wait
// for the next call that reports them.
template <bool (*Read)(pkgPolicy &, std::string)> PyObject *ReadPins(PyObject *self, PyObject *arg)
{
    // The reader is a template parameter, so each instantiation is a plain function of its own
    // that fits a method table entry. The converted path belongs to this local object and is
    // copied into the reader's by-value string argument.
    PyApt_Filename name;
    if (!name.init(arg)) {
        // A method that returns null must leave an exception set, or the interpreter raises
        // SystemError. The TypeError is added only where the conversion set none, so a more
        // precise exception is kept.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_TypeError, "expected str or bytes, not %.50s",
                         Py_TYPE(arg)->tp_name);
        return nullptr;
    }
    return PyBool_FromLong(Read(*Plcy(self), name.path));
}

const char read_pinfile_doc[] =
    "read_pinfile($self, filename, /)\n--\n\n"
    "read_pinfile(filename: str) -> bool\n\n"
    "Read the pins of a preferences file into this policy.";

const char read_pindir_doc[] =
    "read_pindir($self, dirname, /)\n--\n\n"
    "read_pindir(dirname: str) -> bool\n\n"
    "Read the pins of every preferences file of a directory into this\n"
    "policy.";

const char create_pin_doc[] =
    "create_pin($self, type, pkg, data, priority, /)\n--\n\n"
    "create_pin(type: str, pkg: str, data: str, priority: int)\n\n"
    "Add a pin: type is \"Version\", \"Release\" or \"Origin\" (or the same\n"
    "word in lower case), pkg the package it applies to (\"\" for a pin\n"
    "on package files) and data what it matches.";

PyObject *PolicyCreatePin(PyObject *self, PyObject *args)
{
    const char *type, *pkg, *data;
    short priority;
    // The three strings point into objects held by args and stay valid until this method returns.
    // The "h" format checks the range of a short: 990 passes, while 40000 raises OverflowError
    // instead of wrapping round to a negative priority.
    if (!PyArg_ParseTuple(args, "sssh", &type, &pkg, &data, &priority))
        return nullptr;
    pkgVersionMatch::MatchType match = pkgVersionMatch::None;
    // Each kind is compared in exactly two spellings, so "Release" and "release" both select
    // Release.
    if (std::strcmp(type, "Version") == 0 || std::strcmp(type, "version") == 0)
        match = pkgVersionMatch::Version;
    else if (std::strcmp(type, "Release") == 0 || std::strcmp(type, "release") == 0)
        match = pkgVersionMatch::Release;
    else if (std::strcmp(type, "Origin") == 0 || std::strcmp(type, "origin") == 0)
        match = pkgVersionMatch::Origin;
    Plcy(self)->CreatePin(match, pkg, data, priority);
    return HandleErrors(Py_NewRef(Py_None));
}

// METH_O entries receive their single argument bare, while create_pin gets a tuple to parse. The
// row of nulls marks the end of the table for the interpreter.
PyMethodDef PolicyMethods[] = {
    {"get_priority", Guard<PolicyGetPriority>, METH_O, get_priority_doc},
    {"get_candidate_ver", Guard<PolicyGetCandidateVer>, METH_O, get_candidate_ver_doc},
    {"get_match", Guard<PolicyGetMatch>, METH_O, get_match_doc},
    {"read_pinfile", Guard<ReadPins<ReadPinFile>>, METH_O, read_pinfile_doc},
    {"read_pindir", Guard<ReadPins<ReadPinDir>>, METH_O, read_pindir_doc},
    {"create_pin", Guard<PolicyCreatePin>, METH_VARARGS, create_pin_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char policy_doc[] =
    "Policy(cache)\n--\n\n"
    "Policy(cache)\n\n"
    "A pin policy over the packages of cache, starting from libapt-pkg's\n"
    "default priorities: pins come only from read_pinfile, read_pindir and\n"
    "create_pin, and change this policy alone.";

} // namespace

// The lambda runs once during static initialization and fills in the slots before the type is
// copied out. It stands outside the unnamed namespace because the type needs external linkage, yet
// it can still use the functions and tables defined in there.
PyTypeObject PyPolicy_Type = [] {
    PyTypeObject t = HolderType<pkgPolicy *>("apt_pkg.Policy", CppDeallocPtr<pkgPolicy *>,
                                             Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    t.tp_doc = policy_doc;
    t.tp_methods = PolicyMethods;
    t.tp_new = Guard<PolicyNew>;
    return t;
}();

// apt_pkg.ProblemResolver: libapt-pkg's resolver of broken dependencies
// over the marks of a DepCache.
#include "apt_pkg.h"

#include "cachemember.h"
#include "typeobject.h"

// Wraps a libapt-pkg pkgProblemResolver as a Python object owned by the DepCache object whose
// marks it changes. Callers first give hints with protect, remove and clear, which share one check
// that the package belongs to the DepCache's cache. Then resolve or resolve_by_keep works on the
// marks with the interpreter lock released. Results go back through HandleErrors once the library
// call is over.
PyObject *PyProblemResolver_FromCpp(pkgProblemResolver *const &obj, bool Delete,
                                    PyObject *Owner)
{
    return CppFromCpp(&PyProblemResolver_Type, obj, Delete, Owner);
}

namespace {

pkgProblemResolver *Resolver(PyObject *self)
{
    return GetCpp<pkgProblemResolver *>(self);
}

// The package argument of protect, remove and clear: a Package of the
// DepCache's cache.  The resolver keeps one flag per package ID.
const pkgCache::PkgIterator *ResolverPackage(PyObject *self, PyObject *arg)
{
    if (!CheckArgType(arg, &PyPackage_Type))
        return nullptr;
    // The owner leads to the cache that packages are checked against, so it is tested for null
    // before it is used. A resolver without an owner raises ValueError here, before the library
    // sees the package.
    PyObject *depcache = GetOwner<pkgProblemResolver *>(self);
    if (depcache == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the ProblemResolver was already released");
        return nullptr;
    }
    const pkgCache::PkgIterator &pkg = GetCpp<pkgCache::PkgIterator>(arg);
    // The resolver holds no cache of its own at this level, so the path goes from the owning
    // DepCache object to its pkgDepCache and on to the pkgCache. A foreign package's ID could
    // select another package's flag or lie outside the flags altogether.
    if (!CheckSameCache(&GetCpp<pkgDepCache *>(depcache)->GetCache(), pkg.Cache(),
                        "ProblemResolver"))
        return nullptr;
    // Points into the Package object itself, so callers use it only while they still have arg.
    return &pkg;
}

PyObject *ProblemResolverNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *depcache;
    // One call yields two views of the same argument: the C++ pointer that the resolver works on,
    // and through depcache the Python object that becomes the new holder's owner.
    pkgDepCache *dc = DepCacheArgument(args, kwds, &depcache);
    if (dc == nullptr)
        return nullptr;
    // The requested type is passed on, so calling a Python subclass creates an instance of that
    // subclass. The pointer starts out null and is filled in below, so a failed allocation leaves
    // no resolver behind.
    CppHolder<pkgProblemResolver *> *self =
        NewCppHolder<pkgProblemResolver *>(type, depcache, nullptr);
    if (self == nullptr)
        return nullptr;
    self->value = new pkgProblemResolver(dc);
    return HandleErrors(self);
}

const char protect_doc[] =
    "protect($self, pkg, /)\n--\n\n"
    "protect(pkg: apt_pkg.Package)\n\n"
    "Keep the resolver from changing the mark of pkg; the dependency cache\n"
    "also marks pkg as protected, for later resolvers too.";

PyObject *ProblemResolverProtect(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = ResolverPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // Hints must be given before resolve() or resolve_by_keep() runs, as they steer that run and
    // do not revise a finished one.
    Resolver(self)->Protect(*pkg);
    return HandleErrors(Py_NewRef(Py_None));
}

const char remove_doc[] =
    "remove($self, pkg, /)\n--\n\n"
    "remove(pkg: apt_pkg.Package)\n\n"
    "Let the resolver remove pkg to solve problems.";

PyObject *ProblemResolverRemove(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = ResolverPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    Resolver(self)->Remove(*pkg);
    return HandleErrors(Py_NewRef(Py_None));
}

const char clear_doc[] =
    "clear($self, pkg, /)\n--\n\n"
    "clear(pkg: apt_pkg.Package)\n\n"
    "Drop what protect() and remove() told this resolver about pkg.";

PyObject *ProblemResolverClear(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = ResolverPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    Resolver(self)->Clear(*pkg);
    return HandleErrors(Py_NewRef(Py_None));
}

const char install_protect_doc[] =
    "install_protect($self)\n--\n\n"
    "install_protect()\n\n"
    "Does nothing: this libapt-pkg protects the packages marked for\n"
    "installation by itself while it resolves.";

PyObject *ProblemResolverInstallProtect(PyObject *, PyObject *)
{
    // Touches no resolver state, but still ends in HandleErrors with a new reference to None, just
    // as protect, remove and clear do.
    return HandleErrors(Py_NewRef(Py_None));
}

const char resolve_doc[] =
    "resolve($self, fix_broken=True, /)\n--\n\n"
    "resolve([fix_broken: bool = True]) -> bool\n\n"
    "Change marks until no package is broken.  With fix_broken, packages\n"
    "broken already in the installed state are repaired first.";

PyObject *ProblemResolverResolve(PyObject *self, PyObject *args)
{
    // The default stays in place when no argument is given, as "|" makes it optional. The "b"
    // format takes integers from 0 to 255, so True arrives as 1 and False as 0, while 256 raises
    // OverflowError.
    char fix_broken = 1;
    if (!PyArg_ParseTuple(args, "|b", &fix_broken))
        return nullptr;
    // The pointer is read from the Python object while the interpreter lock is still held, because
    // the section below must not touch Python objects.
    pkgProblemResolver *resolver = Resolver(self);
    // Declared outside because the two macros open and close a block of their own, and the result
    // is needed after it. Other Python threads can run during the library call, so they must leave
    // this DepCache alone until it returns. The null argument means that no progress is reported.
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = resolver->Resolve(fix_broken != 0, nullptr);
    Py_END_ALLOW_THREADS;
    return HandleErrors(PyBool_FromLong(ok));
}

const char resolve_by_keep_doc[] =
    "resolve_by_keep($self)\n--\n\n"
    "resolve_by_keep() -> bool\n\n"
    "Solve problems by keeping back the changes that cause them.";

PyObject *ProblemResolverResolveByKeep(PyObject *self, PyObject *)
{
    // Follows the same order as resolve(): fetch the pointer under the lock, run the library
    // without it, and build the Python result only after taking it back.
    pkgProblemResolver *resolver = Resolver(self);
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    ok = resolver->ResolveByKeep(nullptr);
    Py_END_ALLOW_THREADS;
    return HandleErrors(PyBool_FromLong(ok));
}

// METH_NOARGS functions still receive a second parameter, which is null, and so both of them leave
// it unnamed. Only resolve takes a tuple, for its optional flag.
PyMethodDef ProblemResolverMethods[] = {
    {"protect", Guard<ProblemResolverProtect>, METH_O, protect_doc},
    {"remove", Guard<ProblemResolverRemove>, METH_O, remove_doc},
    {"clear", Guard<ProblemResolverClear>, METH_O, clear_doc},
    {"install_protect", Guard<ProblemResolverInstallProtect>, METH_NOARGS, install_protect_doc},
    {"resolve", Guard<ProblemResolverResolve>, METH_VARARGS, resolve_doc},
    {"resolve_by_keep", Guard<ProblemResolverResolveByKeep>, METH_NOARGS, resolve_by_keep_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char problemresolver_doc[] =
    "ProblemResolver(depcache)\n--\n\n"
    "ProblemResolver(depcache: apt_pkg.DepCache)\n\n"
    "Repair the marks of depcache so that no package is left broken.  The\n"
    "protect/remove/clear flags are this resolver's own.";

} // namespace

// Built once at static initialization from the common holder layout. Py_TPFLAGS_BASETYPE permits
// Python subclasses, which the constructor supports by allocating the type it is given, and
// Py_TPFLAGS_HAVE_GC places instances under the cycle collector.
PyTypeObject PyProblemResolver_Type = [] {
    PyTypeObject t = HolderType<pkgProblemResolver *>(
        "apt_pkg.ProblemResolver", CppDeallocPtr<pkgProblemResolver *>,
        Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    t.tp_doc = problemresolver_doc;
    t.tp_methods = ProblemResolverMethods;
    t.tp_new = Guard<ProblemResolverNew>;
    return t;
}();

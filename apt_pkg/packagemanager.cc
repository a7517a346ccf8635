// apt_pkg._PackageManager and its constructible subtype
// apt_pkg.PackageManager: fetching the archives of the marked changes and
// installing them through libapt-pkg's dpkg driver.
#include "packagemanager.h"

#include "acquire.h"
#include "cachemember.h"
#include "packagerecords.h"
#include "progress.h"
#include "sourcelist.h"
#include "typeobject.h"

#include <apt-pkg/acquire.h>
#include <apt-pkg/sourcelist.h>

#include <cstdio>

// Gives each caller a progress object of its own. The caller must keep the returned pointer for as
// long as the library may use the raw pointer taken from it.
std::unique_ptr<APT::Progress::PackageManager> StatusFdProgress(int fd)
{
    // The base class serves as the silent progress. Any negative value counts as no descriptor,
    // not just the documented -1.
    if (fd < 0)
        return std::make_unique<APT::Progress::PackageManager>();
    return std::make_unique<APT::Progress::PackageManagerProgressFd>(fd);
}

// Chooses between the two kinds of manager that a Python object can hold, so that do_install works
// the same way for both.
pkgPackageManager::OrderResult InstallWithStatusFd(pkgPackageManager *pm, int fd)
{
    // A PyPkgManager has to take its own route, because InstallWithFd records the descriptor
    // before the run starts. With a plain DoInstall here, Go would find a progress it does not
    // know and hand -1 to the Python go method.
    if (auto *py = dynamic_cast<PyPkgManager *>(pm))
        return py->InstallWithFd(fd);
    auto progress = StatusFdProgress(fd);
    return pm->DoInstall(progress.get());
}

// Records the run in runFd and runProgress around DoInstall, which calls back into Go. With fd 5,
// Go sees its argument equal to runProgress and calls the Python go(5); the base go method then
// reaches BaseGo(5), which matches runFd and carries on with this same progress.
pkgPackageManager::OrderResult PyPkgManager::InstallWithFd(int fd)
{
    auto progress = StatusFdProgress(fd);
    // The old values are saved rather than assumed to be -1 and null, so an install started from
    // within a Python step gives the outer run its state back.
    int savedFd = runFd;
    APT::Progress::PackageManager *savedProgress = runProgress;
    runFd = fd;
    runProgress = progress.get();
    OrderResult res = Failed;
    // The fields must be restored on the way out of an exception too: progress is destroyed as
    // this function unwinds, and runProgress would be left pointing at the destroyed object.
    try {
        res = DoInstall(progress.get());
    } catch (...) {
        runFd = savedFd;
        runProgress = savedProgress;
        throw;
    }
    runFd = savedFd;
    runProgress = savedProgress;
    return res;
}

// Runs dpkg for the Python go method, which may pass a descriptor other than the one it was given.
// During a run on 5, go(5) reuses the run's progress, while go(7) gets a fresh one for 7.
bool PyPkgManager::BaseGo(int fd)
{
    // Within a run, the run's own progress for its descriptor, so that
    // its percentages carry on.
    if (runProgress != nullptr && fd == runFd)
        return pkgDPkgPM::Go(runProgress);
    // Reached outside a run or for a different descriptor. This progress lasts for the one call,
    // and runFd and runProgress stay as they are.
    auto progress = StatusFdProgress(fd);
    return pkgDPkgPM::Go(progress.get());
}

// The answer to the library for the result of a Python step: an exception
// is printed and answers false; None answers true; otherwise its truth.
bool PyPkgManager::Answer(const char *name, PyObject *result)
{
    // A null result means that the Python call failed, or that its package argument could not be
    // made. The library takes a bool from its steps, so the exception ends here and does not
    // travel further up.
    if (result == nullptr) {
        fprintf(stderr, "Error in function: %s\n", name);
        fflush(stderr);
        PrintCallbackError();
        return false;
    }
    bool ok = true;
    if (result != Py_None) {
        // The truth test can itself raise, for instance from a __bool__ method, and then yields
        // -1. That error is cleared and the answer becomes false, since only 1 counts as true.
        int truth = PyObject_IsTrue(result);
        if (truth < 0)
            PyErr_Clear();
        ok = truth == 1;
    }
    // Answer takes over the reference to result, so the callers pass the return value of the
    // Python call straight in and must not release it themselves.
    Py_DECREF(result);
    return ok;
}

// A Package for pkg, owned by the Cache behind the manager's DepCache.
PyObject *PyPkgManager::PackageObject(PkgIterator const &pkg)
{
    // The owner chain runs from manager to DepCache to Cache. PackageManager2New set the first
    // link when it passed depcache as the holder's owner.
    PyObject *depcache = GetOwner<pkgPackageManager *>(pyObject);
    PyObject *owner = nullptr;
    // The type check guards the cast inside the second GetOwner, which is right for a DepCache
    // holder alone. When it fails, the Package is made with a null owner.
    if (depcache != nullptr && PyObject_TypeCheck(depcache, &PyDepCache_Type))
        owner = GetOwner<pkgDepCache *>(depcache);
    return PyPackage_FromCpp(pkg, true, owner);
}

// Called by the library while it orders the changes. The call goes through the Python object by
// method name, so an override in a subclass is found first; otherwise the base method leads back
// to BaseInstall.
bool PyPkgManager::Install(PkgIterator Pkg, std::string File)
{
    PyObject *pkg = PackageObject(Pkg);
    // If the Package could not be made, its exception is still set and res stays null, so Answer
    // reports it just like a failure of the method itself.
    PyObject *res = pkg == nullptr ? nullptr
                                   : PyObject_CallMethod(pyObject, "install", "Os", pkg,
                                                         File.c_str());
    Py_XDECREF(pkg);
    return Answer("install", res);
}

bool PyPkgManager::Configure(PkgIterator Pkg)
{
    PyObject *pkg = PackageObject(Pkg);
    PyObject *res = pkg == nullptr ? nullptr : PyObject_CallMethod(pyObject, "configure", "O", pkg);
    Py_XDECREF(pkg);
    return Answer("configure", res);
}

bool PyPkgManager::Remove(PkgIterator Pkg, bool Purge)
{
    PyObject *pkg = PackageObject(Pkg);
    // The "N" format hands the new bool reference over to the call, which leaves pkg as the one
    // reference to release here.
    PyObject *res = pkg == nullptr ? nullptr
                                   : PyObject_CallMethod(pyObject, "remove", "ON", pkg,
                                                         PyBool_FromLong(Purge));
    Py_XDECREF(pkg);
    return Answer("remove", res);
}

// Calls the Python go method with a descriptor, since a progress object has no Python form here.
// The comparison with runProgress tells whether runFd belongs to the progress that the library
// passed.
bool PyPkgManager::Go(APT::Progress::PackageManager *progress)
{
    // The hook gets the run's descriptor; a run started elsewhere with a
    // progress of its own is run as it is.
    if (progress != runProgress) {
        APT::Progress::PackageManager *saved = runProgress;
        int savedFd = runFd;
        // The foreign progress becomes the current one with -1 as its descriptor. When the hook
        // passes that -1 on to the base go, BaseGo finds runFd equal to it and uses this progress
        // instead of making a silent one.
        runProgress = progress;
        runFd = -1;
        bool ok = Answer("go", PyObject_CallMethod(pyObject, "go", "i", runFd));
        runProgress = saved;
        runFd = savedFd;
        return ok;
    }
    return Answer("go", PyObject_CallMethod(pyObject, "go", "i", runFd));
}

void PyPkgManager::Reset()
{
    // The result is ignored; an exception is reported as for the other
    // steps, so that none is left set while the library carries on.
    Answer("reset", PyObject_CallMethod(pyObject, "reset", nullptr));
}

namespace {

pkgPackageManager *Manager(PyObject *self)
{
    return GetCpp<pkgPackageManager *>(self);
}

// The static cast holds because the methods using it are in the table of the constructible type,
// whose tp_new stores a PyPkgManager. Do not call it from the methods of the base type, where the
// manager may be of another class.
PyPkgManager *PyManager(PyObject *self)
{
    return static_cast<PyPkgManager *>(GetCpp<pkgPackageManager *>(self));
}

const char get_archives_doc[] =
    "get_archives($self, fetcher, list, recs, /)\n--\n\n"
    "get_archives(fetcher: Acquire, list: SourceList, recs: PackageRecords) -> bool\n\n"
    "Queue on fetcher the archives of every package marked for\n"
    "installation.  The fetcher keeps this manager, the source list and\n"
    "the records alive while its items exist.";

PyObject *PackageManagerGetArchives(PyObject *self, PyObject *args)
{
    PyObject *acquire, *list, *recs;
    if (!PyArg_ParseTuple(args, "O!O!O!", &PyAcquire_Type, &acquire, &PySourceList_Type, &list,
                          &PyPackageRecords_Type, &recs))
        return nullptr;
    // The pointer can be null while the Acquire object itself lives on, so it is tested before
    // anything is queued.
    pkgAcquire *fetcher = GetCpp<pkgAcquire *>(acquire);
    if (fetcher == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "this Acquire's fetcher is gone: the call that ran it has ended");
        return nullptr;
    }
    // The queued items point at the manager's file names, the source
    // list's indexes and the records.
    if (AcquireKeepAlive(acquire, self) < 0 ||
        AcquireKeepAlive(acquire, SourceListKeeper(list)) < 0 ||
        AcquireKeepAlive(acquire, recs) < 0)
        return nullptr;
    // The references are taken before this call, so items never sit on the fetcher without them.
    // If taking one fails, this call has queued nothing.
    bool ok = Manager(self)->GetArchives(fetcher, GetCpp<pkgSourceList *>(list),
                                         PackageRecordsReader(recs));
    return HandleErrors(PyBool_FromLong(ok));
}

const char do_install_doc[] =
    "do_install($self, status_fd=-1, /)\n--\n\n"
    "do_install([status_fd: int = -1]) -> int\n\n"
    "Install the fetched archives; status lines go to status_fd unless\n"
    "it is -1.  Returns RESULT_COMPLETED, RESULT_FAILED or\n"
    "RESULT_INCOMPLETE.";

PyObject *PackageManagerDoInstall(PyObject *self, PyObject *args)
{
    // The default stands when do_install is called without an argument, and leads to the silent
    // progress.
    int fd = -1;
    if (!PyArg_ParseTuple(args, "|i", &fd))
        return nullptr;
    pkgPackageManager::OrderResult res = InstallWithStatusFd(Manager(self), fd);
    return HandleErrors(PyLong_FromLong(res));
}

const char fix_missing_doc[] =
    "fix_missing($self)\n--\n\n"
    "fix_missing() -> bool\n\n"
    "Keep the packages whose archives could not be fetched.";

PyObject *PackageManagerFixMissing(PyObject *self, PyObject *)
{
    bool ok = Manager(self)->FixMissing();
    return HandleErrors(PyBool_FromLong(ok));
}

// The constructible subtype inherits these three methods through its base type, so they must work
// with any pkgPackageManager.
PyMethodDef PackageManagerMethods[] = {
    {"get_archives", Guard<PackageManagerGetArchives>, METH_VARARGS, get_archives_doc},
    {"do_install", Guard<PackageManagerDoInstall>, METH_VARARGS, do_install_doc},
    {"fix_missing", Guard<PackageManagerFixMissing>, METH_NOARGS, fix_missing_doc},
    {nullptr, nullptr, 0, nullptr},
};

// The PackageManager subtype.

PyObject *PackageManager2New(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *depcache;
    pkgDepCache *dc = DepCacheArgument(args, kwds, &depcache);
    if (dc == nullptr)
        return nullptr;
    // The object is made first with a null manager because the constructor of PyPkgManager needs
    // its address. Passing depcache as owner ties the DepCache to the object and gives
    // PackageObject its way to the Cache.
    CppHolder<pkgPackageManager *> *self =
        NewCppHolder<pkgPackageManager *>(type, depcache, nullptr);
    if (self == nullptr)
        return nullptr;
    // The manager keeps self as a plain pointer. Counting it would form a cycle, with the object
    // owning the manager and the manager holding the object.
    self->value = new PyPkgManager(dc, self);
    return HandleErrors(self);
}

// The package argument of the step methods: a Package of the manager's
// cache, whose per-package tables are indexed by ID.
const pkgCache::PkgIterator *ManagerPackage(PyObject *self, PyObject *pkg)
{
    // The returned pointer refers to the iterator inside pkg, so it is valid while pkg lives; the
    // argument tuple holds pkg during the call.
    const pkgCache::PkgIterator &it = GetCpp<pkgCache::PkgIterator>(pkg);
    if (!CheckSameCache(&PyManager(self)->DepCache().GetCache(), it.Cache(), "PackageManager"))
        return nullptr;
    return &it;
}

const char install_doc[] =
    "install($self, pkg, filename, /)\n--\n\n"
    "install(pkg: Package, filename: str) -> bool\n\n"
    "Unpack the archive filename of pkg (the library's step).";

PyObject *PackageManager2Install(PyObject *self, PyObject *args)
{
    PyObject *pkg;
    // Holds the converted path until the method returns, which covers the whole call to
    // BaseInstall that reads it.
    PyApt_Filename file;
    if (!PyArg_ParseTuple(args, "O!O&", &PyPackage_Type, &pkg, PyApt_Filename::Converter, &file))
        return nullptr;
    const pkgCache::PkgIterator *it = ManagerPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    // BaseInstall names the pkgDPkgPM step explicitly and so skips virtual dispatch. Calling the
    // virtual Install would lead back to the Python install method and recurse without end.
    return HandleErrors(PyBool_FromLong(PyManager(self)->BaseInstall(*it, file)));
}

const char configure_doc[] =
    "configure($self, pkg, /)\n--\n\n"
    "configure(pkg: Package) -> bool\n\n"
    "Configure pkg (the library's step).";

PyObject *PackageManager2Configure(PyObject *self, PyObject *args)
{
    PyObject *pkg;
    if (!PyArg_ParseTuple(args, "O!", &PyPackage_Type, &pkg))
        return nullptr;
    const pkgCache::PkgIterator *it = ManagerPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    return HandleErrors(PyBool_FromLong(PyManager(self)->BaseConfigure(*it)));
}

const char remove_doc[] =
    "remove($self, pkg, purge, /)\n--\n\n"
    "remove(pkg: Package, purge: bool) -> bool\n\n"
    "Remove pkg, with its configuration files when purge is true (the\n"
    "library's step).";

PyObject *PackageManager2Remove(PyObject *self, PyObject *args)
{
    PyObject *pkg;
    // The "b" format stores an unsigned char, so the variable must have exactly that type. True
    // arrives as 1, any value from 1 to 255 counts as true, and 256 raises OverflowError.
    unsigned char purge;
    if (!PyArg_ParseTuple(args, "O!b", &PyPackage_Type, &pkg, &purge))
        return nullptr;
    const pkgCache::PkgIterator *it = ManagerPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    return HandleErrors(PyBool_FromLong(PyManager(self)->BaseRemove(*it, purge != 0)));
}

const char go_doc[] =
    "go($self, status_fd, /)\n--\n\n"
    "go(status_fd: int) -> bool\n\n"
    "Run dpkg for the steps queued so far, writing status lines to\n"
    "status_fd unless it is -1 (the library's step).";

PyObject *PackageManager2Go(PyObject *self, PyObject *args)
{
    int fd;
    if (!PyArg_ParseTuple(args, "i", &fd))
        return nullptr;
    return HandleErrors(PyBool_FromLong(PyManager(self)->BaseGo(fd)));
}

const char reset_doc[] =
    "reset($self)\n--\n\n"
    "reset()\n\n"
    "Forget the steps queued so far (the library's step).";

PyObject *PackageManager2Reset(PyObject *self, PyObject *)
{
    PyManager(self)->BaseReset();
    return HandleErrors(Py_NewRef(Py_None));
}

PyMethodDef PackageManager2Methods[] = {
    {"install", Guard<PackageManager2Install>, METH_VARARGS, install_doc},
    {"configure", Guard<PackageManager2Configure>, METH_VARARGS, configure_doc},
    {"remove", Guard<PackageManager2Remove>, METH_VARARGS, remove_doc},
    {"go", Guard<PackageManager2Go>, METH_VARARGS, go_doc},
    {"reset", Guard<PackageManager2Reset>, METH_VARARGS, reset_doc},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// Wraps an existing manager in the base type, which has no step methods, so PyManager's cast is
// not applied through it to a manager of unknown class.
PyObject *PyPackageManager_FromCpp(pkgPackageManager *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyPackageManager_Type, obj, Delete, Owner);
}

// No tp_new is set here; managers of this type come from PyPackageManager_FromCpp.
PyTypeObject PyPackageManager_Type = [] {
    PyTypeObject t = HolderType<pkgPackageManager *>(
        "apt_pkg._PackageManager", CppDeallocPtr<pkgPackageManager *>, 0);
    t.tp_doc = "The package manager of libapt-pkg: fetches and installs the\n"
               "archives of the changes marked in a DepCache.";
    t.tp_methods = PackageManagerMethods;
    return t;
}();

// Py_TPFLAGS_BASETYPE lets Python code derive from this type, on which replacing the steps
// depends. Both types hold the same pkgPackageManager pointer, so the inherited methods read the
// value in the same way.
PyTypeObject PyPackageManager2_Type = [] {
    PyTypeObject t = HolderType<pkgPackageManager *>(
        "apt_pkg.PackageManager", CppDeallocPtr<pkgPackageManager *>, Py_TPFLAGS_BASETYPE,
        &PyPackageManager_Type);
    t.tp_doc = "PackageManager(depcache)\n--\n\n"
               "PackageManager(depcache: DepCache)\n\n"
               "A package manager whose install, configure, remove, go and reset\n"
               "steps are methods, so that a subclass can replace them; the base\n"
               "methods run the library's own steps.";
    t.tp_methods = PackageManager2Methods;
    t.tp_new = Guard<PackageManager2New>;
    return t;
}();

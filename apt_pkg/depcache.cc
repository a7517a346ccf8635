// apt_pkg.DepCache: the install/remove/keep marks that libapt-pkg's
// dependency cache layers over a Cache, their queries, and the upgrade
// and repair operations.
#include "apt_pkg.h"

#include "cachemember.h"
#include "installprogress.h"
#include "progress.h"
#include "typeobject.h"

#include <apt-pkg/acquire-item.h>
#include <apt-pkg/acquire.h>
#include <apt-pkg/algorithms.h>
#include <apt-pkg/error.h>
#include <apt-pkg/packagemanager.h>
#include <apt-pkg/pkgrecords.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/sourcelist.h>
#include <apt-pkg/policy.h>
#include <apt-pkg/progress.h>
#include <apt-pkg/upgrade.h>

#include <climits>
#include <list>
#include <memory>
#include <string>
#include <utility>

// Both this path and DepCacheNew yield holders of PyDepCache_Type, which release through
// CppDeallocPtr. The pkgDepCache is therefore deleted with the Python object unless the holder's
// no_delete is set, so Delete has to say truthfully whether Python becomes the owner of obj.
PyObject *PyDepCache_FromCpp(pkgDepCache *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyDepCache_Type, obj, Delete, Owner);
}

namespace {

constexpr const char *TypeName = "DepCache";

// GetCpp does no type check, so this is only for the self of a DepCache method or getter. The
// pointer stays usable while self lives, because DepCacheClear never lets go of the owning Cache
// early.
pkgDepCache *DC(PyObject *self)
{
    return GetCpp<pkgDepCache *>(self);
}

// The package argument of a guarded method: an apt_pkg.Package of this
// dependency cache's cache.  Null with an exception set otherwise.
const pkgCache::PkgIterator *GuardedPackage(PyObject *self, PyObject *arg)
{
    // The type check has to come first, since GetCpp below casts without looking.
    if (!CheckArgType(arg, &PyPackage_Type))
        return nullptr;
    // A reference into the argument's own holder, not a copy: the pointer returned is good only
    // while the caller keeps arg alive, which a method's arguments are for the length of the call.
    const pkgCache::PkgIterator &pkg = GetCpp<pkgCache::PkgIterator>(arg);
    // The dependency cache finds a package's state by the package's ID, and IDs mean something
    // only within one cache. A package of another cache would read or change the state of an
    // unrelated package, or index past the end.
    if (!CheckSameCache(&DC(self)->GetCache(), pkg.Cache(), TypeName))
        return nullptr;
    return &pkg;
}

// Wraps the dependency cache that the Cache's file already manages instead of making a new one,
// which is why separate DepCache objects of one Cache see each other's marks.
PyObject *DepCacheNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *cache;
    static const char *kwlist[] = {"cache", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!", const_cast<char **>(kwlist),
                                     &PyCache_Type, &cache))
        return nullptr;
    pkgCacheFile *file = CacheFileOfObject(cache);
    if (file == nullptr)
        return nullptr;
    pkgDepCache *depcache = file->GetDepCache();
    // The Cache becomes the owner, and NewCppHolder takes its own reference to it, so the borrowed
    // pointer from the argument tuple is enough here.
    CppHolder<pkgDepCache *> *self = NewCppHolder<pkgDepCache *>(type, cache, depcache);
    if (self == nullptr)
        return nullptr;
    // The dependency cache belongs to the cache file.
    self->no_delete = true;
    // An error queued while the dependency cache was being opened surfaces here. HandleErrors then
    // drops self, which runs CppDeallocPtr, so no_delete has to be set before this call or the
    // cache file's object would be deleted.
    return HandleErrors(self);
}

// The first line, up to the "--" marker, is the form from which Python takes __text_signature__;
// the text after it becomes __doc__. The other method docs in this file follow the same layout.
const char init_doc[] =
    "init($self, progress=..., /)\n--\n\n"
    "init(progress: apt.progress.base.OpProgress)\n\n"
    "Compute the state of every package again and apply the dpkg status,\n"
    "dropping every mark.";

PyObject *DepCacheInit(PyObject *self, PyObject *args)
{
    // Stays null when the argument is omitted, which keeps that case apart from an explicit None.
    PyObject *progress = nullptr;
    if (!PyArg_ParseTuple(args, "|O", &progress))
        return nullptr;
    // A given progress object (None included) gets a bridge; without
    // one the library reports nothing.
    std::unique_ptr<PyOpProgress> op;
    if (progress != nullptr)
        op = std::make_unique<PyOpProgress>(progress);
    pkgDepCache *depcache = DC(self);
    // With no bridge op.get() is null, which Init accepts as "no progress". The interpreter lock
    // is kept for the whole call because the bridge may call into Python objects.
    depcache->Init(op.get());
    // Must follow Init, which resets every package's state: pkgApplyStatus then adjusts the marks
    // for packages that dpkg left in an unfinished state, and running it first would lose those
    // adjustments.
    pkgApplyStatus(*depcache);
    return HandleErrors(Py_NewRef(Py_None));
}

const char get_candidate_ver_doc[] =
    "get_candidate_ver($self, pkg, /)\n--\n\n"
    "get_candidate_ver(pkg: apt_pkg.Package) -> apt_pkg.Version\n\n"
    "The version that would be installed for pkg, or None.";

PyObject *DepCacheGetCandidateVer(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    pkgDepCache *depcache = DC(self);
    // Indexing gives the package's StateCache, and CandidateVerIter turns its candidate pointer
    // into an iterator; a package without a candidate gives an end iterator, reported as None
    // below.
    pkgCache::VerIterator ver = (*depcache)[*pkg].CandidateVerIter(*depcache);
    if (ver.end())
        Py_RETURN_NONE;
    // The package object is handed over as the owner of the new Version.
    return HandleErrors(PyVersion_FromCpp(ver, true, arg));
}

const char set_candidate_ver_doc[] =
    "set_candidate_ver($self, pkg, ver, /)\n--\n\n"
    "set_candidate_ver(pkg: apt_pkg.Package, ver: apt_pkg.Version) -> bool\n\n"
    "Make ver, a version of pkg, the version to install for pkg.";

PyObject *DepCacheSetCandidateVer(PyObject *self, PyObject *args)
{
    PyObject *pkg_obj, *ver_obj;
    // "O!" checks both types, so GetCpp may be used directly on the two objects below.
    if (!PyArg_ParseTuple(args, "O!O!", &PyPackage_Type, &pkg_obj, &PyVersion_Type, &ver_obj))
        return nullptr;
    pkgDepCache *depcache = DC(self);
    const pkgCache::PkgIterator &pkg = GetCpp<pkgCache::PkgIterator>(pkg_obj);
    if (!CheckSameCache(&depcache->GetCache(), pkg.Cache(), TypeName))
        return nullptr;
    const pkgCache::VerIterator &ver = GetCpp<pkgCache::VerIterator>(ver_obj);
    // An iterator that points at no version gives False rather than an exception. The test has to
    // precede ParentPkg below, which reads the version record.
    if (ver.Cache() == nullptr || ver.end())
        return HandleErrors(PyBool_FromLong(false));
    if (!CheckSameCache(&depcache->GetCache(), ver.Cache(), TypeName))
        return nullptr;
    // Both iterators are known to belong to this cache by now, so comparing them is a plain test
    // for the same package record. Without it, a version of package B passed along with package A
    // would silently change B's candidate.
    if (ver.ParentPkg() != pkg) {
        PyErr_SetString(PyExc_ValueError, "Version does not belong to package");
        return nullptr;
    }
    // Takes only the version, since the library derives the package from it.
    depcache->SetCandidateVersion(ver);
    return HandleErrors(PyBool_FromLong(true));
}

const char set_candidate_release_doc[] =
    "set_candidate_release($self, pkg, ver, rel, /)\n--\n\n"
    "set_candidate_release(pkg: apt_pkg.Package, ver: apt_pkg.Version, rel: string) -> bool\n\n"
    "Make ver the version to install and switch the candidates of its\n"
    "dependencies to the release rel where they need it.";

PyObject *DepCacheSetCandidateRelease(PyObject *self, PyObject *args)
{
    PyObject *pkg_obj, *ver_obj;
    const char *release;
    if (!PyArg_ParseTuple(args, "O!O!s", &PyPackage_Type, &pkg_obj, &PyVersion_Type, &ver_obj,
                          &release))
        return nullptr;
    pkgDepCache *depcache = DC(self);
    const pkgCache::VerIterator &ver = GetCpp<pkgCache::VerIterator>(ver_obj);
    if (ver.Cache() == nullptr || ver.end())
        return HandleErrors(PyBool_FromLong(false));
    if (!CheckSameCache(&depcache->GetCache(), ver.Cache(), TypeName))
        return nullptr;
    // The library fills this with the candidates it switched on the way. The list is required by
    // the call, but its contents are not passed on to Python.
    std::list<std::pair<pkgCache::VerIterator, pkgCache::VerIterator>> changed;
    bool ok = depcache->SetCandidateRelease(ver, release, changed);
    // A refusal without a queued error comes back as False; with one, HandleErrors drops the bool
    // and raises.
    return HandleErrors(PyBool_FromLong(ok));
}

const char upgrade_doc[] =
    "upgrade($self, dist_upgrade=False, /)\n--\n\n"
    "upgrade([dist_upgrade: bool = False]) -> bool\n\n"
    "Mark the packages that can be upgraded.  Without dist_upgrade no\n"
    "package is removed and none is newly installed; with it, anything\n"
    "goes.";

PyObject *DepCacheUpgrade(PyObject *self, PyObject *args)
{
    // The "b" format stores exactly one byte, so the variable has to be a char. True arrives as 1,
    // any other value from 1 to 255 counts as true too, and 256 raises OverflowError during
    // parsing.
    char dist_upgrade = 0;
    if (!PyArg_ParseTuple(args, "|b", &dist_upgrade))
        return nullptr;
    // The restrictions are bits that combine: the default sets both the one against removals and
    // the one against new packages, while ALLOW_EVERYTHING sets none.
    int mode = dist_upgrade ? APT::Upgrade::ALLOW_EVERYTHING
                            : (APT::Upgrade::FORBID_REMOVE_PACKAGES |
                               APT::Upgrade::FORBID_INSTALL_NEW_PACKAGES);
    pkgDepCache *depcache = DC(self);
    bool ok;
    // The solver can take long, so other Python threads may run meanwhile. Passing no progress
    // object keeps Python code from being called without the interpreter lock, and the result is
    // built only after the lock is back.
    Py_BEGIN_ALLOW_THREADS;
    ok = APT::Upgrade::Upgrade(*depcache, mode, nullptr);
    Py_END_ALLOW_THREADS;
    return HandleErrors(PyBool_FromLong(ok));
}

const char fix_broken_doc[] =
    "fix_broken($self)\n--\n\n"
    "fix_broken() -> bool\n\n"
    "Repair broken packages, then keep back upgrades that are not needed.";

PyObject *DepCacheFixBroken(PyObject *self, PyObject *)
{
    pkgDepCache *depcache = DC(self);
    // Each result goes into its own variable so that the second step runs even when the first
    // fails; writing both calls into one && expression would skip the minimizing after a failed
    // repair.
    bool fixed = pkgFixBroken(*depcache);
    bool minimized = pkgMinimizeUpgrade(*depcache);
    return HandleErrors(PyBool_FromLong(fixed && minimized));
}

const char minimize_upgrade_doc[] =
    "minimize_upgrade($self)\n--\n\n"
    "minimize_upgrade() -> bool\n\n"
    "Keep back every marked upgrade that is not needed to satisfy the\n"
    "other marks.";

PyObject *DepCacheMinimizeUpgrade(PyObject *self, PyObject *)
{
    pkgDepCache *depcache = DC(self);
    bool ok;
    Py_BEGIN_ALLOW_THREADS;
    // Nothing in this block may touch a Python object, as the interpreter lock is released; the
    // depcache pointer was read beforehand for that reason.
    ok = pkgMinimizeUpgrade(*depcache);
    Py_END_ALLOW_THREADS;
    return HandleErrors(PyBool_FromLong(ok));
}

const char read_pinfile_doc[] =
    "read_pinfile($self, file=..., /)\n--\n\n"
    "read_pinfile([file: str])\n\n"
    "Read the pins of a preferences file (by default the configured one)\n"
    "into the dependency cache's policy.  Candidates follow the new pins\n"
    "after init().";

PyObject *DepCacheReadPinFile(PyObject *self, PyObject *args)
{
    const char *file = nullptr;
    if (!PyArg_ParseTuple(args, "|s", &file))
        return nullptr;
    // GetPolicy returns the base class that only answers policy questions, while pins can be read
    // only into a pkgPolicy. Casting the pointer gives null on a mismatch, where casting the
    // reference would throw std::bad_cast.
    auto *policy = dynamic_cast<pkgPolicy *>(&DC(self)->GetPolicy());
    if (policy == nullptr) {
        PyErr_SetString(PyExc_TypeError, "the dependency cache has no pin policy");
        return nullptr;
    }
    // The return value is not looked at: a file that cannot be read or parsed leaves its error in
    // the queue, and HandleErrors raises it.
    ReadPinFile(*policy, file != nullptr ? file : "");
    return HandleErrors(Py_NewRef(Py_None));
}

const char mark_keep_doc[] =
    "mark_keep($self, pkg, /)\n--\n\n"
    "mark_keep(pkg: apt_pkg.Package)\n\n"
    "Keep pkg as it is: neither install, upgrade nor remove it.";

PyObject *DepCacheMarkKeep(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // The arguments after the package are soft, from_user and depth: a firm request by the user,
    // at depth 0 because it does not come from the library's own recursion through dependencies.
    DC(self)->MarkKeep(*pkg, false, true, 0);
    return HandleErrors(Py_NewRef(Py_None));
}

const char mark_delete_doc[] =
    "mark_delete($self, pkg, purge=False, /)\n--\n\n"
    "mark_delete(pkg: apt_pkg.Package[, purge: bool = False])\n\n"
    "Mark pkg for removal, with its configuration files when purge is set.";

PyObject *DepCacheMarkDelete(PyObject *self, PyObject *args)
{
    PyObject *arg;
    char purge = 0;
    if (!PyArg_ParseTuple(args, "O!|b", &PyPackage_Type, &arg, &purge))
        return nullptr;
    // The format has already checked the type; this call is needed for the cache check.
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // Here the depth comes before from_user, the reverse of MarkKeep. The literals 0 and true
    // convert silently into each other's types, so a swap would compile without complaint.
    DC(self)->MarkDelete(*pkg, purge != 0, 0, true);
    return HandleErrors(Py_NewRef(Py_None));
}

const char mark_install_doc[] =
    "mark_install($self, pkg, auto_inst=True, from_user=True, /)\n--\n\n"
    "mark_install(pkg: apt_pkg.Package[, auto_inst=True, from_user=True])\n\n"
    "Mark pkg for installation; with auto_inst, its dependencies too\n"
    "(marked as automatically installed).  from_user says the request\n"
    "comes from the user, which makes pkg manually installed.";

// A flag argument as the "b" format of PyArg_ParseTuple takes it: an
// integer from 0 to 255.
bool ParseByteFlag(PyObject *arg, char *out)
{
    // Raises TypeError for something that is not an integer, and OverflowError for one that does
    // not fit a long.
    long value = PyLong_AsLong(arg);
    // -1 is both a legal result and the error marker, so only a pending exception tells them
    // apart. A real -1 goes on to the range check below.
    if (value == -1 && PyErr_Occurred())
        return false;
    if (value < 0) {
        PyErr_SetString(PyExc_OverflowError, "unsigned byte integer is less than minimum");
        return false;
    }
    // 255 passes and 256 does not. Where char is signed, 255 is stored as -1, which does no harm
    // because the callers only compare the flag with 0.
    if (value > UCHAR_MAX) {
        PyErr_SetString(PyExc_OverflowError, "unsigned byte integer is greater than maximum");
        return false;
    }
    *out = static_cast<char>(value);
    return true;
}

// The arguments are taken as the format "O!|bb" takes them, but without
// an argument tuple: marking every package of a large cache calls this
// once per package.
PyObject *DepCacheMarkInstall(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    // The fast calling convention leaves the count unchecked, and args must not be read beyond
    // nargs. No arguments give "at least 1 argument (0 given)", four give "at most 3 arguments (4
    // given)".
    if (nargs < 1 || nargs > 3) {
        PyErr_Format(PyExc_TypeError,
                     nargs < 1 ? "function takes at least 1 argument (%zd given)"
                               : "function takes at most 3 arguments (%zd given)",
                     nargs);
        return nullptr;
    }
    // These defaults stand for arguments that were left out, and must agree with the signature in
    // mark_install_doc.
    char auto_inst = 1, from_user = 1;
    // Evaluated left to right, so the first bad argument determines the exception, as it would
    // with a format string. The nargs tests guard each array access: with one argument, args[1] is
    // never read.
    if (!CheckArgType(args[0], &PyPackage_Type) ||
        (nargs > 1 && !ParseByteFlag(args[1], &auto_inst)) ||
        (nargs > 2 && !ParseByteFlag(args[2], &from_user)))
        return nullptr;
    // Comes after the flags, so a malformed flag is reported before a package of another cache.
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, args[0]);
    if (pkg == nullptr)
        return nullptr;
    pkgDepCache *depcache = DC(self);
    Py_BEGIN_ALLOW_THREADS;
    // The 0 is the recursion depth, and the final false means that important dependencies are not
    // forced. The library's bool is not handed on: mark_install returns None even if the package
    // could not be marked, and callers can ask marked_install or marked_upgrade.
    depcache->MarkInstall(*pkg, auto_inst != 0, 0, from_user != 0, false);
    Py_END_ALLOW_THREADS;
    return HandleErrors(Py_NewRef(Py_None));
}

const char mark_auto_doc[] =
    "mark_auto($self, pkg, auto, /)\n--\n\n"
    "mark_auto(pkg: apt_pkg.Package, auto: bool)\n\n"
    "Set or clear the flag saying pkg was installed automatically.";

PyObject *DepCacheMarkAuto(PyObject *self, PyObject *args)
{
    PyObject *arg;
    // Needs no initial value because the argument is required: a successful parse always writes
    // it.
    char value;
    if (!PyArg_ParseTuple(args, "O!b", &PyPackage_Type, &arg, &value))
        return nullptr;
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    DC(self)->MarkAuto(*pkg, value != 0);
    return HandleErrors(Py_NewRef(Py_None));
}

const char set_reinstall_doc[] =
    "set_reinstall($self, pkg, reinstall, /)\n--\n\n"
    "set_reinstall(pkg: apt_pkg.Package, reinstall: bool)\n\n"
    "Set or clear the request to install pkg again in its current version.";

PyObject *DepCacheSetReInstall(PyObject *self, PyObject *args)
{
    PyObject *arg;
    char value;
    if (!PyArg_ParseTuple(args, "O!b", &PyPackage_Type, &arg, &value))
        return nullptr;
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // Only switches the ReInstall bit in the package's iFlags, the bit that MarkedReinstall tests.
    DC(self)->SetReInstall(*pkg, value != 0);
    return HandleErrors(Py_NewRef(Py_None));
}

// The queries read one package's state; each is a predicate on it.
using StateCache = pkgDepCache::StateCache;

// The predicate is a template argument, so each one gives a distinct function with a plain C
// signature, which is what Guard and the method table need. A new query takes only a predicate and
// a QUERY line.
template <bool (*Test)(StateCache const &)> PyObject *Query(PyObject *self, PyObject *arg)
{
    const pkgCache::PkgIterator *pkg = GuardedPackage(self, arg);
    if (pkg == nullptr)
        return nullptr;
    // Reads the state as it stands, without recomputing anything.
    return HandleErrors(PyBool_FromLong(Test((*DC(self))[*pkg])));
}

// Status compares the candidate with the installed version: negative for older, 0 for equal, 1 for
// newer, and 2 when nothing is installed. A package that is neither installed nor available also
// has 2, hence the separate test for a candidate.
bool IsUpgradable(StateCache const &s)
{
    return s.Status > 0 && s.CandidateVer != nullptr;
}
// The DepState bits say that dependencies are satisfied, so a cleared bit means broken. DepNowMin
// covers the required dependencies of the state before any marks are carried out.
bool IsNowBroken(StateCache const &s)
{
    return (s.DepState & pkgDepCache::DepNowMin) == 0;
}
// The counterpart of IsNowBroken for the state after the marks: a package can be fine now and
// broken here because something it needs is marked for removal.
bool IsInstBroken(StateCache const &s)
{
    return (s.DepState & pkgDepCache::DepInstMin) == 0;
}
// Reports what the library's last sweep for unneeded packages recorded; asking does not start a
// new sweep.
bool IsGarbage(StateCache const &s)
{
    return s.Garbage;
}
// Auto is a bit of Flags, not of iFlags, the separate word where marks such as ReInstall live.
bool IsAutoInstalled(StateCache const &s)
{
    return (s.Flags & pkgCache::Flag::Auto) != 0;
}
// Mode alone cannot tell a new installation from an upgrade or a downgrade, since all three are
// ModeInstall; Status 2 picks out the package that has no installed version.
bool MarkedInstall(StateCache const &s)
{
    return s.Status == 2 && s.Mode == pkgDepCache::ModeInstall;
}
// The range includes 2: an installed package with a newer candidate (Status 1) matches only here,
// while a new installation (Status 2) matches both this and MarkedInstall.
bool MarkedUpgrade(StateCache const &s)
{
    return s.Status >= 1 && s.Mode == pkgDepCache::ModeInstall;
}
bool MarkedDowngrade(StateCache const &s)
{
    return s.Status < 0 && s.Mode == pkgDepCache::ModeInstall;
}
// Removal with or without purging is the same mode, so the two are not told apart here.
bool MarkedDelete(StateCache const &s)
{
    return s.Mode == pkgDepCache::ModeDelete;
}
// Keep is also the mode of packages that nobody marked, installed or not. A package with the
// reinstall request set can answer true here and in MarkedReinstall at once.
bool MarkedKeep(StateCache const &s)
{
    return s.Mode == pkgDepCache::ModeKeep;
}
// set_reinstall leaves the mode at keep: a package is installed again
// whenever it carries the flag and is not being removed, as the package
// manager and the library's own ReInstall() see it.
bool MarkedReinstall(StateCache const &s)
{
    return s.Mode != pkgDepCache::ModeDelete && (s.iFlags & pkgDepCache::ReInstall) != 0;
}

const char commit_doc[] =
    "commit($self, acquire_progress, install_progress, /)\n--\n\n"
    "commit(acquire_progress, install_progress)\n\n"
    "Fetch the archives the marked changes need and install them: the\n"
    "fetch reports to acquire_progress; the install runs in a child\n"
    "process while install_progress is kept informed.  True once\n"
    "everything is installed; False when the fetch was cancelled, when\n"
    "archives were missing and the changes were reduced to what could\n"
    "be fetched, or when the installation failed.  Archives from sources\n"
    "that are not trusted are refused unless\n"
    "APT::Get::AllowUnauthenticated is set.";

// Refuses, with an error queued, archives queued from sources that are
// not trusted, unless the configuration allows them.
bool ArchivesTrusted(pkgAcquire &fetcher)
{
    if (_config->FindB("APT::Get::AllowUnauthenticated", false))
        return true;
    // Collects every offending archive before failing, so that a single error names them all, such
    // as "foo, bar".
    std::string names;
    for (auto it = fetcher.ItemsBegin(); it != fetcher.ItemsEnd(); ++it) {
        if ((*it)->IsTrusted())
            continue;
        if (!names.empty())
            names += ", ";
        names += (*it)->ShortDesc();
    }
    if (names.empty())
        return true;
    // A false result always comes with this error in the queue, so the callers can return
    // HandleErrors(nullptr) and have it raised.
    _error->Error("These archives come from sources that are not trusted: %s; set "
                  "APT::Get::AllowUnauthenticated to install them anyway",
                  names.c_str());
    return false;
}

PyObject *DepCacheCommit(PyObject *self, PyObject *args)
{
    PyObject *fetch_progress, *install_progress;
    if (!PyArg_ParseTuple(args, "OO", &fetch_progress, &install_progress))
        return nullptr;
    // Checked first because the package manager and the inner lock below are both reached through
    // _system.
    if (_system == nullptr) {
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
        return nullptr;
    }
    pkgDepCache *depcache = DC(self);

    // The bridge outlives the fetcher that reports to it.
    PyFetchProgress bridge(fetch_progress);
    pkgAcquire fetcher;
    // Locks the archive directory against other fetchers. On failure the library has queued the
    // reason, so HandleErrors raises it and the None passed in is merely dropped; the early exits
    // below work the same way.
    if (!fetcher.GetLock(_config->FindDir("Dir::Cache::Archives")))
        return HandleErrors(Py_NewRef(Py_None));
    pkgRecords records(*depcache);
    // A constructor cannot return failure, so a problem while opening the package records shows
    // only in the queue.
    if (_error->PendingError())
        return HandleErrors(Py_NewRef(Py_None));
    pkgSourceList sources;
    if (!sources.ReadMainList())
        return HandleErrors(Py_NewRef(Py_None));
    fetcher.SetLog(&bridge);
    // CreatePM hands over a heap object. Being declared after the fetcher, sources and records it
    // works with, it is destroyed before them.
    std::unique_ptr<pkgPackageManager> pm(_system->CreatePM(depcache));
    // Only puts the needed archives into the fetcher's queue; the download itself happens in Run
    // below.
    if (!pm->GetArchives(&fetcher, &sources, &records) || _error->PendingError()) {
        fputs("Error in GetArchives\n", stderr);
        fflush(stderr);
        // With a null result this raises in every case: the queued messages, or "Internal Error"
        // if there are none.
        return HandleErrors(nullptr);
    }
    // Placed ahead of Run, so a refusal comes before anything is downloaded.
    if (!ArchivesTrusted(fetcher))
        return HandleErrors(nullptr);
    PyInstallProgress install(install_progress);
    // Each turn fetches, checks the items and installs. Only an Incomplete installation leads to
    // another turn, for instance when the archives are spread over several media; every other
    // outcome returns.
    for (;;) {
        pkgAcquire::RunResult run = pkgAcquire::Failed;
        std::string failure;
        // Guard would also catch this, but only after leaving the function, and the interpreter
        // lock has to be restored before that.
        try {
            // The argument is the interval between progress pulses in microseconds, so the bridge
            // hears from the fetcher about twice a second.
            run = fetcher.Run(500000);
        } catch (const std::exception &e) {
            failure = e.what();
            // An empty string stands for "no exception" below, so an exception without text needs
            // a substitute or it would go unnoticed.
            if (failure.empty())
                failure = "unknown C++ exception";
        }
        // The bridge gives the lock back at Stop; a run that ended
        // otherwise must not go on without it.
        bridge.EnsureLock();
        // Has to wait until after EnsureLock, because setting a Python exception requires the
        // interpreter lock.
        if (!failure.empty()) {
            PyErr_SetString(PyAptError, failure.c_str());
            return nullptr;
        }
        if (run == pkgAcquire::Failed)
            return HandleErrors(nullptr);
        // A cancelled fetch leaves its items idle: install nothing.
        if (run == pkgAcquire::Cancelled)
            return HandleErrors(Py_NewRef(Py_False));

        // Sorts the outcome of the run: transient means some items were never started, failed
        // means some were tried without success.
        bool transient = false, failed = false;
        for (auto it = fetcher.ItemsBegin(); it != fetcher.ItemsEnd(); ++it) {
            pkgAcquire::Item *item = *it;
            if (item->Status == pkgAcquire::Item::StatDone && item->Complete)
                continue;
            // An idle item alone does not stop the installation: what has arrived is installed,
            // and a later turn queues the rest.
            if (item->Status == pkgAcquire::Item::StatIdle) {
                transient = true;
                continue;
            }
            // Queued as a warning, so it does not count for PendingError. If an error follows,
            // HandleErrors raises both together, as in "W:Failed to fetch ..., E:Aborting
            // install.".
            _error->Warning("Failed to fetch %s  %s\n", item->DescURI().c_str(),
                            item->ErrorText.c_str());
            failed = true;
        }
        if (transient && failed) {
            // The queued error makes the next line raise; its None never reaches the caller.
            _error->Error("--fix-missing and media swapping is not currently supported");
            return HandleErrors(Py_NewRef(Py_None));
        }
        if (failed) {
            // FixMissing changes the marks so that they do without the missing archives. Nothing
            // is installed on this path: False lets the caller look at the reduced changes and
            // commit again.
            if (pm->FixMissing())
                return HandleErrors(Py_NewRef(Py_False));
            _error->Error("Aborting install.");
            return HandleErrors(Py_NewRef(Py_None));
        }

        // dpkg, run by the child process, needs the inner lock for itself. The outer frontend lock
        // stays held, so no other package manager can step in between.
        _system->UnLockInner(true);
        pkgPackageManager::OrderResult res = install.Run(pm.get());
        // Completed with an error pending does not count as success: it falls through to the next
        // test, where res differs from Incomplete and HandleErrors raises.
        if (res == pkgPackageManager::Completed && !_error->PendingError())
            return HandleErrors(Py_NewRef(Py_True));
        // Past this point the result is Incomplete with a clean queue. Failed without a queued
        // error returns a plain False.
        if (res != pkgPackageManager::Incomplete || _error->PendingError())
            return HandleErrors(Py_NewRef(Py_False));

        // Empties the fetcher of the finished items, so that GetArchives can queue afresh what is
        // still needed.
        fetcher.Shutdown();
        if (!pm->GetArchives(&fetcher, &sources, &records))
            return HandleErrors(Py_NewRef(Py_False));
        // The queue has been rebuilt, so the earlier check says nothing about these items.
        if (!ArchivesTrusted(fetcher))
            return HandleErrors(nullptr);
        // Takes back what UnLockInner gave up, so that the next turn starts with the same locks as
        // the first.
        _system->LockInner();
    }
}

// Attributes.
PyObject *DepCacheGetInstCount(PyObject *self, void *)
{
    // The library keeps this total up to date as marks change, so reading it does not walk the
    // packages. The same holds for the other counts and sizes below.
    return PyLong_FromUnsignedLong(DC(self)->InstCount());
}

PyObject *DepCacheGetDelCount(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(DC(self)->DelCount());
}

PyObject *DepCacheGetKeepCount(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(DC(self)->KeepCount());
}

PyObject *DepCacheGetBrokenCount(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(DC(self)->BrokenCount());
}

PyObject *DepCacheGetUsrSize(PyObject *self, void *)
{
    // Signed, because the marks can free space: removing a package with 5000 bytes installed and
    // nothing else gives -5000. The download size below cannot be negative and is unsigned.
    return PyLong_FromLongLong(DC(self)->UsrSize());
}

PyObject *DepCacheGetDebSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(DC(self)->DebSize());
}

PyObject *DepCacheGetPolicy(PyObject *self, void *)
{
    // The policy belongs to the dependency cache, which the Cache keeps alive, so the new object
    // is given the Cache as its owner.
    PyObject *cache = GetOwner<pkgDepCache *>(self);
    // NewCppHolder accepts a null owner, and a policy made from such a holder would have nothing
    // to keep its memory valid.
    if (cache == nullptr) {
        PyErr_SetString(PyExc_ValueError, "the DepCache was already released");
        return nullptr;
    }
    return PyPolicy_FromDepCache(DC(self), cache);
}

// name has to be a string literal, because it is pasted into the doc text by joining adjacent
// literals. METH_O passes the single argument bare, which matches Query's signature.
#define QUERY(name, test, what)                                                                  \
    {                                                                                            \
        name, Guard<Query<test>>, METH_O,                                                        \
            name "($self, pkg, /)\n--\n\n" name "(pkg: apt_pkg.Package) -> bool\n\n" what      \
    }

// The flags must match each function's signature, as the interpreter calls through them blindly.
// mark_install is the one fast-convention entry and therefore the one that needs AsCFunction. No
// entry takes keyword arguments, and the null entry ends the table.
PyMethodDef DepCacheMethods[] = {
    {"init", Guard<DepCacheInit>, METH_VARARGS, init_doc},
    {"get_candidate_ver", Guard<DepCacheGetCandidateVer>, METH_O, get_candidate_ver_doc},
    {"set_candidate_ver", Guard<DepCacheSetCandidateVer>, METH_VARARGS, set_candidate_ver_doc},
    {"set_candidate_release", Guard<DepCacheSetCandidateRelease>, METH_VARARGS,
     set_candidate_release_doc},
    {"upgrade", Guard<DepCacheUpgrade>, METH_VARARGS, upgrade_doc},
    {"fix_broken", Guard<DepCacheFixBroken>, METH_NOARGS, fix_broken_doc},
    {"minimize_upgrade", Guard<DepCacheMinimizeUpgrade>, METH_NOARGS, minimize_upgrade_doc},
    {"read_pinfile", Guard<DepCacheReadPinFile>, METH_VARARGS, read_pinfile_doc},
    {"mark_keep", Guard<DepCacheMarkKeep>, METH_O, mark_keep_doc},
    {"mark_delete", Guard<DepCacheMarkDelete>, METH_VARARGS, mark_delete_doc},
    {"mark_install", AsCFunction(Guard<DepCacheMarkInstall>), METH_FASTCALL, mark_install_doc},
    {"mark_auto", Guard<DepCacheMarkAuto>, METH_VARARGS, mark_auto_doc},
    {"set_reinstall", Guard<DepCacheSetReInstall>, METH_VARARGS, set_reinstall_doc},
    QUERY("is_upgradable", IsUpgradable,
          "Whether pkg has a candidate newer than what is installed (or is not\n"
          "installed and has a candidate)."),
    QUERY("is_now_broken", IsNowBroken,
          "Whether the installed state of pkg has unmet dependencies."),
    QUERY("is_inst_broken", IsInstBroken,
          "Whether the marked state of pkg has unmet dependencies."),
    QUERY("is_garbage", IsGarbage,
          "Whether pkg was installed automatically and nothing needs it any more."),
    QUERY("is_auto_installed", IsAutoInstalled,
          "Whether pkg is flagged as installed automatically."),
    QUERY("marked_install", MarkedInstall,
          "Whether pkg, not installed yet, is marked for installation."),
    QUERY("marked_upgrade", MarkedUpgrade, "Whether pkg is marked for an upgrade."),
    QUERY("marked_downgrade", MarkedDowngrade, "Whether pkg is marked for a downgrade."),
    QUERY("marked_delete", MarkedDelete, "Whether pkg is marked for removal."),
    QUERY("marked_keep", MarkedKeep, "Whether pkg is kept as it is."),
    QUERY("marked_reinstall", MarkedReinstall,
          "Whether pkg is marked to be installed again in its current version."),
    {"commit", Guard<DepCacheCommit>, METH_VARARGS, commit_doc},
    {nullptr, nullptr, 0, nullptr},
};

#undef QUERY

// No entry has a setter, so assigning to these attributes raises AttributeError.
PyGetSetDef DepCacheGetSet[] = {
    {"inst_count", Guard<DepCacheGetInstCount>, nullptr,
     "The number of packages to install.", nullptr},
    {"del_count", Guard<DepCacheGetDelCount>, nullptr,
     "The number of packages to remove.", nullptr},
    {"keep_count", Guard<DepCacheGetKeepCount>, nullptr,
     "The number of packages kept back.", nullptr},
    {"broken_count", Guard<DepCacheGetBrokenCount>, nullptr, "The number of broken packages.",
     nullptr},
    {"usr_size", Guard<DepCacheGetUsrSize>, nullptr,
     "The change of used disk space after the marked changes, in bytes.", nullptr},
    {"deb_size", Guard<DepCacheGetDebSize>, nullptr,
     "The size of the archives to download, in bytes.", nullptr},
    {"policy", Guard<DepCacheGetPolicy>, nullptr, "The Policy the dependency cache uses.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The collector's clear keeps the Cache: a cycle through a DepCache
// always passes through some Python object (a subclass's attributes, a
// container) whose own clear breaks it, and an ActionGroup or resolver of
// the same garbage may still need the dependency cache while it goes.
int DepCacheClear(PyObject *)
{
    // Returning 0 reports success without dropping anything; the reference to the Cache goes
    // later, in CppDeallocPtr, after the value has been dealt with.
    return 0;
}

const char depcache_doc[] =
    "DepCache(cache)\n--\n\n"
    "DepCache(cache: apt_pkg.Cache)\n\n"
    "The marks of the changes to make to the packages of cache: install,\n"
    "upgrade, remove or keep.  Every DepCache of one Cache shows the same\n"
    "marks.";

} // namespace

PyTypeObject PyDepCache_Type = [] {
    // The collector flag makes the inherited CppTraverse report the Cache to the collector.
    // BASETYPE allows Python subclasses, which is why DepCacheNew allocates through the type it is
    // given.
    PyTypeObject t = HolderType<pkgDepCache *>("apt_pkg.DepCache", CppDeallocPtr<pkgDepCache *>,
                                               Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    // Replaces the CppClear that HolderType installed, so it has to come after that call.
    t.tp_clear = DepCacheClear;
    t.tp_doc = depcache_doc;
    t.tp_methods = DepCacheMethods;
    t.tp_getset = DepCacheGetSet;
    t.tp_new = Guard<DepCacheNew>;
    return t;
}();

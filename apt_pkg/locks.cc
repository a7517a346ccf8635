// The module's lock functions: the package-system lock of _system (the
// dpkg front-end lock and the inner dpkg lock) and plain file locks.
#include "apt_pkg.h"

#include "acquire.h"

#include <apt-pkg/fileutl.h>
#include <apt-pkg/pkgsystem.h>

namespace {

// _system, or null with ValueError before init_system().
pkgSystem *System()
{
    // Only the exception is set here; the null returned below is what tells SystemCall to stop.
    if (_system == nullptr)
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
    return _system;
}

// Shared body of the pkgsystem_ functions: it rejects any arguments, makes sure there is a system,
// runs call on it and turns the answer into a Python bool. As a template it takes each caller's
// lambda directly; the lambda's result must convert to bool.
template <class F> PyObject *SystemCall(PyObject *args, F call)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    pkgSystem *sys = System();
    if (sys == nullptr)
        return nullptr;
    // Runs before HandleErrors, so that messages libapt-pkg queues during the call are already
    // there to be looked at.
    bool ok = call(sys);
    return HandleErrors(PyBool_FromLong(ok));
}

} // namespace

const char doc_get_lock[] =
    "get_lock(file, errors=False, /)\n--\n\n"
    "get_lock(file: str[, errors: bool = False]) -> int\n\n"
    "Create file if needed and lock it; the descriptor, whose closing\n"
    "releases the lock, or -1 when another process holds it (with errors\n"
    "true, apt_pkg.Error instead).";

PyObject *apt_get_lock(PyObject *, PyObject *args)
{
    PyApt_Filename file;
    // The "b" format writes exactly one byte, hence a char. It stays 0 when the argument is left
    // out; True gives 1, and 256 raises OverflowError.
    char errors = 0;
    if (!PyArg_ParseTuple(args, "O&|b", PyApt_Filename::Converter, &file, &errors))
        return nullptr;
    int fd = GetLock(file.path, errors != 0);
    // The descriptor goes to the Python caller as a plain int and nothing here closes it, so the
    // lock lasts until the caller does or the process ends.
    return HandleErrors(PyLong_FromLong(fd));
}

const char doc_pkgsystem_lock[] =
    "pkgsystem_lock()\n--\n\n"
    "pkgsystem_lock() -> bool\n\n"
    "Take the package system's lock (counted: nested calls need as many\n"
    "unlocks).";

PyObject *apt_pkgsystem_lock(PyObject *, PyObject *args)
{
    return SystemCall(args, [](pkgSystem *sys) { return sys->Lock(); });
}

const char doc_pkgsystem_unlock[] =
    "pkgsystem_unlock()\n--\n\n"
    "pkgsystem_unlock() -> bool\n\n"
    "Release the package system's lock once.";

PyObject *apt_pkgsystem_unlock(PyObject *, PyObject *args)
{
    // false is libapt-pkg's NoErrors argument: an unlock without a matching lock is reported as an
    // error instead of failing silently.
    return SystemCall(args, [](pkgSystem *sys) { return sys->UnLock(false); });
}

const char doc_pkgsystem_lock_inner[] =
    "pkgsystem_lock_inner()\n--\n\n"
    "pkgsystem_lock_inner() -> bool\n\n"
    "Take the inner dpkg lock again after pkgsystem_unlock_inner().";

PyObject *apt_pkgsystem_lock_inner(PyObject *, PyObject *args)
{
    return SystemCall(args, [](pkgSystem *sys) { return sys->LockInner(); });
}

const char doc_pkgsystem_unlock_inner[] =
    "pkgsystem_unlock_inner()\n--\n\n"
    "pkgsystem_unlock_inner() -> bool\n\n"
    "Release the inner dpkg lock, keeping the front-end lock, so that\n"
    "dpkg can be run by hand.";

PyObject *apt_pkgsystem_unlock_inner(PyObject *, PyObject *args)
{
    return SystemCall(args, [](pkgSystem *sys) { return sys->UnLockInner(false); });
}

const char doc_pkgsystem_is_locked[] =
    "pkgsystem_is_locked()\n--\n\n"
    "pkgsystem_is_locked() -> bool\n\n"
    "Whether this process holds the package system's lock.";

PyObject *apt_pkgsystem_is_locked(PyObject *, PyObject *args)
{
    return SystemCall(args, [](pkgSystem *sys) { return sys->IsLocked(); });
}

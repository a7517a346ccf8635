// apt_pkg.SystemLock: the package system's lock as a context manager.
#include "apt_pkg.h"

#include "acquire.h"
#include "typeobject.h"

#include <apt-pkg/pkgsystem.h>

namespace {

PyObject *SystemLockNew(PyTypeObject *type, PyObject *, PyObject *)
{
    // Enter and exit dereference _system without a check of their own, so this refusal is what
    // keeps a lock object from existing before the package system is set up.
    if (_system == nullptr) {
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
        return nullptr;
    }
    return type->tp_alloc(type, 0);
}

void SystemLockDealloc(PyObject *self)
{
    Py_TYPE(self)->tp_free(self);
}

PyObject *SystemLockEnter(PyObject *self, PyObject *)
{
    if (!_system->Lock())
        return HandleErrors(nullptr);
    return HandleErrors(Py_NewRef(self));
}

// Returns False when the unlock works, so an exception from the block is never swallowed. A failed
// unlock leaves a Python error set, and type decides where it goes.
PyObject *SystemLockExit(PyObject *self, PyObject *args)
{
    PyObject *type, *value, *traceback;
    if (!PyArg_ParseTuple(args, "OOO", &type, &value, &traceback))
        return nullptr;
    // Stays false unless UnLock itself reports success; a null result then goes to HandleErrors.
    bool ok = false;
    if (CallLibrary([&] { ok = _system->UnLock(false); })) {
        PyObject *result = HandleErrors(ok ? Py_NewRef(Py_False) : nullptr);
        if (result != nullptr)
            return result;
    }
    // The exception that ends the block goes on; the failed unlock is
    // reported beside it.
    if (type != Py_None) {
        // This also clears the unlock error, which must not be pending when False is returned.
        PyErr_WriteUnraisable(self);
        return Py_NewRef(Py_False);
    }
    // The block ended normally, so the pending unlock error is raised from the with statement.
    return nullptr;
}

PyMethodDef SystemLockMethods[] = {
    {"__enter__", Guard<SystemLockEnter>, METH_NOARGS,
     "__enter__($self)\n--\n\n" "Lock the system."},
    {"__exit__", Guard<SystemLockExit>, METH_VARARGS,
     "__exit__($self, type, value, traceback, /)\n--\n\nUnlock the system."},
    {nullptr, nullptr, 0, nullptr},
};

const char systemlock_doc[] =
    "SystemLock()\n--\n\n"
    "SystemLock()\n\n"
    "Context manager for the package system's lock: taken on entry,\n"
    "released on exit.  Entries nest.";

} // namespace

PyTypeObject PySystemLock_Type = [] {
    // Instances have no fields beyond the object header: the lock state lives in _system and is
    // shared between them.
    PyTypeObject t = BasicType("apt_pkg.SystemLock", sizeof(PyObject), SystemLockDealloc,
                               Py_TPFLAGS_BASETYPE);
    t.tp_doc = systemlock_doc;
    t.tp_methods = SystemLockMethods;
    t.tp_new = Guard<SystemLockNew>;
    return t;
}();

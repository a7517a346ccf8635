// apt_pkg.FileLock: a lock on a file (GetLock) as a context manager whose
// entries nest.
#include "apt_pkg.h"

#include "acquire.h"
#include "typeobject.h"

#include <apt-pkg/fileutl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

// Lets a Python with statement hold a file lock, with nested entries sharing one descriptor.
// Creating the object only stores the name; the first entry calls GetLock and keeps the
// descriptor, and the exit that brings the count back to zero closes it, which releases the lock.
// Deallocation closes a descriptor that is still held.
struct FileLockObject : PyObject {
    char *filename;  // private copy, malloc'd
    int count;       // entries not yet left
    // The lock's descriptor, -1 for none: GetLock may well return 0
    // when standard input is closed.
    int fd;
};

FileLockObject *Obj(PyObject *self)
{
    return static_cast<FileLockObject *>(self);
}

PyObject *FileLockNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyApt_Filename file;
    static const char *kwlist[] = {"filename", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O&:__init__", const_cast<char **>(kwlist),
                                     PyApt_Filename::Converter, &file))
        return nullptr;
    // The parsed path belongs to a local that ends with this call, so the object needs its own
    // copy. Copying before the allocation means deallocation never meets an object without its
    // fields set.
    char *copy = strdup(file.path);
    if (copy == nullptr)
        return PyErr_NoMemory();
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) {
        free(copy);
        return nullptr;
    }
    Obj(self)->filename = copy;
    Obj(self)->count = 0;
    // Allocation zero-fills the object, and 0 would pass for an open descriptor.
    Obj(self)->fd = -1;
    return self;
}

// A lock still entered goes with its object: nothing else can reach the
// descriptor afterwards.
void FileLockDealloc(PyObject *self)
{
    FileLockObject *lock = Obj(self);
    if (lock->fd != -1)
        close(lock->fd);
    free(lock->filename);
    Py_TYPE(self)->tp_free(self);
}

PyObject *FileLockEnter(PyObject *self, PyObject *)
{
    FileLockObject *lock = Obj(self);
    // Two nested entries count 1, 2 and their exits 1, 0: the lock is taken at the first step and
    // released at the last.
    if (++lock->count == 1) {
        int fd = -1;
        if (!CallLibrary([&] { fd = GetLock(lock->filename, true); })) {
            lock->count--;
            return nullptr;
        }
        if (fd == -1) {
            // Taking the entry back lets a later attempt call GetLock again instead of believing
            // the lock is held.
            lock->count--;
            return HandleErrors(nullptr);
        }
        lock->fd = fd;
    }
    return HandleErrors(Py_NewRef(self));
}

PyObject *FileLockExit(PyObject *self, PyObject *)
{
    FileLockObject *lock = Obj(self);
    // An exit without a matching entry changes nothing, so the count cannot go negative.
    if (lock->count == 0)
        return Py_NewRef(Py_False);
    if (--lock->count == 0 && lock->fd != -1) {
        int fd = lock->fd;
        // Cleared before close(), so that after a failed close the deallocator does not close the
        // same number again.
        lock->fd = -1;
        if (close(fd) != 0)
            return PyErr_SetFromErrno(PyExc_OSError);
    }
    // A false result tells the with statement to let an exception from its body propagate.
    return Py_NewRef(Py_False);
}

PyMethodDef FileLockMethods[] = {
    {"__enter__", Guard<FileLockEnter>, METH_NOARGS,
     "__enter__($self)\n--\n\n" "Lock the system."},
    {"__exit__", Guard<FileLockExit>, METH_VARARGS,
     "__exit__($self, *excinfo)\n--\n\nUnlock the system."},
    {nullptr, nullptr, 0, nullptr},
};

const char filelock_doc[] =
    "FileLock(filename)\n--\n\n"
    "FileLock(filename: str)\n\n"
    "Context manager for a lock on filename (created if needed): taken on\n"
    "the first entry, released when the last entry is left.";

} // namespace

PyTypeObject PyFileLock_Type = [] {
    PyTypeObject t = BasicType("apt_pkg.FileLock", sizeof(FileLockObject), FileLockDealloc,
                               Py_TPFLAGS_BASETYPE);
    t.tp_doc = filelock_doc;
    t.tp_methods = FileLockMethods;
    t.tp_new = Guard<FileLockNew>;
    return t;
}();

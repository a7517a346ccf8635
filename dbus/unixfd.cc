// UnixFd: an owned duplicate of a file descriptor, to be sent in a message.
#include "ductwork.h"

#include <unistd.h>

#include <climits>

// The descriptor of an int or of an object with fileno(); -1 with
// ValueError set on failure.
static int fd_of(PyObject *value)
{
    // Holds the value in a long, so that a number too large for int reaches the range check below
    // instead of being cut to fit.
    long fd;
    if (PyLong_Check(value)) {
        fd = PyLong_AsLong(value);
        // -1 is both a possible value and the error mark of PyLong_AsLong(), so the pending
        // exception decides. A failed conversion becomes LONG_MAX, which the range check refuses
        // where long is wider than int: 2**70 ends there, a plain -1 at the sign check.
        if (fd == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            fd = LONG_MAX;
        }
    }
    else {
        if (!PyObject_HasAttrString(value, "fileno")) {
            PyErr_SetString(PyExc_ValueError,
                            "Argument is not int and does not implement fileno() method");
            return -1;
        }
        PyObject *result = PyObject_CallMethod(value, "fileno", nullptr);
        if (!result)
            return -1;
        if (!PyLong_Check(result)) {
            Py_DECREF(result);
            PyErr_SetString(PyExc_ValueError, "Argument's fileno() method returned a non-int value");
            return -1;
        }
        fd = PyLong_AsLong(result);
        Py_DECREF(result);
        if (fd == -1 && PyErr_Occurred()) {
            PyErr_Clear();
            fd = LONG_MAX;
        }
    }
    if (fd < INT_MIN || fd > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "int is outside fd range");
        return -1;
    }
    if (fd < 0) {
        PyErr_SetString(PyExc_ValueError, "Invalid file descriptor");
        return -1;
    }
    return static_cast<int>(fd);
}

static PyObject *UnixFd_new(PyTypeObject *cls, PyObject *args, PyObject *)
{
    PyObject *value;
    if (!PyArg_ParseTuple(args, "O", &value))
        return nullptr;
    int fd = fd_of(value);
    if (fd < 0)
        return nullptr;
    // dup() leaves the caller's descriptor open, and it also tests that the number is in use: 999
    // passes fd_of() but fails here if nothing is open under it.
    int copy = dup(fd);
    if (copy < 0) {
        PyErr_SetString(PyExc_ValueError, "Invalid file descriptor");
        return nullptr;
    }
    auto *self = reinterpret_cast<DBusPyUnixFd *>(cls->tp_alloc(cls, 0));
    if (!self) {
        // No object owns the copy yet, so it would leak if it were not closed here.
        close(copy);
        return nullptr;
    }
    self->fd = copy;
    return reinterpret_cast<PyObject *>(self);
}

static void UnixFd_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<DBusPyUnixFd *>(obj);
    // -1 marks a descriptor given away by take(), which the caller now has to close.
    if (self->fd >= 0)
        close(self->fd);
    Py_TYPE(obj)->tp_free(obj);
}

static PyObject *UnixFd_take(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<DBusPyUnixFd *>(obj);
    if (self->fd < 0) {
        PyErr_SetString(PyExc_ValueError, "File descriptor already taken");
        return nullptr;
    }
    PyObject *result = PyLong_FromLong(self->fd);
    // Ownership passes only once the int exists; if making it fails, the object keeps the
    // descriptor and still closes it.
    if (result)
        self->fd = -1;
    return result;
}

// Goes through the constructor, so the object holds a duplicate and the caller still owns fd.
PyObject *DBusPyUnixFd_FromFd(int fd, long)
{
    PyObject *number = PyLong_FromLong(fd);
    if (!number)
        return nullptr;
    PyObject *self = PyObject_CallOneArg(reinterpret_cast<PyObject *>(&DBusPyUnixFd_Type), number);
    Py_DECREF(number);
    return self;
}

// Lends the number without giving up ownership; after take() it is -1. The cast is unchecked, so
// obj must be a UnixFd.
int DBusPyUnixFd_Get(PyObject *obj)
{
    return reinterpret_cast<DBusPyUnixFd *>(obj)->fd;
}

static PyMethodDef UnixFd_methods[] = {
    {"take", UnixFd_take, METH_NOARGS,
     "take($self)\n--\n\n"
     "take() -> int\n\nReturn the file descriptor and forget it: the caller must close it."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DBusPyUnixFd_Type = [] {
    PyTypeObject t = DBusPyType("dbus.UnixFd", sizeof(DBusPyUnixFd), 0);
    t.tp_doc = "UnixFd(fd_or_file, /)\n--\n\n" "UnixFd(fd_or_file)\n\n"
               "A duplicate of a file descriptor, owned by this object until take().";
    t.tp_new = UnixFd_new;
    t.tp_dealloc = UnixFd_dealloc;
    t.tp_methods = UnixFd_methods;
    return t;
}();

bool dbus_py_init_unixfd_type()
{
    return PyType_Ready(&DBusPyUnixFd_Type) >= 0;
}

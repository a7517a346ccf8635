/* login.Monitor over sd_login_monitor: the handle is null before __init__
 * and after close(); the library answers a null handle with -EINVAL, which
 * every method reports as OSError. */
#include "monitor.h"

#include <stdint.h>

#include <systemd/sd-login.h>

/* Gives Python a descriptor that signals changes in the login manager's records. An object owns
   one library handle: __init__ creates it, close(), __exit__ and deallocation release it, and the
   other calls borrow it. An event loop polls fileno() for get_events() with the timeout of
   get_timeout_ms(), and calls flush() after a wake-up so that the next change can be seen.
   Creating and flushing run without the interpreter lock, while the queries keep it. */
typedef struct {
        PyObject_HEAD
        sd_login_monitor *monitor;
} Monitor;

/* The release also covers an object whose __init__ failed or that was closed before, since
   sd_login_monitor_unref accepts NULL. tp_free comes from the object's actual type, so subclasses
   are freed by their own rule. */
static void Monitor_dealloc(Monitor *self) {
        sd_login_monitor_unref(self->monitor);
        Py_TYPE(self)->tp_free((PyObject *) self);
}

PyDoc_STRVAR(Monitor__doc__,
             "Monitor(category=None)\n--\n\n"
             "Monitor([category]) -> ...\n\n"
             "Watch for seats, sessions, users with sessions and machines that come\n"
             "or go. fileno() becomes readable on a change; wait on it in any event\n"
             "loop, then call flush().\n\n"
             "category is \"seat\", \"session\", \"uid\" or \"machine\"; without it all\n"
             "four are watched.");

/* Builds the new handle in a local variable and installs it last. category points into the
   caller's string, which the argument objects keep alive while the interpreter lock is released;
   None and a missing argument both leave it NULL. */
static int Monitor_init(Monitor *self, PyObject *args, PyObject *keywds) {
        static const char *const kwlist[] = {"category", NULL};
        const char *category = NULL;
        sd_login_monitor *monitor = NULL;
        int r;

        if (!PyArg_ParseTupleAndKeywords(args, keywds, "|z:__init__", (char **) kwlist, &category))
                return -1;

        Py_BEGIN_ALLOW_THREADS
        r = sd_login_monitor_new(category, &monitor);
        /* The lock must be back before set_error, which creates Python exceptions. An unknown
           category arrives as -EINVAL and becomes ValueError there. */
        Py_END_ALLOW_THREADS

        if (set_error(r, NULL, "Invalid category") < 0)
                return -1;

        /* Running __init__ again replaces the handle: the old one is
         * released once, and only after the new one exists, so a failed
         * re-initialisation leaves the monitor as it was. */
        sd_login_monitor_unref(self->monitor);
        self->monitor = monitor;
        return 0;
}

PyDoc_STRVAR(Monitor_fileno__doc__,
             "fileno($self)\n--\n\n"
             "fileno() -> int\n\n"
             "The file descriptor to watch for the events that get_events() names.");

/* The descriptor still belongs to the monitor, so callers should poll it and not close it. It is
   invalid once close() has run. */
static PyObject *Monitor_fileno(Monitor *self, PyObject *args) {
        int fd = sd_login_monitor_get_fd(self->monitor);

        if (set_error(fd, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(fd);
}

PyDoc_STRVAR(Monitor_get_events__doc__,
             "get_events($self)\n--\n\n"
             "get_events() -> int\n\n"
             "The poll() event mask to wait for on fileno().");

/* A valid mask is not negative, so the sign alone separates it from an error. */
static PyObject *Monitor_get_events(Monitor *self, PyObject *args) {
        int r = sd_login_monitor_get_events(self->monitor);

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(r);
}

PyDoc_STRVAR(Monitor_get_timeout__doc__,
             "get_timeout($self)\n--\n\n"
             "get_timeout() -> int or None\n\n"
             "The deadline for the next wake-up in microseconds of CLOCK_MONOTONIC,\n"
             "or None when no timeout is needed.");

static PyObject *Monitor_get_timeout(Monitor *self, PyObject *args) {
        uint64_t t;
        int r = sd_login_monitor_get_timeout(self->monitor, &t);

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        /* The library writes the largest 64-bit value for "no timeout"; turning it into None keeps
           callers from treating it as a real deadline. */
        if (t == UINT64_MAX)
                Py_RETURN_NONE;
        return PyLong_FromUnsignedLongLong(t);
}

PyDoc_STRVAR(Monitor_get_timeout_ms__doc__,
             "get_timeout_ms($self)\n--\n\n"
             "get_timeout_ms() -> int\n\n"
             "The time until the next wake-up in milliseconds, as poll() takes it;\n"
             "-1 when no timeout is needed.");

/* Reads the same deadline as get_timeout but makes it relative to now. With a deadline of 5000000
   and the clock at 3000000 microseconds the result is 2000. It ages at once, so ask again before
   each poll(). */
static PyObject *Monitor_get_timeout_ms(Monitor *self, PyObject *args) {
        uint64_t t;
        int r = sd_login_monitor_get_timeout(self->monitor, &t);

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return absolute_timeout(t);
}

PyDoc_STRVAR(Monitor_close__doc__,
             "close($self)\n--\n\n"
             "close() -> None\n\n"
             "Release the monitor and its descriptor. Further calls raise OSError.");

static PyObject *Monitor_close(Monitor *self, PyObject *args) {
        /* sd_login_monitor_unref returns NULL, so the field is cleared in the same step. That
           makes a second close(), or deallocation after close(), harmless. */
        self->monitor = sd_login_monitor_unref(self->monitor);
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Monitor_flush__doc__,
             "flush($self)\n--\n\n"
             "flush() -> None\n\n"
             "Reset the wake-up state after an event, so that fileno() becomes\n"
             "readable again only on the next change.");

/* Belongs after each wake-up and before reading the lists again: a change that comes in after the
   flush then wakes the loop once more instead of being lost. */
static PyObject *Monitor_flush(Monitor *self, PyObject *args) {
        Py_BEGIN_ALLOW_THREADS
        (void) sd_login_monitor_flush(self->monitor);
        Py_END_ALLOW_THREADS
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Monitor___enter____doc__,
             "__enter__($self)\n--\n\n"
             "__enter__() -> self\n\n"
             "Part of the context manager protocol.");

/* Returns a new reference because the with statement owns what it receives. The handle was already
   created in __init__, so there is nothing to open here. */
static PyObject *Monitor___enter__(PyObject *self, PyObject *args) {
        return Py_NewRef(self);
}

PyDoc_STRVAR(Monitor___exit____doc__,
             "__exit__($self, type, value, traceback, /)\n--\n\n"
             "__exit__(type, value, traceback) -> None\n\n"
             "Part of the context manager protocol: closes the monitor.");

/* The exception details in args are ignored. None counts as false, so an exception raised in the
   block goes on to the caller after the monitor is released. */
static PyObject *Monitor___exit__(Monitor *self, PyObject *args) {
        self->monitor = sd_login_monitor_unref(self->monitor);
        Py_RETURN_NONE;
}

/* The casts are needed because the functions take a Monitor pointer where the table wants a
   PyObject pointer. __exit__ is the one entry that accepts arguments. */
static PyMethodDef Monitor_methods[] = {
        {"fileno", (PyCFunction) Monitor_fileno, METH_NOARGS, Monitor_fileno__doc__},
        {"get_events", (PyCFunction) Monitor_get_events, METH_NOARGS, Monitor_get_events__doc__},
        {"get_timeout", (PyCFunction) Monitor_get_timeout, METH_NOARGS, Monitor_get_timeout__doc__},
        {"get_timeout_ms", (PyCFunction) Monitor_get_timeout_ms, METH_NOARGS, Monitor_get_timeout_ms__doc__},
        {"close", (PyCFunction) Monitor_close, METH_NOARGS, Monitor_close__doc__},
        {"flush", (PyCFunction) Monitor_flush, METH_NOARGS, Monitor_flush__doc__},
        {"__enter__", (PyCFunction) Monitor___enter__, METH_NOARGS, Monitor___enter____doc__},
        {"__exit__", (PyCFunction) Monitor___exit__, METH_VARARGS, Monitor___exit____doc__},
        {NULL, NULL, 0, NULL},
};

/* PyType_GenericNew zero-fills the object, which is what makes the handle NULL before __init__.
   Subclassing is allowed, so a subclass may run code before or without calling this __init__. */
PyTypeObject MonitorType = {
        PyVarObject_HEAD_INIT(NULL, 0)
        .tp_name = "login.Monitor",
        .tp_basicsize = sizeof(Monitor),
        .tp_dealloc = (destructor) Monitor_dealloc,
        .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
        .tp_doc = Monitor__doc__,
        .tp_methods = Monitor_methods,
        .tp_init = (initproc) Monitor_init,
        .tp_new = PyType_GenericNew,
};

/* _daemon: readiness notification, socket activation and descriptor type
 * tests over libsystemd's daemon interface. */
#include "sdhelpers.h"

#include <limits.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include <systemd/sd-daemon.h>

/* Wraps the sd-daemon calls as Python functions that turn a negative library result into an
   exception through set_error and otherwise give back a bool or an int. Each wrapper parses its
   arguments into C variables, makes one library call and converts the result; a few check ranges
   in between. The descriptor tests end in predicate_result, so their error and bool rules sit in
   one place. Path arguments travel as owned bytes objects that are released when the wrapper's
   scope ends. The module keeps no state of its own, but notify and _listen_fds can remove
   variables from the process environment. */
PyDoc_STRVAR(module__doc__,
             "Python interface to the libsystemd-daemon library.\n"
             "\n"
             "Readiness and status notification to the service manager (notify),\n"
             "socket activation (_listen_fds), descriptor type tests (_is_*) and\n"
             "booted().");

PyDoc_STRVAR(booted__doc__,
             "booted()\n--\n\n"
             "booted() -> bool\n"
             "\n"
             "Whether the system runs under the service manager.");

/* sd_booted gives a positive value under systemd, 0 elsewhere and a negative errno on failure, so
   the sign is dealt with first and the rest maps straight to a bool. */
static PyObject *booted(PyObject *self, PyObject *args) {
        int r = sd_booted();
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(notify__doc__,
             "notify(status, unset_environment=False, pid=0, fds=None)\n--\n\n"
             "notify(status, unset_environment=False, pid=0, fds=None) -> bool\n"
             "\n"
             "Send status (\"READY=1\", \"STATUS=...\", ... one a line) to the service\n"
             "manager, on behalf of pid if not 0, passing the descriptors fds if given.\n"
             "False when there is no manager to tell (no NOTIFY_SOCKET).");

/* Picks one of three library calls: descriptors need sd_pid_notify_with_fds, which also takes the
   pid; without them a nonzero pid needs sd_pid_notify, and the plain case uses sd_notify. The
   argument checks come before the call, so a rejected argument sends nothing and leaves the
   environment as it was, even with unset_environment true. */
static PyObject *notify(PyObject *self, PyObject *args, PyObject *keywds) {
        static const char *const kwlist[] = {"status", "unset_environment", "pid", "fds", NULL};
        const char *msg;
        /* The "p" format stores a C int, so unset has to be an int and not a bool. */
        int unset = false, pid = 0;
        PyObject *fds = NULL;
        int *arr = NULL;
        Py_ssize_t n = 0;
        int r;

        if (!PyArg_ParseTupleAndKeywords(args, keywds, "s|piO:notify", (char **) kwlist,
                                         &msg, &unset, &pid, &fds))
                return NULL;

        /* The "i" format has already bounded the value to an int, so only the sign is left to
           check. 0 is valid and stands for the calling process. */
        if (pid < 0) {
                PyErr_SetString(PyExc_OverflowError, "Bad pid_t");
                return NULL;
        }

        if (fds) {
                n = PySequence_Size(fds);
                /* An object without a length gives -1 with the exception already set. Nothing is
                   allocated yet, so a plain return is enough here, unlike the failures inside the
                   loop. */
                if (n < 0)
                        return NULL;
                if (n > (Py_ssize_t) UINT_MAX) {
                        PyErr_SetString(PyExc_OverflowError, "Too many descriptors");
                        return NULL;
                }
                /* One slot at least, so that an empty sequence still has an
                 * array to hand over. */
                arr = PyMem_New(int, n > 0 ? n : 1);
                if (!arr)
                        return PyErr_NoMemory();
                for (Py_ssize_t i = 0; i < n; i++) {
                        /* Gives a new reference, which is dropped right after the conversion and
                           before the error test, so neither outcome leaks the item. */
                        PyObject *item = PySequence_GetItem(fds, i);
                        long value;

                        if (!item)
                                goto fail;
                        value = PyLong_AsLong(item);
                        Py_DECREF(item);
                        /* -1 can be a converted value as well as the error mark, so the error
                           indicator decides and not the number. */
                        if (PyErr_Occurred())
                                goto fail;
                        /* long is wider than int on 64-bit Linux. Without this test 4294967297
                           would be cut to 1 and the message would carry standard output instead of
                           being refused. */
                        if (value < INT_MIN || value > INT_MAX) {
                                PyErr_SetString(PyExc_OverflowError, "Value to large for an integer");
                                goto fail;
                        }
                        arr[i] = (int) value;
                }
                /* An empty sequence comes this way too: fds is set and n is 0, so the message goes
                   out without descriptors. */
                r = sd_pid_notify_with_fds(pid, unset, msg, arr, (unsigned) n);
        } else if (pid != 0)
                r = sd_pid_notify(pid, unset, msg);
        else
                r = sd_notify(unset, msg);
        /* arr is still NULL when no descriptors were given, and PyMem_Free ignores NULL, so one
           call serves the three branches. The result is already in r. */
        PyMem_Free(arr);
        arr = NULL;

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r > 0);

/* Reached from the loop only, with the exception set and arr allocated. */
fail:
        PyMem_Free(arr);
        return NULL;
}

PyDoc_STRVAR(listen_fds__doc__,
             "_listen_fds(unset_environment=True)\n--\n\n"
             "_listen_fds(unset_environment=True) -> int\n"
             "\n"
             "The number of descriptors passed by socket activation, starting at\n"
             "LISTEN_FDS_START.");

/* Unlike notify, the default here is to unset the variables: child processes then do not take the
   descriptors for theirs, but a second call in this process returns 0. A caller that needs to ask
   again must pass False the first time. */
static PyObject *listen_fds(PyObject *self, PyObject *args, PyObject *keywds) {
        static const char *const kwlist[] = {"unset_environment", NULL};
        int unset = true;
        int r;

        if (!PyArg_ParseTupleAndKeywords(args, keywds, "|p:_listen_fds", (char **) kwlist, &unset))
                return NULL;
        r = sd_listen_fds(unset);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(r);
}

/* The predicates below share one ending: a library result through
 * set_error (naming path, if any), then a bool. */
static PyObject *predicate_result(int r, PyObject *path) {
        /* path is borrowed: the caller's cleanup variable still owns the bytes and releases them
           after this function returns, so the text stays valid while the exception is built. */
        if (set_error(r, path ? PyBytes_AS_STRING(path) : NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(is_fifo__doc__,
             "_is_fifo(fd, path=None, /)\n--\n\n"
             "_is_fifo(fd, path=None) -> bool\n"
             "\n"
             "Whether fd is a FIFO (at path, if given).");

static PyObject *is_fifo(PyObject *self, PyObject *args) {
        /* Starts as NULL because the cleanup runs on each way out of the function, also when
           parsing fails before the converter has stored anything. */
        _cleanup_Py_DECREF_ PyObject *path = NULL;
        int fd;

        if (!PyArg_ParseTuple(args, "i|O&:_is_fifo", &fd, Unicode_FSConverter, &path))
                return NULL;
        return predicate_result(sd_is_fifo(fd, path ? PyBytes_AS_STRING(path) : NULL), path);
}

PyDoc_STRVAR(is_mq__doc__,
             "_is_mq(fd, path=None, /)\n--\n\n"
             "_is_mq(fd, path=None) -> bool\n"
             "\n"
             "Whether fd is a POSIX message queue (named path, if given).");

/* The converted bytes serve twice, as the queue name to compare with and as the file name of an
   OSError. */
static PyObject *is_mq(PyObject *self, PyObject *args) {
        _cleanup_Py_DECREF_ PyObject *path = NULL;
        int fd;

        if (!PyArg_ParseTuple(args, "i|O&:_is_mq", &fd, Unicode_FSConverter, &path))
                return NULL;
        return predicate_result(sd_is_mq(fd, path ? PyBytes_AS_STRING(path) : NULL), path);
}

PyDoc_STRVAR(is_socket__doc__,
             "_is_socket(fd, family=0, type=0, listening=-1, /)\n--\n\n"
             "_is_socket(fd, family=AF_UNSPEC, type=0, listening=-1) -> bool\n"
             "\n"
             "Whether fd is a socket of that family and type (0: any), listening\n"
             "or not (-1: either). Families are those of the socket module.");

/* The defaults switch the tests off one by one, so with fd alone this asks just whether it is a
   socket. For listening, 0 demands a socket that is not listening and a positive value one that
   is. */
static PyObject *is_socket(PyObject *self, PyObject *args) {
        int fd, family = AF_UNSPEC, type = 0, listening = -1;

        if (!PyArg_ParseTuple(args, "i|iii:_is_socket", &fd, &family, &type, &listening))
                return NULL;
        return predicate_result(sd_is_socket(fd, family, type, listening), NULL);
}

PyDoc_STRVAR(is_socket_inet__doc__,
             "_is_socket_inet(fd, family=0, type=0, listening=-1, port=0, /)\n--\n\n"
             "_is_socket_inet(fd, family=AF_UNSPEC, type=0, listening=-1, port=0) -> bool\n"
             "\n"
             "Whether fd is an IPv4 or IPv6 socket as _is_socket() checks, bound to\n"
             "port unless that is 0.");

static PyObject *is_socket_inet(PyObject *self, PyObject *args) {
        int fd, family = AF_UNSPEC, type = 0, listening = -1, port = 0;

        if (!PyArg_ParseTuple(args, "i|iiii:_is_socket_inet", &fd, &family, &type, &listening, &port))
                return NULL;
        /* Compared unsigned, so negative ports are refused too. */
        if ((unsigned) port > UINT16_MAX) {
                /* A port of -1 becomes 4294967295 in the unsigned comparison and lands here just
                   as 65536 does, while 65535 passes. The cast to uint16_t below therefore loses
                   nothing. */
                PyErr_SetString(PyExc_ValueError, "port must fit into uint16_t");
                return NULL;
        }
        return predicate_result(sd_is_socket_inet(fd, family, type, listening, (uint16_t) port), NULL);
}

PyDoc_STRVAR(is_socket_sockaddr__doc__,
             "_is_socket_sockaddr(fd, address, type=0, flowinfo=0, listening=-1, /)\n--\n\n"
             "_is_socket_sockaddr(fd, address, type=0, flowinfo=0, listening=-1) -> bool\n"
             "\n"
             "Whether fd is a socket bound to address: \"ADDRESS\", \"ADDRESS:PORT\",\n"
             "\"[IPv6-ADDRESS]:PORT\", \"PORT\" or \"INTERFACE:PORT\".");

/* Turns the text into a binary address first and compares second, so malformed text is reported
   before the library looks at fd. */
static PyObject *is_socket_sockaddr(PyObject *self, PyObject *args) {
        const char *address;
        int fd, type = 0, flowinfo = 0, listening = -1;
        union sockaddr_union addr;
        unsigned addr_len = 0;
        int r;

        if (!PyArg_ParseTuple(args, "is|iii:_is_socket_sockaddr",
                              &fd, &address, &type, &flowinfo, &listening))
                return NULL;

        /* parse_sockaddr expects a zero-filled buffer, and the zeros also stand for the fields
           that the text does not mention. */
        memset(&addr, 0, sizeof addr);
        r = parse_sockaddr(address, &addr, &addr_len);
        if (r < 0) {
                set_error(r, NULL, "Cannot parse address");
                return NULL;
        }
        if (flowinfo != 0) {
                /* The family must be known before the write below: in sockaddr_in the bytes at the
                   place of sin6_flowinfo hold the IPv4 address, which would be overwritten. */
                if (addr.sa.sa_family != AF_INET6) {
                        PyErr_SetString(PyExc_ValueError, "flowinfo is only applicable to IPv6 addresses");
                        return NULL;
                }
                addr.in6.sin6_flowinfo = (uint32_t) flowinfo;
        }
        return predicate_result(sd_is_socket_sockaddr(fd, type, &addr.sa, addr_len, listening), NULL);
}

PyDoc_STRVAR(is_socket_unix__doc__,
             "_is_socket_unix(fd, type=0, listening=-1, path=None, /)\n--\n\n"
             "_is_socket_unix(fd, type=0, listening=-1, path=None) -> bool\n"
             "\n"
             "Whether fd is a Unix-domain socket as _is_socket() checks, bound to\n"
             "path if given.");

/* The path goes over with its length, taken from the bytes object and without the terminating
   null. Without a path, p stays NULL and the address is not compared. */
static PyObject *is_socket_unix(PyObject *self, PyObject *args) {
        _cleanup_Py_DECREF_ PyObject *path = NULL;
        int fd, type = 0, listening = -1;
        const char *p = NULL;
        size_t length = 0;

        if (!PyArg_ParseTuple(args, "i|iiO&:_is_socket_unix",
                              &fd, &type, &listening, Unicode_FSConverter, &path))
                return NULL;
        if (path) {
                p = PyBytes_AS_STRING(path);
                length = (size_t) PyBytes_GET_SIZE(path);
        }
        return predicate_result(sd_is_socket_unix(fd, type, listening, p, length), path);
}

/* Functions that take keywords have three parameters, so they are cast through void (*)(void) to
   fit the table's two-parameter type; METH_KEYWORDS makes the interpreter call them with three. */
static PyMethodDef methods[] = {
        {"booted", booted, METH_NOARGS, booted__doc__},
        {"notify", (PyCFunction) (void (*)(void)) notify, METH_VARARGS | METH_KEYWORDS, notify__doc__},
        {"_listen_fds", (PyCFunction) (void (*)(void)) listen_fds, METH_VARARGS | METH_KEYWORDS, listen_fds__doc__},
        {"_is_fifo", is_fifo, METH_VARARGS, is_fifo__doc__},
        {"_is_mq", is_mq, METH_VARARGS, is_mq__doc__},
        {"_is_socket", is_socket, METH_VARARGS, is_socket__doc__},
        {"_is_socket_inet", is_socket_inet, METH_VARARGS, is_socket_inet__doc__},
        {"_is_socket_sockaddr", is_socket_sockaddr, METH_VARARGS, is_socket_sockaddr__doc__},
        {"_is_socket_unix", is_socket_unix, METH_VARARGS, is_socket_unix__doc__},
        {}
};

/* A size of -1 tells Python that the module has no per-module state and does not support being set
   up separately in sub-interpreters. */
static struct PyModuleDef module = {
        PyModuleDef_HEAD_INIT,
        .m_name = "_daemon",
        .m_doc = module__doc__,
        .m_size = -1,
        .m_methods = methods,
};

PyMODINIT_FUNC PyInit__daemon(void) {
        PyObject *m = PyModule_Create(&module);
        if (!m)
                return NULL;
        if (PyModule_AddIntConstant(m, "LISTEN_FDS_START", SD_LISTEN_FDS_START) < 0 ||
            PyModule_AddStringConstant(m, "__version__", SD_PY_VERSION) < 0) {
                /* Drops the half-built module; the exception from the failed constant is already
                   set. */
                Py_DECREF(m);
                return NULL;
        }
        return m;
}

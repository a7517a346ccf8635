/* login: the seats, sessions, users with sessions and machines that the
 * login manager records under /run/systemd, and the Monitor type that
 * tells when they change. */
#include "monitor.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>

#include <systemd/sd-login.h>

/* Lists what the login manager knows as plain Python lists and publishes the Monitor type. The
   three name lists share string_list, which receives the library function as a pointer, while uids
   has its own loop because it gets an array of numbers. In both cases the library allocates the
   array, the items are converted one by one, and the array is freed on success and on failure
   alike. Each call asks anew, so a result is a snapshot that Monitor can tell the caller to
   refresh. */
PyDoc_STRVAR(module__doc__,
             "Python interface to the libsystemd-login library.\n"
             "\n"
             "seats(), sessions(), uids() and machine_names() list what the login\n"
             "manager records; Monitor tells when that changes.");

/* The list functions report a negative result as OSError with its errno,
 * without the ValueError/MemoryError mapping of set_error. */
static PyObject *raise_errno(int r) {
        errno = -r;
        return PyErr_SetFromErrno(PyExc_OSError);
}

/* The shape shared by the sd_get_* functions that return names: they store a newly allocated
   string vector and return its length or a negative errno. */
typedef int (*strv_getter)(char ***);

/* Runs get and moves its vector into a list. On failure list is NULL at the end, so the same
   return passes on either the result or the exception. */
static PyObject *string_list(strv_getter get) {
        char **names = NULL;
        PyObject *list;
        int n = get(&names);

        if (n < 0)
                return raise_errno(n);

        /* The list starts with n empty slots. With n at 0 the loop does not run and the caller
           gets an empty list, not None. */
        list = PyList_New(n);
        if (!list)
                goto finish;
        for (int i = 0; i < n; i++) {
                /* Uses the file-system encoding, in which undecodable bytes survive as surrogate
                   escapes on Linux. */
                PyObject *s = PyUnicode_DecodeFSDefault(names[i]);
                if (!s) {
                        /* Dropping a partly filled list is allowed, as empty slots are skipped.
                           Py_CLEAR also sets list to NULL, which makes the shared return report
                           the error. */
                        Py_CLEAR(list);
                        goto finish;
                }
                /* Hands the reference of s to the list, so there is no matching release. */
                PyList_SET_ITEM(list, i, s);
        }
finish:
        strv_free(names);
        return list;
}

PyDoc_STRVAR(seats__doc__,
             "seats()\n--\n\n"
             "seats() -> list\n\n"
             "The names of the seats that are present.");

static PyObject *seats(PyObject *self, PyObject *args) {
        return string_list(sd_get_seats);
}

PyDoc_STRVAR(sessions__doc__,
             "sessions()\n--\n\n"
             "sessions() -> list\n\n"
             "The ids of the login sessions that are present.");

static PyObject *sessions(PyObject *self, PyObject *args) {
        return string_list(sd_get_sessions);
}

PyDoc_STRVAR(machine_names__doc__,
             "machine_names()\n--\n\n"
             "machine_names() -> list\n\n"
             "The names of the running virtual machines and containers.");

static PyObject *machine_names(PyObject *self, PyObject *args) {
        return string_list(sd_get_machine_names);
}

PyDoc_STRVAR(uids__doc__,
             "uids()\n--\n\n"
             "uids() -> list\n\n"
             "The user ids of the users that have sessions.");

/* Follows the steps of string_list, but the array is one block of numbers, so a plain free is
   enough. */
static PyObject *uids(PyObject *self, PyObject *args) {
        uid_t *array = NULL;
        PyObject *list;
        int n = sd_get_uids(&array);

        if (n < 0)
                return raise_errno(n);

        list = PyList_New(n);
        if (!list)
                goto finish;
        for (int i = 0; i < n; i++) {
                /* uid_t is unsigned, so the value goes through unsigned long; a signed conversion
                   could show large ids as negative. */
                PyObject *uid = PyLong_FromUnsignedLong((unsigned long) array[i]);
                if (!uid) {
                        Py_CLEAR(list);
                        goto finish;
                }
                PyList_SET_ITEM(list, i, uid);
        }
finish:
        free(array);
        return list;
}

static PyMethodDef methods[] = {
        {"seats", seats, METH_NOARGS, seats__doc__},
        {"sessions", sessions, METH_NOARGS, sessions__doc__},
        {"machine_names", machine_names, METH_NOARGS, machine_names__doc__},
        {"uids", uids, METH_NOARGS, uids__doc__},
        {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
        PyModuleDef_HEAD_INIT,
        .m_name = "login",
        .m_doc = module__doc__,
        .m_size = -1,
        .m_methods = methods,
};

PyMODINIT_FUNC PyInit_login(void) {
        PyObject *m;

        /* The static type has to be completed before it is published, as this fills in inherited
           slots and its method dictionary. */
        if (PyType_Ready(&MonitorType) < 0)
                return NULL;

        m = PyModule_Create(&module);
        if (!m)
                return NULL;

        if (PyModule_AddStringConstant(m, "__version__", SD_PY_VERSION) < 0)
                goto fail;

        /* The type is static, and PyModule_AddObject takes over one reference on success, so the
           module gets one of its own. On failure it is given back below. */
        Py_INCREF(&MonitorType);
        if (PyModule_AddObject(m, "Monitor", (PyObject *) &MonitorType) < 0) {
                Py_DECREF(&MonitorType);
                goto fail;
        }
        return m;

fail:
        Py_DECREF(m);
        return NULL;
}

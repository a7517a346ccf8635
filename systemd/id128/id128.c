/* id128: the boot id, the machine id and random ids as uuid.UUID objects,
 * and the well-known journal message ids. */
#include "sdhelpers.h"

#include <errno.h>

#include <systemd/sd-id128.h>
#include <systemd/sd-messages.h>

/* Two message ids that the installed sd-messages.h no longer carries. */
#ifndef SD_MESSAGE_BOOTCHART
#define SD_MESSAGE_BOOTCHART SD_ID128_MAKE(9f,26,aa,56,2c,f4,40,c2,b1,6c,77,3d,04,79,b5,18)
#endif
#ifndef SD_MESSAGE_CONFIG_ERROR
/* The guard lets a definition in the header win, so this value is a fallback and the message_ids
   table compiles either way. */
#define SD_MESSAGE_CONFIG_ERROR SD_ID128_MAKE(c7,72,d2,4e,9a,88,4c,be,b9,ea,12,62,5c,30,6c,01)
#endif

/* Hands out 128-bit ids as Python uuid.UUID objects. The three functions fetch an id from
   libsystemd into a local variable, report failure through raise_errno and pass the id by value to
   make_uuid, which builds the Python object. Module set-up uses the same make_uuid on the
   message_ids table, so the constants and the function results have one type. Because of that,
   importing this module also imports uuid, and a failure there makes the import fail. */
PyDoc_STRVAR(module__doc__,
             "Python interface to the libsystemd-id128 library.\n"
             "\n"
             "get_boot(), get_machine() and randomize() give 128-bit ids as uuid.UUID;\n"
             "the SD_MESSAGE_* constants are the well-known journal message ids.");

/* uuid.UUID(bytes=<the 16 bytes in storage order>). */
static PyObject *make_uuid(sd_id128_t id) {
        /* The references are released by the cleanup attribute at each return, which is why the
           early exits below free nothing by hand. They start as NULL so that the cleanup never
           sees an indeterminate pointer. */
        _cleanup_Py_DECREF_ PyObject *uuid = NULL, *UUID = NULL, *bytes = NULL,
                                     *args = NULL, *kwargs = NULL;

        /* Looked up on each call instead of being kept in a static; after the first import Python
           answers from sys.modules, so this stays cheap. */
        uuid = PyImport_ImportModule("uuid");
        if (!uuid)
                return NULL;
        UUID = PyObject_GetAttrString(uuid, "UUID");
        if (!UUID)
                return NULL;
        bytes = PyBytes_FromStringAndSize((const char *) id.bytes, sizeof(id.bytes));
        if (!bytes)
                return NULL;
        /* PyObject_Call insists on a tuple for the positional arguments, so an empty one is needed
           although the id goes by keyword. */
        args = PyTuple_New(0);
        if (!args)
                return NULL;
        kwargs = PyDict_New();
        /* The id must go in as "bytes": the first positional parameter of uuid.UUID is hexadecimal
           text. The dictionary takes its own reference to the value. */
        if (!kwargs || PyDict_SetItemString(kwargs, "bytes", bytes) < 0)
                return NULL;
        /* The new object is computed before the cleanups run, so the caller gets its own
           reference, or NULL with the constructor's exception. */
        return PyObject_Call(UUID, args, kwargs);
}

/* These functions report a negative result as OSError with its errno,
 * without the ValueError/MemoryError mapping of set_error: a malformed
 * machine id is EINVAL from the file, not a bad argument. */
static PyObject *raise_errno(int r) {
        /* libsystemd returns the error as a negative number and does not promise errno, while
           PyErr_SetFromErrno reads errno. A result of -2 becomes errno 2, which Python raises as
           FileNotFoundError, a subclass of OSError. */
        errno = -r;
        return PyErr_SetFromErrno(PyExc_OSError);
}

PyDoc_STRVAR(randomize__doc__,
             "randomize()\n--\n\n"
             "randomize() -> UUID\n\n"
             "A new random 128-bit id (a version 4 UUID).");

/* id is read only after r has been checked, since a failed call need not have filled it. */
static PyObject *randomize(PyObject *self, PyObject *args) {
        sd_id128_t id;
        int r = sd_id128_randomize(&id);

        if (r < 0)
                return raise_errno(r);
        return make_uuid(id);
}

PyDoc_STRVAR(get_machine__doc__,
             "get_machine()\n--\n\n"
             "get_machine() -> UUID\n\n"
             "The machine id, from /etc/machine-id. OSError if it is missing or\n"
             "not usable.");

/* Errors come from the state of the system and not from an argument, so a caller has to be ready
   for OSError even though nothing is passed in. */
static PyObject *get_machine(PyObject *self, PyObject *args) {
        sd_id128_t id;
        int r = sd_id128_get_machine(&id);

        if (r < 0)
                return raise_errno(r);
        return make_uuid(id);
}

PyDoc_STRVAR(get_boot__doc__,
             "get_boot()\n--\n\n"
             "get_boot() -> UUID\n\n"
             "The id of the running boot, from /proc/sys/kernel/random/boot_id.");

static PyObject *get_boot(PyObject *self, PyObject *args) {
        sd_id128_t id;
        int r = sd_id128_get_boot(&id);

        if (r < 0)
                return raise_errno(r);
        return make_uuid(id);
}

static PyMethodDef methods[] = {
        {"randomize", randomize, METH_NOARGS, randomize__doc__},
        {"get_machine", get_machine, METH_NOARGS, get_machine__doc__},
        {"get_boot", get_boot, METH_NOARGS, get_boot__doc__},
        {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {
        PyModuleDef_HEAD_INIT,
        .m_name = "id128",
        .m_doc = module__doc__,
        .m_size = -1,
        .m_methods = methods,
};

/* The # operator takes the argument unexpanded and so yields the constant's name as text, while
   the second use expands to the id itself. Name and value can therefore not drift apart. */
#define MESSAGE_ID(name) {#name, name}

/* To publish another id, add one row: the loop in PyInit_id128 takes the row count from the array
   size, so there is no end marker to keep. An id that some header versions lack needs a guarded
   definition like the two at the top. */
static const struct {
        const char *name;
        sd_id128_t id;
} message_ids[] = {
        MESSAGE_ID(SD_MESSAGE_BACKTRACE),
        MESSAGE_ID(SD_MESSAGE_BOOTCHART),
        MESSAGE_ID(SD_MESSAGE_CONFIG_ERROR),
        MESSAGE_ID(SD_MESSAGE_COREDUMP),
        MESSAGE_ID(SD_MESSAGE_DNSSEC_DOWNGRADE),
        MESSAGE_ID(SD_MESSAGE_DNSSEC_FAILURE),
        MESSAGE_ID(SD_MESSAGE_DNSSEC_TRUST_ANCHOR_REVOKED),
        MESSAGE_ID(SD_MESSAGE_FORWARD_SYSLOG_MISSED),
        MESSAGE_ID(SD_MESSAGE_HIBERNATE_KEY),
        MESSAGE_ID(SD_MESSAGE_INVALID_CONFIGURATION),
        MESSAGE_ID(SD_MESSAGE_JOURNAL_DROPPED),
        MESSAGE_ID(SD_MESSAGE_JOURNAL_MISSED),
        MESSAGE_ID(SD_MESSAGE_JOURNAL_START),
        MESSAGE_ID(SD_MESSAGE_JOURNAL_STOP),
        MESSAGE_ID(SD_MESSAGE_JOURNAL_USAGE),
        MESSAGE_ID(SD_MESSAGE_LID_CLOSED),
        MESSAGE_ID(SD_MESSAGE_LID_OPENED),
        MESSAGE_ID(SD_MESSAGE_MACHINE_START),
        MESSAGE_ID(SD_MESSAGE_MACHINE_STOP),
        MESSAGE_ID(SD_MESSAGE_OVERMOUNTING),
        MESSAGE_ID(SD_MESSAGE_POWER_KEY),
        MESSAGE_ID(SD_MESSAGE_SEAT_START),
        MESSAGE_ID(SD_MESSAGE_SEAT_STOP),
        MESSAGE_ID(SD_MESSAGE_SESSION_START),
        MESSAGE_ID(SD_MESSAGE_SESSION_STOP),
        MESSAGE_ID(SD_MESSAGE_SHUTDOWN),
        MESSAGE_ID(SD_MESSAGE_SLEEP_START),
        MESSAGE_ID(SD_MESSAGE_SLEEP_STOP),
        MESSAGE_ID(SD_MESSAGE_SPAWN_FAILED),
        MESSAGE_ID(SD_MESSAGE_STARTUP_FINISHED),
        MESSAGE_ID(SD_MESSAGE_SUSPEND_KEY),
        MESSAGE_ID(SD_MESSAGE_SYSTEM_DOCKED),
        MESSAGE_ID(SD_MESSAGE_SYSTEM_UNDOCKED),
        MESSAGE_ID(SD_MESSAGE_TIME_CHANGE),
        MESSAGE_ID(SD_MESSAGE_TIMEZONE_CHANGE),
        MESSAGE_ID(SD_MESSAGE_TRUNCATED_CORE),
        MESSAGE_ID(SD_MESSAGE_UNIT_FAILED),
        MESSAGE_ID(SD_MESSAGE_UNIT_RELOADED),
        MESSAGE_ID(SD_MESSAGE_UNIT_RELOADING),
        MESSAGE_ID(SD_MESSAGE_UNIT_STARTED),
        MESSAGE_ID(SD_MESSAGE_UNIT_STARTING),
        MESSAGE_ID(SD_MESSAGE_UNIT_STOPPED),
        MESSAGE_ID(SD_MESSAGE_UNIT_STOPPING),
        MESSAGE_ID(SD_MESSAGE_USER_STARTUP_FINISHED),
};

PyMODINIT_FUNC PyInit_id128(void) {
        PyObject *m = PyModule_Create(&module);
        if (!m)
                return NULL;

        for (size_t i = 0; i < sizeof(message_ids) / sizeof(message_ids[0]); i++) {
                PyObject *value = make_uuid(message_ids[i].id);
                if (!value)
                        goto fail;
                /* PyModule_AddObject takes over the reference on success only, so on failure value
                   is still ours and has to be dropped before leaving. */
                if (PyModule_AddObject(m, message_ids[i].name, value) < 0) {
                        Py_DECREF(value);
                        goto fail;
                }
        }
        if (PyModule_AddStringConstant(m, "__version__", SD_PY_VERSION) < 0)
                goto fail;
        return m;

/* Releasing the module also releases the constants that were already added to it. */
fail:
        Py_DECREF(m);
        return NULL;
}

// The bridge from libdbus errors to dbus.exceptions.DBusException.
#include "ductwork.h"

static PyObject *exception_class;

// Imports the class on first use and keeps it in exception_class. A failed import or lookup leaves
// that null, so the next call tries again.
PyObject *dbus_py_exception_class()
{
    if (exception_class)
        return exception_class;
    PyObject *module = PyImport_ImportModule("dbus.exceptions");
    if (!module)
        return nullptr;
    exception_class = PyObject_GetAttrString(module, "DBusException");
    Py_DECREF(module);
    return exception_class;
}

PyObject *dbus_py_raise_exception(const char *message)
{
    PyObject *cls = dbus_py_exception_class();
    if (cls)
        PyErr_SetString(cls, message);
    return nullptr;
}

PyObject *dbus_py_raise_dbus_error(DBusError *error)
{
    PyObject *cls = dbus_py_exception_class();
    if (!cls) {
        // The error is freed on this path too, and the import failure is what the caller sees
        // raised.
        dbus_error_free(error);
        return nullptr;
    }
    PyObject *exc = PyObject_CallFunction(cls, "s", error->message ? error->message : "");
    if (exc && error->name) {
        PyObject *name = PyUnicode_FromString(error->name);
        // If the name cannot be attached, exc is dropped and the newer exception stays set in
        // place of DBusException.
        if (!name || PyObject_SetAttrString(exc, "_dbus_error_name", name) < 0)
            Py_CLEAR(exc);
        Py_XDECREF(name);
    }
    dbus_error_free(error);
    if (exc) {
        PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc)), exc);
        Py_DECREF(exc);
    }
    return nullptr;
}

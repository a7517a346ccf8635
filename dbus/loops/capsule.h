// How a main-loop integration module reaches _ductwork: the main-loop
// factory in the "_ductwork._C_API" capsule makes the
// dbus.mainloop.NativeMainLoop that carries the integration's set-up
// functions.
#ifndef DUCTWORK_LOOPS_CAPSULE_H
#define DUCTWORK_LOOPS_CAPSULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dbus/dbus.h>

typedef PyObject *(*DuctworkMainLoopFactory)(dbus_bool_t (*)(DBusConnection *, void *),
                                            dbus_bool_t (*)(DBusServer *, void *),
                                            void (*)(void *), void *);

// The factory, or null with ImportError set.
static inline DuctworkMainLoopFactory ductwork_import_main_loop_factory()
{
    auto **api = static_cast<void **>(PyCapsule_Import("_ductwork._C_API", 0));
    if (!api)
        return nullptr;
    if (*static_cast<const int *>(api[0]) < 3) {
        PyErr_SetString(PyExc_ImportError, "_ductwork._C_API has fewer than 3 slots");
        return nullptr;
    }
    return reinterpret_cast<DuctworkMainLoopFactory>(api[2]);
}

#endif

// NativeMainLoop: a handle on the native set-up functions of a main-loop
// integration, and NULL_MAIN_LOOP, which attaches nothing.
#include "ductwork.h"

// Owns its data pointer: free_data is kept beside it so that deallocation can release it. The two
// set-up functions are called without a null test, so each instance must be made with real ones.
struct NativeMainLoop {
    PyObject_HEAD
    _dbus_py_conn_setup_func set_up_connection;
    _dbus_py_srv_setup_func set_up_server;
    _dbus_py_free_func free_data;
    void *data;
};

PyObject *dbus_py_null_main_loop;

static void NativeMainLoop_dealloc(PyObject *obj)
{
    // Runs when the last reference goes. The integration's free function is called only when both
    // it and the data are non-null, so a null free function leaves the data alone.
    auto *self = reinterpret_cast<NativeMainLoop *>(obj);
    if (self->free_data && self->data)
        self->free_data(self->data);
    PyObject_Free(obj);
}

PyTypeObject DBusPyNativeMainLoop_Type = [] {
    PyTypeObject t = DBusPyType("dbus.mainloop.NativeMainLoop", sizeof(NativeMainLoop), 0);
    t.tp_doc = "Object representing D-Bus main loop integration done in native code.\n"
               "Main-loop integration modules make these through _ductwork._C_API.\n";
    t.tp_dealloc = NativeMainLoop_dealloc;
    return t;
}();

PyObject *DBusPyNativeMainLoop_New4(_dbus_py_conn_setup_func conn_func,
                                    _dbus_py_srv_setup_func server_func,
                                    _dbus_py_free_func free_func, void *data)
{
    // The type must have gone through PyType_Ready first, which dbus_py_init_mainloop does. On a
    // null return nothing has been stored and free_func has not been called, so the data still
    // belongs to the caller.
    auto *self = PyObject_New(NativeMainLoop, &DBusPyNativeMainLoop_Type);
    if (!self)
        return nullptr;
    self->set_up_connection = conn_func;
    self->set_up_server = server_func;
    self->free_data = free_func;
    self->data = data;
    return reinterpret_cast<PyObject *>(self);
}

bool dbus_py_check_mainloop(PyObject *mainloop)
{
    // Subclass instances pass too. The set-up functions below cast the object only after this
    // test, because the cast itself checks nothing.
    if (PyObject_TypeCheck(mainloop, &DBusPyNativeMainLoop_Type))
        return true;
    PyErr_SetString(PyExc_TypeError, "A dbus.mainloop.NativeMainLoop instance is required");
    return false;
}

// The set-up functions are the integration's: they report their own
// failure as a Python exception, so they run with the interpreter lock.
bool dbus_py_set_up_connection(PyObject *conn, PyObject *mainloop)
{
    if (!dbus_py_check_mainloop(mainloop))
        return false;
    DBusConnection *dbc = DBusPyConnection_BorrowDBusConnection(conn);
    if (!dbc)
        return false;
    auto *loop = reinterpret_cast<NativeMainLoop *>(mainloop);
    // The integration gets back the data it was registered with. A zero result means failure.
    if (loop->set_up_connection(dbc, loop->data))
        return true;
    // An exception raised by the integration is kept; the general one only fills in when it set
    // none.
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "The main loop could not attach the connection");
    return false;
}

bool dbus_py_set_up_server(PyObject *server, PyObject *mainloop)
{
    if (!dbus_py_check_mainloop(mainloop))
        return false;
    DBusServer *dbs = DBusPyServer_BorrowDBusServer(server);
    if (!dbs)
        return false;
    auto *loop = reinterpret_cast<NativeMainLoop *>(mainloop);
    // Same contract as for connections: nonzero is success, and zero always leaves a Python
    // exception set.
    if (loop->set_up_server(dbs, loop->data))
        return true;
    if (!PyErr_Occurred())
        PyErr_SetString(PyExc_RuntimeError, "The main loop could not attach the server");
    return false;
}

static dbus_bool_t noop_connection_set_up(DBusConnection *, void *)
{
    // Must be TRUE, since FALSE would surface as a RuntimeError in dbus_py_set_up_connection.
    return TRUE;
}

static dbus_bool_t noop_server_set_up(DBusServer *, void *)
{
    return TRUE;
}

bool dbus_py_init_mainloop()
{
    // The type has to be ready before the first instance is created from it just below.
    if (PyType_Ready(&DBusPyNativeMainLoop_Type) < 0)
        return false;
    dbus_py_null_main_loop =
        DBusPyNativeMainLoop_New4(noop_connection_set_up, noop_server_set_up, nullptr, nullptr);
    return dbus_py_null_main_loop != nullptr;
}

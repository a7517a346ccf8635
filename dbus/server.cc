// _Server: a listening D-Bus server that turns each connection it
// accepts into a Connection of a given class and hands it to the Python
// subclass's _on_new_connection.
//
// As with connections, libdbus holds only a weak reference to the Python
// object, in the server's data slot, and its callbacks take the
// interpreter lock for their whole run.
#include "ductwork.h"

#include <vector>

// Wraps a listening libdbus server in a Python object and passes accepted connections on to
// Python. Server_tp_new starts the listener, ties server and object together, sets up the main
// loop and authentication, and installs new_connection last. That callback finds the object again
// through a weak reference in the server's data slot, builds a connection of the stored class and
// calls _on_new_connection with it. The object owns one libdbus reference, which Server_dealloc
// gives up after disconnecting. Calls into libdbus that may block or call back run with the
// interpreter lock released.
struct Server {
    PyObject_HEAD
    DBusServer *server;
    // A strong reference to Connection or a subtype, checked in Server_tp_new and called once for
    // each accepted connection.
    PyObject *conn_class;
    // A strong reference, so the server keeps its loop even if the module's default is replaced
    // later. It is also passed to each new connection.
    PyObject *mainloop;
    // Head of the list of weak references to this object, found by Python through
    // tp_weaklistoffset.
    PyObject *weaklist;
};

// A new reference to the _Server of server, or null with AssertionError.
static PyObject *find_server(DBusServer *server)
{
    // The slot holds a weak reference object, or null if none was stored. PyWeakref_GetObject
    // gives None once the _Server is gone, so both cases must be ruled out before the type check.
    auto *ref = static_cast<PyObject *>(dbus_server_get_data(server, dbus_py_server_data_slot));
    PyObject *obj = ref ? PyWeakref_GetObject(ref) : nullptr;
    if (!obj || obj == Py_None || !PyObject_TypeCheck(obj, &DBusPyServer_Type)) {
        PyErr_SetString(PyExc_AssertionError,
                        "D-Bus server does not have a Server instance associated with it");
        return nullptr;
    }
    // The weak reference yields only a borrowed pointer; without this the object could go away
    // while the caller runs Python code.
    Py_INCREF(obj);
    return obj;
}

// The result is borrowed: no libdbus reference is added, so it is good only while obj is alive or
// the caller takes a reference itself. Null comes with an exception set.
DBusServer *DBusPyServer_BorrowDBusServer(PyObject *obj)
{
    if (!PyObject_TypeCheck(obj, &DBusPyServer_Type)) {
        PyErr_SetString(PyExc_TypeError, "A dbus.server.Server is required");
        return nullptr;
    }
    DBusServer *server = reinterpret_cast<Server *>(obj)->server;
    if (!server)
        PyErr_SetString(PyExc_RuntimeError, "Server is in an invalid state: no DBusServer");
    return server;
}

static void new_connection(DBusServer *server, DBusConnection *conn, void *)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject *self = find_server(server);
    // Each step below runs only if the one before gave a result, so after a failure the rest stay
    // null and control falls through to the common clean-up.
    PyObject *method = nullptr, *wrapper = nullptr, *connection = nullptr;
    if (self)
        method = PyObject_GetAttrString(self, "_on_new_connection");
    if (method)
        wrapper = DBusPyLibDBusConnection_New(conn);
    if (wrapper) {
        auto *s = reinterpret_cast<Server *>(self);
        // The argument list ends at the first null, so mainloop must not be null here;
        // Server_tp_new stores it before this callback is installed.
        connection = PyObject_CallFunctionObjArgs(s->conn_class, wrapper, s->mainloop, nullptr);
    }
    if (connection) {
        PyObject *r = PyObject_CallOneArg(method, connection);
        Py_XDECREF(r);
    }
    // No Python caller exists to receive an exception, so one left by any step above, the handler
    // included, is dealt with here before the lock is released.
    dbus_py_report_exception(method ? method : self);
    // Only this function's reference goes: the connection lives on if _on_new_connection stored it
    // somewhere.
    Py_XDECREF(connection);
    Py_XDECREF(wrapper);
    Py_XDECREF(method);
    Py_XDECREF(self);
    PyGILState_Release(gil);
}

// auth_mechanisms as a null-terminated array of UTF-8 texts, kept alive
// by the bytes objects in keep.
static bool auth_mechanism_texts(PyObject *mechanisms, std::vector<PyObject *> &keep,
                                 std::vector<const char *> &texts)
{
    // Gives the list or tuple itself, or a new list for other iterables. Its items are borrowed,
    // so each one needs a reference of its own in keep.
    PyObject *seq = PySequence_Fast(mechanisms, "Expecting sequence for auth_mechanisms parameter");
    if (!seq)
        return false;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PySequence_Fast_GET_ITEM(seq, i);
        PyObject *bytes;
        if (PyUnicode_Check(item)) {
            bytes = PyUnicode_AsUTF8String(item);
        } else if (PyBytes_Check(item)) {
            Py_INCREF(item);
            bytes = item;
        } else {
            PyErr_Format(PyExc_TypeError, "auth_mechanisms items must be str or bytes, not %.200s",
                         Py_TYPE(item)->tp_name);
            bytes = nullptr;
        }
        if (!bytes) {
            Py_DECREF(seq);
            return false;
        }
        // Recorded before the check below, so that the caller, which releases everything in keep
        // on success and failure alike, also releases an item that is refused.
        keep.push_back(bytes);
        // libdbus reads C strings and would stop at an inner null: b"EX\0T" has size 4 but strlen
        // 2, and is refused rather than cut to "EX".
        if (strlen(PyBytes_AS_STRING(bytes)) != static_cast<size_t>(PyBytes_GET_SIZE(bytes))) {
            Py_DECREF(seq);
            PyErr_SetString(PyExc_ValueError, "embedded null byte");
            return false;
        }
        texts.push_back(PyBytes_AS_STRING(bytes));
    }
    texts.push_back(nullptr);
    Py_DECREF(seq);
    return true;
}

static PyObject *Server_tp_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"address", "connection_class", "mainloop", "auth_mechanisms",
                                   nullptr};
    const char *address;
    PyObject *conn_class, *mainloop = nullptr, *auth = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sO|OO:_Server", const_cast<char **>(kwlist),
                                     &address, &conn_class, &mainloop, &auth))
        return nullptr;
    if (!PyType_Check(conn_class) ||
        !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(conn_class), &DBusPyConnection_Type)) {
        PyErr_SetString(PyExc_TypeError,
                        "connection_class must be dbus.connection.Connection or a subtype");
        return nullptr;
    }
    // None counts as not given. The default may itself be null, which is why the same test follows
    // again.
    if (!mainloop || mainloop == Py_None)
        mainloop = dbus_py_default_main_loop;
    if (!mainloop || mainloop == Py_None) {
        PyErr_SetString(PyExc_RuntimeError,
                        "To run a D-Bus server, you need to either pass mainloop=... to the "
                        "constructor or call dbus.set_default_main_loop(...)");
        return nullptr;
    }

    DBusError error;
    dbus_error_init(&error);
    DBusServer *server;
    Py_BEGIN_ALLOW_THREADS
    server = dbus_server_listen(address, &error);
    Py_END_ALLOW_THREADS
    if (!server)
        return dbus_py_raise_dbus_error(&error);

    Server *self = nullptr;
    PyObject *ref = nullptr;
    // Only a live object in the slot is an error. A dead weak reference is let through, and
    // storing the new one replaces it.
    auto *old = static_cast<PyObject *>(dbus_server_get_data(server, dbus_py_server_data_slot));
    if (old && PyWeakref_GetObject(old) != Py_None) {
        PyErr_SetString(PyExc_AssertionError,
                        "Newly created D-Bus server already has a Server instance associated "
                        "with it");
        goto fail_unrecorded;
    }
    // tp_alloc zeroes the fields, so until server is assigned below, deallocation finds null there
    // and leaves the libdbus server alone.
    self = reinterpret_cast<Server *>(cls->tp_alloc(cls, 0));
    if (!self)
        goto fail_unrecorded;
    Py_INCREF(conn_class);
    self->conn_class = conn_class;
    Py_INCREF(mainloop);
    self->mainloop = mainloop;
    ref = PyWeakref_NewRef(reinterpret_cast<PyObject *>(self), nullptr);
    if (!ref)
        goto fail_unrecorded;
    // On success the slot owns ref and libdbus releases it through dbus_py_free_weakref; on
    // failure it was not taken over and must be dropped here.
    if (!dbus_server_set_data(server, dbus_py_server_data_slot, ref, dbus_py_free_weakref)) {
        Py_DECREF(ref);
        PyErr_NoMemory();
        goto fail_unrecorded;
    }
    // From here the object owns the server and disconnects it when it goes.
    self->server = server;
    if (!dbus_py_set_up_server(reinterpret_cast<PyObject *>(self), mainloop))
        goto fail;
    if (auth && auth != Py_None) {
        std::vector<PyObject *> keep;
        std::vector<const char *> texts;
        bool ok = auth_mechanism_texts(auth, keep, texts);
        if (ok) {
            dbus_bool_t set;
            Py_BEGIN_ALLOW_THREADS
            set = dbus_server_set_auth_mechanisms(server, texts.data());
            Py_END_ALLOW_THREADS
            if (!set) {
                PyErr_NoMemory();
                ok = false;
            }
        }
        // libdbus has made its own copy of the strings by now, so the bytes objects can go whether
        // or not the call succeeded.
        for (PyObject *bytes : keep)
            Py_DECREF(bytes);
        if (!ok)
            goto fail;
    }
    // Last, so that no connection is accepted before the object is whole.
    Py_BEGIN_ALLOW_THREADS
    dbus_server_set_new_connection_function(server, new_connection, nullptr, nullptr);
    Py_END_ALLOW_THREADS
    return reinterpret_cast<PyObject *>(self);

// Deallocation disconnects and releases the server, so doing it here as well would release it
// twice.
fail:
    Py_DECREF(self);
    return nullptr;
// The object, if there is one, does not know the server yet, so both are released separately.
// libdbus requires a server to be disconnected before its last reference goes.
fail_unrecorded:
    Py_XDECREF(self);
    Py_BEGIN_ALLOW_THREADS
    dbus_server_disconnect(server);
    dbus_server_unref(server);
    Py_END_ALLOW_THREADS
    return nullptr;
}

// Used by the Python methods, which therefore need no null check: a missing server ends the
// process here, whereas DBusPyServer_BorrowDBusServer raises an exception.
static DBusServer *server_of(PyObject *obj)
{
    DBusServer *server = reinterpret_cast<Server *>(obj)->server;
    if (!server) {
        PyErr_SetString(PyExc_AssertionError, "self->server");
        PyErr_Print();
        abort();
    }
    return server;
}

static PyObject *Server_disconnect(PyObject *obj, PyObject *)
{
    // The pointer and its reference stay in place, so the other methods still work afterwards;
    // libdbus ignores the second disconnect at deallocation.
    DBusServer *server = server_of(obj);
    Py_BEGIN_ALLOW_THREADS
    dbus_server_disconnect(server);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// libdbus's strings of the server: the address is a copy to free, the id
// too.
template <char *(*Get)(DBusServer *)>
static PyObject *Server_get_string(PyObject *obj, PyObject *)
{
    DBusServer *server = server_of(obj);
    char *text;
    Py_BEGIN_ALLOW_THREADS
    text = Get(server);
    Py_END_ALLOW_THREADS
    if (!text)
        return PyErr_NoMemory();
    // Decodes into a new string, so the libdbus copy can be freed next even if decoding failed.
    PyObject *result = PyUnicode_FromString(text);
    dbus_free(text);
    return result;
}

static PyObject *Server_get_is_connected(PyObject *obj, PyObject *)
{
    DBusServer *server = server_of(obj);
    dbus_bool_t connected;
    Py_BEGIN_ALLOW_THREADS
    connected = dbus_server_get_is_connected(server);
    Py_END_ALLOW_THREADS
    return PyBool_FromLong(connected);
}

static void Server_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<Server *>(obj);
    PyObject *type, *value, *tb;
    // Deallocation can happen with an exception pending, as on the failure paths of Server_tp_new;
    // it is set aside so that the clean-up neither sees nor loses it.
    PyErr_Fetch(&type, &value, &tb);
    if (self->weaklist)
        PyObject_ClearWeakRefs(obj);
    if (DBusServer *server = self->server) {
        // Cleared before the lock is released, so code running meanwhile can't reach a server that
        // is being shut down through this object.
        self->server = nullptr;
        Py_BEGIN_ALLOW_THREADS
        dbus_server_disconnect(server);
        Py_END_ALLOW_THREADS
        Py_CLEAR(self->mainloop);
        Py_BEGIN_ALLOW_THREADS
        dbus_server_unref(server);
        Py_END_ALLOW_THREADS
    }
    // Does nothing if the branch above ran; it matters for an object whose construction failed
    // before it got a server.
    Py_CLEAR(self->mainloop);
    Py_CLEAR(self->conn_class);
    PyErr_Restore(type, value, tb);
    Py_TYPE(obj)->tp_free(obj);
}

static PyMethodDef Server_methods[] = {
    {"disconnect", Server_disconnect, METH_NOARGS,
     "disconnect($self)\n--\n\n"
     "disconnect()\n\nReleases the server's address and stops listening for new clients."},
    {"get_address", Server_get_string<dbus_server_get_address>, METH_NOARGS,
     "get_address($self)\n--\n\n"
     "get_address() -> str\n\nThe address clients connect to."},
    {"get_id", Server_get_string<dbus_server_get_id>, METH_NOARGS,
     "get_id($self)\n--\n\n"
     "get_id() -> str\n\nThe server's unique ID."},
    {"get_is_connected", Server_get_is_connected, METH_NOARGS,
     "get_is_connected($self)\n--\n\n"
     "get_is_connected() -> bool\n\nReturn true while the server listens."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DBusPyServer_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._Server", sizeof(Server), Py_TPFLAGS_BASETYPE);
    t.tp_doc = "_Server(address, connection_class, mainloop=None, auth_mechanisms=None)\n--\n\n" "_Server(address, connection_class, mainloop=None, auth_mechanisms=None)\n\n"
               "A D-Bus server listening on address; each connection it accepts\n"
               "becomes connection_class(connection, mainloop), handed to the\n"
               "subclass's _on_new_connection(connection).";
    t.tp_dealloc = Server_dealloc;
    // Without this offset PyWeakref_NewRef would refuse the object and Server_tp_new could not
    // succeed.
    t.tp_weaklistoffset = offsetof(Server, weaklist);
    t.tp_methods = Server_methods;
    t.tp_new = Server_tp_new;
    return t;
}();

bool dbus_py_init_server_types()
{
    // Must succeed before the first _Server is made, since both Server_tp_new and find_server use
    // the slot.
    if (!dbus_server_allocate_data_slot(&dbus_py_server_data_slot)) {
        PyErr_NoMemory();
        return false;
    }
    return PyType_Ready(&DBusPyServer_Type) >= 0;
}

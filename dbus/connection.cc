// The connection-side types: _LibDBusConnection, Connection, PendingCall
// and _Server.  They hold their library handle; creating them and their
// methods come with the connection layer.
#include "ductwork.h"

struct LibDBusConnection {
    PyObject_HEAD
    DBusConnection *conn;
};

struct Connection {
    PyObject_HEAD
    DBusConnection *conn;
    PyObject *filters;
    PyObject *object_paths;
    PyObject *weaklist;
    int has_mainloop;
};

struct PendingCall {
    PyObject_HEAD
    DBusPendingCall *pc;
};

struct Server {
    PyObject_HEAD
    DBusServer *server;
    PyObject *conn_class;
    PyObject *mainloop;
    PyObject *weaklist;
};

static void LibDBusConnection_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<LibDBusConnection *>(obj);
    if (self->conn)
        dbus_connection_unref(self->conn);
    PyObject_Free(obj);
}

PyTypeObject DBusPyLibDBusConnection_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._LibDBusConnection", sizeof(LibDBusConnection), 0);
    t.tp_doc = "A libdbus connection not yet given to a Connection; made only by\n"
               "the module itself.";
    t.tp_dealloc = LibDBusConnection_dealloc;
    return t;
}();

static void Connection_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<Connection *>(obj);
    if (self->weaklist)
        PyObject_ClearWeakRefs(obj);
    Py_CLEAR(self->filters);
    Py_CLEAR(self->object_paths);
    if (self->conn) {
        DBusConnection *conn = self->conn;
        self->conn = nullptr;
        Py_BEGIN_ALLOW_THREADS
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        Py_END_ALLOW_THREADS
    }
    Py_TYPE(obj)->tp_free(obj);
}

PyTypeObject DBusPyConnection_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork.Connection", sizeof(Connection), Py_TPFLAGS_BASETYPE);
    t.tp_doc = "A D-Bus connection.";
    t.tp_dealloc = Connection_dealloc;
    t.tp_weaklistoffset = offsetof(Connection, weaklist);
    return t;
}();

DBusConnection *DBusPyConnection_BorrowDBusConnection(PyObject *obj)
{
    if (!PyObject_TypeCheck(obj, &DBusPyConnection_Type)) {
        PyErr_SetString(PyExc_TypeError, "A dbus.Connection is required");
        return nullptr;
    }
    DBusConnection *conn = reinterpret_cast<Connection *>(obj)->conn;
    if (!conn)
        PyErr_SetString(PyExc_RuntimeError,
                        "Connection is in an invalid state: no DBusConnection");
    return conn;
}

static void PendingCall_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<PendingCall *>(obj);
    if (self->pc) {
        DBusPendingCall *pc = self->pc;
        Py_BEGIN_ALLOW_THREADS
        dbus_pending_call_unref(pc);
        Py_END_ALLOW_THREADS
    }
    PyObject_Free(obj);
}

PyTypeObject DBusPyPendingCall_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.PendingCall", sizeof(PendingCall), 0);
    t.tp_doc = "A method call waiting for its reply; made only by the module.";
    t.tp_dealloc = PendingCall_dealloc;
    return t;
}();

static void Server_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<Server *>(obj);
    if (self->weaklist)
        PyObject_ClearWeakRefs(obj);
    if (self->server) {
        DBusServer *server = self->server;
        self->server = nullptr;
        Py_BEGIN_ALLOW_THREADS
        dbus_server_disconnect(server);
        dbus_server_unref(server);
        Py_END_ALLOW_THREADS
    }
    Py_CLEAR(self->mainloop);
    Py_CLEAR(self->conn_class);
    Py_TYPE(obj)->tp_free(obj);
}

PyTypeObject DBusPyServer_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._Server", sizeof(Server), Py_TPFLAGS_BASETYPE);
    t.tp_doc = "A D-Bus server.";
    t.tp_dealloc = Server_dealloc;
    t.tp_weaklistoffset = offsetof(Server, weaklist);
    return t;
}();

bool dbus_py_init_pending_call()
{
    return PyType_Ready(&DBusPyPendingCall_Type) >= 0;
}

bool dbus_py_init_conn_types()
{
    if (!dbus_connection_allocate_data_slot(&dbus_py_connection_data_slot)) {
        PyErr_NoMemory();
        return false;
    }
    return PyType_Ready(&DBusPyLibDBusConnection_Type) >= 0 &&
           PyType_Ready(&DBusPyConnection_Type) >= 0;
}

bool dbus_py_init_server_types()
{
    if (!dbus_server_allocate_data_slot(&dbus_py_server_data_slot)) {
        PyErr_NoMemory();
        return false;
    }
    return PyType_Ready(&DBusPyServer_Type) >= 0;
}

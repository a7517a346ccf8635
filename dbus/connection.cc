// Connection: one private DBusConnection, its message filters and its
// exported object paths; and _LibDBusConnection, the handle by which a
// libdbus connection that the module opened (a bus connection, or one a
// server accepted) is given to the Connection constructor.
//
// libdbus calls back (filters, object-path functions, data-slot free
// functions) from whatever thread runs it, sometimes with the interpreter
// lock held by that thread and sometimes not; each callback takes the lock
// with PyGILState_Ensure for its whole run.  Conversely, every libdbus call
// that takes the connection's own lock is made with the interpreter lock
// released: libdbus holds that lock while it calls a main loop's watch and
// timeout functions, which may want the interpreter lock.
#include "ductwork.h"

#include <cmath>
#include <cstring>

// Wraps a libdbus connection for Python: opens it or takes it over, sends messages, and routes
// incoming ones to Python filters and path handlers. A weak reference in a libdbus data slot leads
// from the DBusConnection back to its Connection; the message callbacks start from it and find the
// callable in that object's filter list or path table. These tables change in step with libdbus's
// own registrations. Construction stores the weak reference before the object takes ownership, and
// deallocation kills it before closing the connection. The init function must allocate the data
// slot before any of this runs.
struct LibDBusConnection {
    PyObject_HEAD
    DBusConnection *conn;
};

// Owns one reference to conn. The field is null until the object has been recorded in the data
// slot, so deallocating a half-built object leaves libdbus alone. filters and object_paths become
// null when the object is cleared, and the code that uses them tests for that.
struct Connection {
    PyObject_HEAD
    DBusConnection *conn;
    PyObject *filters;       // list of callables, in the order added
    PyObject *object_paths;  // bytes path -> (on_unregister, on_message) or None
    PyObject *weaklist;
    // Set once during construction, and read by the checks for work that needs a main loop:
    // registering a path, _require_main_loop, and a call made with require_main_loop.
    int has_mainloop;
};

static const char main_loop_text[] =
    "To make asynchronous calls, receive signals or export objects, D-Bus connections must be "
    "attached to a main loop by passing mainloop=... to the constructor or calling "
    "dbus.set_default_main_loop(...)";

// ---- shared helpers ----

void dbus_py_report_exception(PyObject *context)
{
    // PyErr_WriteUnraisable prints the pending exception and clears it, so it cannot surface in
    // unrelated Python code later. context is the object named in the report and may be null.
    if (PyErr_Occurred())
        PyErr_WriteUnraisable(context);
}

// Converts seconds to whole milliseconds: 2.5 gives 2500 and 0.0004 is cut to 0. A negative value
// gives -1, which libdbus takes as its default timeout. The upper limit is 2147483647 ms, the
// largest 32-bit int, past which the cast would be undefined. NaN is caught first because it
// compares false with both limits. When false is returned an exception is set and the output is
// untouched.
bool dbus_py_timeout_ms(double seconds, int *out)
{
    if (std::isnan(seconds)) {
        PyErr_SetString(PyExc_ValueError, "Timeout must be a number of seconds, not NaN");
        return false;
    }
    if (seconds < 0.0) {
        *out = -1;
        return true;
    }
    if (seconds > 2147483.647) {
        PyErr_SetString(PyExc_ValueError, "Timeout too long");
        return false;
    }
    *out = static_cast<int>(seconds * 1000.0);
    return true;
}

// ---- _LibDBusConnection ----

PyObject *DBusPyLibDBusConnection_New(DBusConnection *conn)
{
    auto *self = PyObject_New(LibDBusConnection, &DBusPyLibDBusConnection_Type);
    if (!self)
        return nullptr;
    // The wrapper takes a reference of its own, so the caller still has to release the one it
    // holds.
    self->conn = dbus_connection_ref(conn);
    return reinterpret_cast<PyObject *>(self);
}

static void LibDBusConnection_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<LibDBusConnection *>(obj);
    if (DBusConnection *conn = self->conn) {
        self->conn = nullptr;
        // A connection that never got its Connection can be reached by no
        // one else: close it, as libdbus requires of the last reference to
        // a private connection.  One a Connection took over is closed by
        // that Connection.
        bool orphan = dbus_connection_get_data(conn, dbus_py_connection_data_slot) == nullptr;
        // The test is on the slot, not on a live object. A Connection that has already gone leaves
        // its dead weak reference there, and it closed the connection itself.
        Py_BEGIN_ALLOW_THREADS
        if (orphan)
            dbus_connection_close(conn);
        dbus_connection_unref(conn);
        Py_END_ALLOW_THREADS
    }
    PyObject_Free(obj);
}

// ---- finding the Connection of a DBusConnection ----

void dbus_py_free_weakref(void *data)
{
    // libdbus may free its data slots after the interpreter has shut down. The reference is then
    // abandoned, since Python objects can no longer be touched.
    if (!Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    Py_DECREF(static_cast<PyObject *>(data));
    PyGILState_Release(gil);
}

// The live Connection stored in conn's data slot (borrowed), or null.
static PyObject *live_connection(DBusConnection *conn)
{
    // The caller has to hold the interpreter lock, and to take its own reference before it runs
    // Python code that could drop the last one.
    auto *ref = static_cast<PyObject *>(dbus_connection_get_data(conn,
                                                                 dbus_py_connection_data_slot));
    if (!ref)
        return nullptr;
    PyObject *obj = PyWeakref_GetObject(ref);
    // A dead weak reference yields None. The type test backs the casts to Connection that callers
    // make.
    if (obj == Py_None || !PyObject_TypeCheck(obj, &DBusPyConnection_Type))
        return nullptr;
    return obj;
}

// A new reference to the Connection of conn, or null with AssertionError.
static PyObject *find_connection(DBusConnection *conn)
{
    PyObject *obj = live_connection(conn);
    if (!obj) {
        PyErr_SetString(PyExc_AssertionError,
                        "D-Bus connection does not have a Connection instance associated with it");
        return nullptr;
    }
    Py_INCREF(obj);
    return obj;
}

// Handles are guaranteed by the constructor; losing one is a broken
// invariant, which is reported and ends the process.
[[noreturn]] static void broken_invariant(const char *what)
{
    PyErr_SetString(PyExc_AssertionError, what);
    PyErr_Print();
    abort();
}

// Meant for the methods, whose self is a finished Connection: a null pointer ends the process
// here, while DBusPyConnection_BorrowDBusConnection raises RuntimeError for the same state.
static DBusConnection *conn_of(PyObject *self)
{
    DBusConnection *conn = reinterpret_cast<Connection *>(self)->conn;
    if (!conn)
        broken_invariant("self->conn");
    return conn;
}

// ---- the handler-result protocol ----

// The libdbus result of a filter or handler that returned result (a new
// reference, consumed; null when it raised).  An exception may be left set
// for the caller to report.
static DBusHandlerResult handler_result(PyObject *result)
{
    if (!result) {
        // MemoryError is swallowed because NEED_MEMORY makes libdbus keep the message and try it
        // again later. Other exceptions count as not handled and stay set for call_handler to
        // report.
        if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
            PyErr_Clear();
            return DBUS_HANDLER_RESULT_NEED_MEMORY;
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (result == Py_None) {
        Py_DECREF(result);
        return DBUS_HANDLER_RESULT_HANDLED;
    }
    if (result == Py_NotImplemented) {
        Py_DECREF(result);
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    // Integers are taken by value, and bool is an int: False is 0, which is HANDLED in libdbus,
    // and True is 1, NOT_YET_HANDLED.
    long value = PyLong_AsLong(result);
    Py_DECREF(result);
    // Whatever the conversion raised, an overflow included, is replaced by one TypeError that
    // states the protocol.
    if (value == -1 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_TypeError,
                        "Return from D-Bus message handler callback should be None, "
                        "NotImplemented or integer");
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    if (value == DBUS_HANDLER_RESULT_HANDLED || value == DBUS_HANDLER_RESULT_NOT_YET_HANDLED ||
        value == DBUS_HANDLER_RESULT_NEED_MEMORY)
        return static_cast<DBusHandlerResult>(value);
    PyErr_Format(PyExc_ValueError,
                 "Integer return from D-Bus message handler callback should be a "
                 "DBUS_HANDLER_RESULT_... constant, not %ld",
                 value);
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

// Call handler(connection, message) and follow the protocol; an exception
// is reported, never left for libdbus.
static DBusHandlerResult call_handler(PyObject *handler, PyObject *conn, DBusMessage *message)
{
    // The extra reference goes to the Python message, while libdbus keeps the one it passed in. If
    // no Python object can be made, the error is cleared and libdbus is asked to retry.
    PyObject *msg = DBusPyMessage_ConsumeDBusMessage(dbus_message_ref(message));
    if (!msg) {
        PyErr_Clear();
        return DBUS_HANDLER_RESULT_NEED_MEMORY;
    }
    // The handler may remove itself from the connection while it runs.
    Py_INCREF(handler);
    DBusHandlerResult result = handler_result(PyObject_CallFunctionObjArgs(handler, conn, msg,
                                                                           nullptr));
    // The report needs handler as its context, so it comes before the reference is dropped.
    dbus_py_report_exception(handler);
    Py_DECREF(handler);
    Py_DECREF(msg);
    return result;
}

// ---- filters ----

static DBusHandlerResult filter_dispatch(DBusConnection *conn, DBusMessage *message,
                                         void *user_data)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    DBusHandlerResult result = DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    // Messages queued before the Connection went are still dispatched to
    // its filters; with the Connection gone there is nothing to call.
    PyObject *self = live_connection(conn);
    if (self) {
        // Held for the whole call, because the filter may drop the last other reference to the
        // Connection.
        Py_INCREF(self);
        // libdbus holds the callable without a reference: it is called
        // only while it is still in the filter list, found by identity.
        PyObject *filters = reinterpret_cast<Connection *>(self)->filters;
        PyObject *callable = nullptr;
        if (filters)
            for (Py_ssize_t i = 0; i < PyList_GET_SIZE(filters); i++)
                if (PyList_GET_ITEM(filters, i) == user_data) {
                    // The first match is enough: a callable added twice has two list entries, but
                    // both are the same object. The pointer is borrowed from the list, and
                    // call_handler takes its own reference.
                    callable = PyList_GET_ITEM(filters, i);
                    break;
                }
        if (callable)
            result = call_handler(callable, self, message);
        Py_DECREF(self);
    }
    PyGILState_Release(gil);
    return result;
}

static PyObject *Connection_add_message_filter(PyObject *self, PyObject *callable)
{
    auto *c = reinterpret_cast<Connection *>(self);
    DBusConnection *conn = conn_of(self);
    if (!c->filters) {
        PyErr_SetString(PyExc_RuntimeError, "Connection is being destroyed");
        return nullptr;
    }
    // The entry goes in before libdbus learns of the filter, because another thread may dispatch a
    // message as soon as the lock is released, and filter_dispatch skips a callable that is not
    // listed. The list also holds the reference that keeps the callable alive for libdbus.
    if (PyList_Append(c->filters, callable) < 0)
        return nullptr;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_add_filter(conn, filter_dispatch, callable, nullptr);
    Py_END_ALLOW_THREADS
    if (!ok) {
        // Take back the very item appended (the last with this identity).
        for (Py_ssize_t i = PyList_GET_SIZE(c->filters) - 1; i >= 0; i--)
            if (PyList_GET_ITEM(c->filters, i) == callable) {
                PyList_SetSlice(c->filters, i, i + 1, nullptr);
                break;
            }
        return PyErr_NoMemory();
    }
    Py_RETURN_NONE;
}

static PyObject *Connection_remove_message_filter(PyObject *self, PyObject *callable)
{
    auto *c = reinterpret_cast<Connection *>(self);
    DBusConnection *conn = conn_of(self);
    // As list.remove: the first item equal to callable.  libdbus must get
    // the very object the filter was added with, which may be another
    // object than callable.
    PyObject *removed = nullptr;
    for (Py_ssize_t i = 0; c->filters && i < PyList_GET_SIZE(c->filters); i++) {
        PyObject *item = PyList_GET_ITEM(c->filters, i);
        Py_INCREF(item);
        int equal = PyObject_RichCompareBool(item, callable, Py_EQ);
        if (equal < 0) {
            Py_DECREF(item);
            return nullptr;
        }
        // The comparison ran user code, which may have changed the list.
        if (equal && c->filters && i < PyList_GET_SIZE(c->filters) &&
            PyList_GET_ITEM(c->filters, i) == item) {
            if (PyList_SetSlice(c->filters, i, i + 1, nullptr) < 0) {
                Py_DECREF(item);
                return nullptr;
            }
            // The reference taken for the comparison passes to removed, so the object outlives its
            // list entry until libdbus has let go of the pointer.
            removed = item;
            break;
        }
        Py_DECREF(item);
    }
    if (!removed) {
        PyErr_SetString(PyExc_ValueError, "list.remove(x): x not in list");
        return nullptr;
    }
    // The list entry is already gone. A message dispatched on another thread during this call
    // therefore skips the filter, unless the same object is listed a second time.
    Py_BEGIN_ALLOW_THREADS
    dbus_connection_remove_filter(conn, filter_dispatch, removed);
    Py_END_ALLOW_THREADS
    Py_DECREF(removed);
    Py_RETURN_NONE;
}

// ---- object paths ----

// The path as a bytes object (new reference): bytes as they are, str in
// UTF-8, a bytes subclass copied up to its first NUL.
static PyObject *path_bytes(PyObject *path)
{
    // Exact bytes are shared without a copy. A subclass instance becomes plain bytes, so its own
    // hash or comparison methods play no part in the path table.
    if (PyBytes_CheckExact(path)) {
        Py_INCREF(path);
        return path;
    }
    if (PyUnicode_Check(path))
        return PyUnicode_AsUTF8String(path);
    if (PyBytes_Check(path))
        return PyBytes_FromString(PyBytes_AS_STRING(path));
    PyErr_SetString(PyExc_TypeError, "path must be a str, bytes, or unicode object");
    return nullptr;
}

static DBusHandlerResult object_path_message(DBusConnection *conn, DBusMessage *message,
                                             void *user_data)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    DBusHandlerResult result = DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    PyObject *self = find_connection(conn);
    if (self) {
        // user_data is the bytes object given at registration and doubles as the table key. An
        // entry of None, present while a registration or removal is under way, leaves the message
        // unhandled, and libdbus may then offer it to a fallback handler higher up.
        PyObject *table = reinterpret_cast<Connection *>(self)->object_paths;
        PyObject *pair = table ? PyDict_GetItemWithError(table, static_cast<PyObject *>(user_data))
                               : nullptr;
        if (pair && PyTuple_Check(pair) && PyTuple_GET_ITEM(pair, 1) != Py_None) {
            // The pair owns the handler. Holding it lets the handler unregister its own path while
            // it runs.
            Py_INCREF(pair);
            result = call_handler(PyTuple_GET_ITEM(pair, 1), self, message);
            Py_DECREF(pair);
        }
        Py_DECREF(self);
    }
    // Covers a missing Connection and a failed table lookup; call_handler has already reported its
    // own errors.
    dbus_py_report_exception(nullptr);
    PyGILState_Release(gil);
    return result;
}

static void object_path_unregister(DBusConnection *conn, void *user_data)
{
    if (!Py_IsInitialized())
        return;
    PyGILState_STATE gil = PyGILState_Ensure();
    // libdbus unregisters what is left when its last reference to the
    // connection goes, which may be in the deallocation of an object of
    // ours while an exception is propagating: that one is kept aside.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    auto *path = static_cast<PyObject *>(user_data);
    PyObject *self = find_connection(conn);
    if (self) {
        PyObject *table = reinterpret_cast<Connection *>(self)->object_paths;
        PyObject *pair = table ? PyDict_GetItemWithError(table, path) : nullptr;
        // A pair found here means that the path was dropped by something other than
        // _unregister_object_path, which puts None in the table first.
        if (pair && PyTuple_Check(pair) && PyTuple_GET_ITEM(pair, 0) != Py_None) {
            PyObject *callback = PyTuple_GET_ITEM(pair, 0);
            Py_INCREF(pair);
            PyObject *r = PyObject_CallOneArg(callback, self);
            Py_XDECREF(r);
            // An exception from on_unregister is reported, not raised, because libdbus has no way
            // to pass it on.
            dbus_py_report_exception(callback);
            Py_DECREF(pair);
        }
        Py_DECREF(self);
    }
    dbus_py_report_exception(nullptr);
    // Drops the reference that registration gave to libdbus. This happens even when no Connection
    // was found, or the path object would leak.
    Py_DECREF(path);
    PyErr_Restore(type, value, tb);
    PyGILState_Release(gil);
}

// The same table serves plain and fallback registrations. The trailing nulls fill libdbus's
// reserved entries.
static const DBusObjectPathVTable object_path_vtable = {
    object_path_unregister, object_path_message, nullptr, nullptr, nullptr, nullptr,
};

static PyObject *Connection__register_object_path(PyObject *self, PyObject *args,
                                                  PyObject *kwargs)
{
    auto *c = reinterpret_cast<Connection *>(self);
    DBusConnection *conn = conn_of(self);
    if (!c->has_mainloop) {
        PyErr_SetString(PyExc_RuntimeError, main_loop_text);
        return nullptr;
    }
    static const char *kwlist[] = {"path", "on_message", "on_unregister", "fallback", nullptr};
    PyObject *path_arg, *on_message, *on_unregister = Py_None;
    int fallback = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|Oi:_register_object_path",
                                     const_cast<char **>(kwlist), &path_arg, &on_message,
                                     &on_unregister, &fallback))
        return nullptr;
    if (!c->object_paths) {
        PyErr_SetString(PyExc_RuntimeError, "Connection is being destroyed");
        return nullptr;
    }
    PyObject *path = path_bytes(path_arg);
    if (!path)
        return nullptr;
    const char *text = PyBytes_AS_STRING(path);
    // libdbus would register the path only up to a NUL, under another key
    // than the table's.
    if (strlen(text) != static_cast<size_t>(PyBytes_GET_SIZE(path))) {
        Py_DECREF(path);
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return nullptr;
    }
    if (!dbus_py_validate_object_path(text)) {
        Py_DECREF(path);
        return nullptr;
    }
    // Slot 0 is on_unregister and slot 1 is on_message, the order in which the two libdbus
    // callbacks index the tuple. The tuple keeps both callables alive while the path is
    // registered.
    PyObject *pair = PyTuple_Pack(2, on_unregister, on_message);
    if (!pair) {
        Py_DECREF(path);
        return nullptr;
    }
    PyObject *existing = PyDict_GetItemWithError(c->object_paths, path);
    if (existing && existing != Py_None) {
        PyErr_Format(PyExc_KeyError,
                     "Can't register the object-path handler for '%s': there is already a "
                     "handler",
                     text);
        goto fail;
    }
    // The lookup returns null for a missing key and for an error alike, so the exception state
    // tells them apart. The None placeholder creates the key before libdbus is involved: if that
    // fails there is nothing to undo, and the pair later replaces the value of an existing key.
    if (PyErr_Occurred() || PyDict_SetItem(c->object_paths, path, Py_None) < 0)
        goto fail;
    {
        DBusError error;
        dbus_error_init(&error);
        dbus_bool_t ok;
        // libdbus holds the path object until it calls the unregister
        // function, which drops it.
        Py_INCREF(path);
        Py_BEGIN_ALLOW_THREADS
        ok = fallback ? dbus_connection_try_register_fallback(conn, text, &object_path_vtable,
                                                              path, &error)
                      : dbus_connection_try_register_object_path(conn, text, &object_path_vtable,
                                                                 path, &error);
        Py_END_ALLOW_THREADS
        if (!ok) {
            // After a failed registration libdbus does not call object_path_unregister, so the
            // reference meant for it is taken back here. path stays valid through this function's
            // own reference.
            Py_DECREF(path);
            if (PyDict_DelItem(c->object_paths, path) < 0)
                PyErr_Clear();
            if (dbus_error_is_set(&error))
                dbus_py_raise_dbus_error(&error);
            else
                PyErr_NoMemory();
            goto fail;
        }
    }
    // Once the pair is stored, messages reach the handler; until then the placeholder made
    // object_path_message pass them on. If the store fails, libdbus is told to drop the path
    // again. Its unregister call releases the reference to path, and the None entry keeps
    // on_unregister from being called.
    if (PyDict_SetItem(c->object_paths, path, pair) < 0) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        Py_BEGIN_ALLOW_THREADS
        dbus_connection_unregister_object_path(conn, text);
        Py_END_ALLOW_THREADS
        PyErr_Restore(type, value, tb);
        goto fail;
    }
    Py_DECREF(pair);
    Py_DECREF(path);
    Py_RETURN_NONE;
// Reached with an exception set. What is released here are the two references this function holds;
// the one meant for libdbus has been settled before the jump.
fail:
    Py_DECREF(pair);
    Py_DECREF(path);
    return nullptr;
}

static PyObject *Connection__unregister_object_path(PyObject *self, PyObject *args,
                                                    PyObject *kwargs)
{
    auto *c = reinterpret_cast<Connection *>(self);
    DBusConnection *conn = conn_of(self);
    static const char *kwlist[] = {"path", nullptr};
    PyObject *path_arg;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:_unregister_object_path",
                                     const_cast<char **>(kwlist), &path_arg))
        return nullptr;
    // The key is built in the same way as at registration, so the str '/a' finds an entry that was
    // made with b'/a'.
    PyObject *path = path_bytes(path_arg);
    if (!path)
        return nullptr;
    PyObject *pair = c->object_paths ? PyDict_GetItemWithError(c->object_paths, path) : nullptr;
    // None counts as absent, because the path is then in the middle of being registered or
    // removed. KeyError is set unless the lookup itself failed with another exception.
    if (!pair || pair == Py_None) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_KeyError,
                         "Can't unregister the object-path handler for '%s': there is no such "
                         "handler",
                         PyBytes_AS_STRING(path));
        Py_DECREF(path);
        return nullptr;
    }
    // With the entry None, the unregister function that libdbus calls
    // now calls no Python callback, and a second unregistration stops at
    // the table.
    Py_INCREF(pair);
    if (PyDict_SetItem(c->object_paths, path, Py_None) < 0) {
        Py_DECREF(pair);
        Py_DECREF(path);
        return nullptr;
    }
    dbus_bool_t ok;
    const char *text = PyBytes_AS_STRING(path);
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_unregister_object_path(conn, text);
    Py_END_ALLOW_THREADS
    if (!ok) {
        // libdbus still has the path, so the old pair is put back and the handler goes on
        // receiving messages. The caller sees MemoryError even if the restoring fails.
        if (c->object_paths && PyDict_SetItem(c->object_paths, path, pair) < 0)
            PyErr_Clear();
        Py_DECREF(pair);
        Py_DECREF(path);
        return PyErr_NoMemory();
    }
    // Removes the placeholder. A failure is dropped, because the path has already gone from
    // libdbus and the call has done its work.
    if (c->object_paths && PyDict_DelItem(c->object_paths, path) < 0)
        PyErr_Clear();
    Py_DECREF(pair);
    Py_DECREF(path);
    Py_RETURN_NONE;
}

static PyObject *Connection_list_exported_child_objects(PyObject *self, PyObject *args,
                                                        PyObject *kwargs)
{
    DBusConnection *conn = conn_of(self);
    static const char *kwlist[] = {"path", nullptr};
    const char *path;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s:list_exported_child_objects",
                                     const_cast<char **>(kwlist), &path))
        return nullptr;
    // Checked first because libdbus treats an invalid path as a programming error, not as an
    // ordinary failure it reports.
    if (!dbus_py_validate_object_path(path))
        return nullptr;
    char **children = nullptr;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_list_registered(conn, path, &children);
    Py_END_ALLOW_THREADS
    if (!ok)
        return PyErr_NoMemory();
    PyObject *list = PyList_New(0);
    // The array ends with a null pointer. Clearing list stops the loop at its next test and leaves
    // null to be returned with the exception set, after the array has been freed.
    for (char **child = children; list && child && *child; child++) {
        PyObject *name = PyUnicode_FromString(*child);
        if (!name || PyList_Append(list, name) < 0)
            Py_CLEAR(list);
        Py_XDECREF(name);
    }
    dbus_free_string_array(children);
    return list;
}

// ---- sending ----

// The DBusMessage of msg, referenced, for sending: an initialised message
// with no append running; it is recorded as sent, since libdbus locks it.
static DBusMessage *message_to_send(PyObject *msg)
{
    DBusMessage *message = DBusPyMessage_BorrowDBusMessage(msg);
    if (!message || !DBusPyMessage_CheckNotAppending(message))
        return nullptr;
    // A message refused by the checks above is not marked. The reference returned below is the
    // caller's to drop; it keeps the message alive while the interpreter lock is released, when
    // another thread could drop the Python object.
    if (!DBusPyMessage_MarkSent(message)) {
        PyErr_NoMemory();
        return nullptr;
    }
    return dbus_message_ref(message);
}

// libdbus refuses to queue a message carrying Unix descriptors on a
// connection that cannot pass them, as if memory had run out (or the
// connection were gone); say what it is, in the words of its blocking
// send.
static bool check_can_send(DBusConnection *conn, DBusMessage *message)
{
    if (!dbus_message_contains_unix_fds(message))
        return true;
    dbus_bool_t can;
    Py_BEGIN_ALLOW_THREADS
    can = dbus_connection_can_send_type(conn, DBUS_TYPE_UNIX_FD);
    Py_END_ALLOW_THREADS
    if (can)
        return true;
    DBusError error;
    dbus_error_init(&error);
    // The text is a literal, so libdbus can keep the pointer without copying it.
    dbus_set_error_const(&error, DBUS_ERROR_FAILED,
                         "Cannot send file descriptors on this connection.");
    dbus_py_raise_dbus_error(&error);
    return false;
}

static PyObject *Connection_send_message(PyObject *self, PyObject *args)
{
    DBusConnection *conn = conn_of(self);
    PyObject *msg;
    if (!PyArg_ParseTuple(args, "O:send_message", &msg))
        return nullptr;
    // The capability check comes before message_to_send, so a message refused for its descriptors
    // is not recorded as sent.
    DBusMessage *plain = DBusPyMessage_BorrowDBusMessage(msg);
    if (!plain || !check_can_send(conn, plain))
        return nullptr;
    DBusMessage *message = message_to_send(msg);
    if (!message)
        return nullptr;
    // Filled in by libdbus when it queues the message. The call does not wait for the message to
    // be written or answered.
    dbus_uint32_t serial = 0;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_send(conn, message, &serial);
    dbus_message_unref(message);
    Py_END_ALLOW_THREADS
    if (!ok)
        return PyErr_NoMemory();
    return PyLong_FromUnsignedLong(serial);
}

static PyObject *Connection_send_message_with_reply(PyObject *self, PyObject *args,
                                                    PyObject *kwargs)
{
    auto *c = reinterpret_cast<Connection *>(self);
    DBusConnection *conn = conn_of(self);
    static const char *kwlist[] = {"msg", "reply_handler", "timeout_s", "require_main_loop",
                                   nullptr};
    PyObject *msg, *handler;
    double timeout_s = -1.0;
    int require_main_loop = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|di:send_message_with_reply",
                                     const_cast<char **>(kwlist), &msg, &handler, &timeout_s,
                                     &require_main_loop))
        return nullptr;
    // Without the flag the call goes out even if no main loop is there to dispatch the reply.
    if (require_main_loop && !c->has_mainloop) {
        PyErr_SetString(PyExc_RuntimeError, main_loop_text);
        return nullptr;
    }
    int timeout_ms;
    DBusMessage *plain = DBusPyMessage_BorrowDBusMessage(msg);
    // The timeout too is checked before the message is marked, so a NaN or an overlong timeout
    // leaves it unmarked.
    if (!plain || !dbus_py_timeout_ms(timeout_s, &timeout_ms) || !check_can_send(conn, plain))
        return nullptr;
    DBusMessage *message = message_to_send(msg);
    if (!message)
        return nullptr;
    DBusPendingCall *pending = nullptr;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_send_with_reply(conn, message, &pending, timeout_ms);
    dbus_message_unref(message);
    Py_END_ALLOW_THREADS
    if (!ok)
        return PyErr_NoMemory();
    // libdbus reports success with a null pending call if the connection is closed or cannot pass
    // the descriptors in the message. check_can_send has ruled out the second case, so the error
    // can name a disconnection.
    if (!pending)
        return dbus_py_raise_exception("Connection is disconnected - unable to make method call");
    // There is no unref of pending here: the reference is handed on with this call.
    return DBusPyPendingCall_ConsumeDBusPendingCall(conn, pending, handler);
}

static PyObject *Connection_send_message_with_reply_and_block(PyObject *self, PyObject *args)
{
    DBusConnection *conn = conn_of(self);
    PyObject *msg;
    double timeout_s = -1.0;
    if (!PyArg_ParseTuple(args, "O|d:send_message_with_reply_and_block", &msg, &timeout_s))
        return nullptr;
    int timeout_ms;
    // check_can_send is not called here, because the blocking send reports descriptors it cannot
    // pass through its own error argument.
    if (!DBusPyMessage_BorrowDBusMessage(msg) || !dbus_py_timeout_ms(timeout_s, &timeout_ms))
        return nullptr;
    DBusMessage *message = message_to_send(msg);
    if (!message)
        return nullptr;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage *reply;
    // The lock stays released for the whole wait, so other Python threads run until a reply, an
    // error or the timeout comes.
    Py_BEGIN_ALLOW_THREADS
    reply = dbus_connection_send_with_reply_and_block(conn, message, timeout_ms, &error);
    dbus_message_unref(message);
    Py_END_ALLOW_THREADS
    if (!reply)
        return dbus_py_raise_dbus_error(&error);
    // libdbus turns an error reply into a null result with error set, so a message that gets this
    // far is a method return.
    return DBusPyMessage_ConsumeDBusMessage(reply);
}

// ---- state, flags and names ----

static PyObject *Connection__require_main_loop(PyObject *self, PyObject *)
{
    if (!reinterpret_cast<Connection *>(self)->has_mainloop) {
        PyErr_SetString(PyExc_RuntimeError, main_loop_text);
        return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *Connection_close(PyObject *self, PyObject *)
{
    // self->conn stays set after the close. Other methods still have a valid pointer and get
    // libdbus's answer for a closed connection.
    DBusConnection *conn = conn_of(self);
    Py_BEGIN_ALLOW_THREADS
    dbus_connection_close(conn);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

static PyObject *Connection_flush(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    Py_BEGIN_ALLOW_THREADS
    dbus_connection_flush(conn);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// The libdbus getter is a template argument, so one body serves several flags while each instance
// keeps the plain signature that a method table needs.
template <dbus_bool_t (*Get)(DBusConnection *)>
static PyObject *Connection_get_flag(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    dbus_bool_t value;
    Py_BEGIN_ALLOW_THREADS
    value = Get(conn);
    Py_END_ALLOW_THREADS
    return PyBool_FromLong(value);
}

template <void (*Set)(DBusConnection *, dbus_bool_t)>
static PyObject *Connection_set_flag(PyObject *self, PyObject *args)
{
    DBusConnection *conn = conn_of(self);
    int flag;
    // The comparison picks the method name that argument errors show; a third setter would need
    // its own case, or it would be reported as set_allow_anonymous. The argument is parsed as an
    // int, and any non-zero value turns the flag on.
    if (!PyArg_ParseTuple(args, Set == dbus_connection_set_exit_on_disconnect
                                    ? "i:set_exit_on_disconnect"
                                    : "i:set_allow_anonymous",
                          &flag))
        return nullptr;
    Py_BEGIN_ALLOW_THREADS
    Set(conn, flag ? TRUE : FALSE);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

static PyObject *Connection_get_unix_fd(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    // The descriptor still belongs to libdbus and is not duplicated, so closing it from Python
    // would take it away from the connection.
    int fd = -1;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_get_unix_fd(conn, &fd);
    Py_END_ALLOW_THREADS
    if (!ok)
        Py_RETURN_NONE;
    return PyLong_FromLong(fd);
}

static PyObject *Connection_get_peer_unix_user(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    // 0 is a real answer, the user ID of root, so an unknown user has to be told by ok and not by
    // the value.
    unsigned long uid = 0;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_get_unix_user(conn, &uid);
    Py_END_ALLOW_THREADS
    if (!ok)
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(uid);
}

static PyObject *Connection_get_peer_unix_process_id(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    unsigned long pid = 0;
    dbus_bool_t ok;
    Py_BEGIN_ALLOW_THREADS
    ok = dbus_connection_get_unix_process_id(conn, &pid);
    Py_END_ALLOW_THREADS
    if (!ok)
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLong(pid);
}

static PyObject *Connection_get_unique_name(PyObject *self, PyObject *)
{
    DBusConnection *conn = conn_of(self);
    const char *name;
    Py_BEGIN_ALLOW_THREADS
    name = dbus_bus_get_unique_name(conn);
    Py_END_ALLOW_THREADS
    if (!name)
        return dbus_py_raise_exception("This connection has no unique name yet");
    // The C string belongs to libdbus; Python gets a copy.
    return PyUnicode_FromString(name);
}

static PyObject *Connection_set_unique_name(PyObject *self, PyObject *args)
{
    DBusConnection *conn = conn_of(self);
    const char *name;
    if (!PyArg_ParseTuple(args, "s:set_unique_name", &name))
        return nullptr;
    // libdbus holds its lock on bus data over a registration's Hello call,
    // during which a main loop's functions may want the interpreter lock.
    const char *old;
    Py_BEGIN_ALLOW_THREADS
    old = dbus_bus_get_unique_name(conn);
    Py_END_ALLOW_THREADS
    if (old) {
        // libdbus expects the name to be set once per connection. One registered through
        // dbus_bus_register already has its name and ends here too.
        PyErr_Format(PyExc_ValueError, "This connection already has a unique name: '%s'", old);
        return nullptr;
    }
    Py_BEGIN_ALLOW_THREADS
    dbus_bus_set_unique_name(conn, name);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// ---- construction and destruction ----

static PyObject *Connection_tp_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"address", "mainloop", nullptr};
    PyObject *address, *mainloop = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Connection", const_cast<char **>(kwlist),
                                     &address, &mainloop))
        return nullptr;

    DBusConnection *conn;
    // Both branches below leave conn with one reference owned by this function. The flag records
    // who closes the connection if construction fails: the wrapper for one it brought, this
    // function for one it opened.
    bool from_wrapper = false;
    if (PyObject_TypeCheck(address, &DBusPyLibDBusConnection_Type)) {
        conn = reinterpret_cast<LibDBusConnection *>(address)->conn;
        if (!conn) {
            PyErr_SetString(PyExc_RuntimeError,
                            "Connection is in an invalid state: no DBusConnection");
            return nullptr;
        }
        dbus_connection_ref(conn);
        from_wrapper = true;
    } else if (PyBytes_Check(address) || PyUnicode_Check(address)) {
        // Both arms give a new reference, so the same release serves bytes and str.
        PyObject *bytes = PyBytes_Check(address) ? (Py_INCREF(address), address)
                                                 : PyUnicode_AsUTF8String(address);
        if (!bytes)
            return nullptr;
        const char *text = PyBytes_AS_STRING(bytes);
        // C code would stop reading at a NUL, and libdbus would connect to a shortened address
        // instead of the one given.
        if (strlen(text) != static_cast<size_t>(PyBytes_GET_SIZE(bytes))) {
            Py_DECREF(bytes);
            PyErr_SetString(PyExc_ValueError, PyBytes_Check(address) ? "embedded null byte"
                                                                     : "embedded null character");
            return nullptr;
        }
        DBusError error;
        dbus_error_init(&error);
        Py_BEGIN_ALLOW_THREADS
        conn = dbus_connection_open_private(text, &error);
        Py_END_ALLOW_THREADS
        Py_DECREF(bytes);
        if (!conn)
            return dbus_py_raise_dbus_error(&error);
    } else {
        PyErr_SetString(PyExc_TypeError, "connection or str expected");
        return nullptr;
    }

    // The slot has room for one weak reference, so a connection serves one live Connection at a
    // time. The existing owner will close it, which is why this path drops the extra reference
    // without closing. A dead reference left in the slot passes the test.
    if (live_connection(conn)) {
        PyErr_SetString(PyExc_AssertionError,
                        "Newly created D-Bus connection already has a Connection instance "
                        "associated with it");
        Py_BEGIN_ALLOW_THREADS
        dbus_connection_unref(conn);
        Py_END_ALLOW_THREADS
        return nullptr;
    }

    // None and a missing argument both mean the default main loop. If that is None as well, the
    // object is built without one.
    if (!mainloop || mainloop == Py_None)
        mainloop = dbus_py_default_main_loop;
    if (mainloop == Py_None)
        mainloop = nullptr;

    // tp_alloc fills the object with zeros, so conn starts as null and the failure path can
    // deallocate the object without its touching libdbus.
    auto *self = reinterpret_cast<Connection *>(cls->tp_alloc(cls, 0));
    PyObject *ref = nullptr;
    if (!self)
        goto fail_unrecorded;
    self->has_mainloop = mainloop != nullptr;
    self->filters = PyList_New(0);
    self->object_paths = PyDict_New();
    if (!self->filters || !self->object_paths)
        goto fail_unrecorded;
    ref = PyWeakref_NewRef(reinterpret_cast<PyObject *>(self), nullptr);
    if (!ref)
        goto fail_unrecorded;
    // A strong reference here would be held by libdbus, out of the garbage collector's sight, and
    // would keep the Connection alive for as long as its connection. On success libdbus owns ref
    // and drops it through dbus_py_free_weakref.
    if (!dbus_connection_set_data(conn, dbus_py_connection_data_slot, ref, dbus_py_free_weakref)) {
        Py_DECREF(ref);
        PyErr_NoMemory();
        goto fail_unrecorded;
    }
    // From here the object owns the connection, and closes it when it goes.
    self->conn = conn;
    // From now on a failure is handled by dropping self, whose deallocation closes the connection.
    // Going to fail_unrecorded would release the same reference twice.
    if (mainloop && !dbus_py_set_up_connection(reinterpret_cast<PyObject *>(self), mainloop)) {
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(self);

// conn was not yet given to self, so its reference is dropped here. A connection that came in a
// wrapper is not closed: with the slot empty, the wrapper still counts as responsible and closes
// it when it goes.
fail_unrecorded:
    Py_XDECREF(self);
    Py_BEGIN_ALLOW_THREADS
    if (!from_wrapper)
        dbus_connection_close(conn);
    dbus_connection_unref(conn);
    Py_END_ALLOW_THREADS
    return nullptr;
}

// Accepts and ignores any arguments, because the constructor has done all the work. A subclass can
// pass arguments to super().__init__ without an error, and a repeated call changes nothing.
static int Connection_tp_init(PyObject *, PyObject *, PyObject *)
{
    return 0;
}

static PyObject *Connection__new_for_bus(PyObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"address_or_type", "mainloop", nullptr};
    PyObject *address_or_type = nullptr, *mainloop = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:_new_for_bus",
                                     const_cast<char **>(kwlist), &address_or_type, &mainloop))
        return nullptr;
    auto *type = reinterpret_cast<PyTypeObject *>(cls);

    // A str address is opened first and registered in a second step, while libdbus does both at
    // once for the bus types below. bytes end in TypeError here, unlike in the constructor.
    if (address_or_type && PyUnicode_Check(address_or_type)) {
        PyObject *new_args = PyTuple_Pack(2, address_or_type, mainloop);
        if (!new_args)
            return nullptr;
        // The constructor function is called directly, here and for the bus types, so a __new__ or
        // __init__ defined by a subclass does not run.
        PyObject *self = Connection_tp_new(type, new_args, nullptr);
        Py_DECREF(new_args);
        if (!self)
            return nullptr;
        DBusConnection *conn = reinterpret_cast<Connection *>(self)->conn;
        DBusError error;
        dbus_error_init(&error);
        dbus_bool_t ok;
        // Registration sends the Hello call and blocks for its answer. self keeps conn alive
        // meanwhile.
        Py_BEGIN_ALLOW_THREADS
        ok = dbus_bus_register(conn, &error);
        Py_END_ALLOW_THREADS
        if (!ok) {
            // Dropping self closes the connection, so nothing stays open after a failed
            // registration.
            Py_DECREF(self);
            return dbus_py_raise_dbus_error(&error);
        }
        return self;
    }

    long bus_type = DBUS_BUS_SESSION;
    if (address_or_type) {
        if (!PyLong_Check(address_or_type)) {
            PyErr_SetString(PyExc_TypeError,
                            "A string address or an integer bus type is required");
            return nullptr;
        }
        bus_type = PyLong_AsLong(address_or_type);
        if (bus_type == -1 && PyErr_Occurred())
            return nullptr;
        // Checked before the cast to the enum, since libdbus expects one of these constants; 3,
        // for example, raises ValueError.
        if (bus_type != DBUS_BUS_SESSION && bus_type != DBUS_BUS_SYSTEM &&
            bus_type != DBUS_BUS_STARTER) {
            PyErr_Format(PyExc_ValueError, "Unknown bus type %ld", bus_type);
            return nullptr;
        }
    }
    DBusError error;
    dbus_error_init(&error);
    DBusConnection *conn;
    Py_BEGIN_ALLOW_THREADS
    conn = dbus_bus_get_private(static_cast<DBusBusType>(bus_type), &error);
    Py_END_ALLOW_THREADS
    if (!conn)
        return dbus_py_raise_dbus_error(&error);
    // The wrapper closes the connection if no Connection takes it over.
    PyObject *wrapper = DBusPyLibDBusConnection_New(conn);
    // The wrapper has its own reference by now, so the one from dbus_bus_get_private is dropped in
    // either case. If the wrapper could not be made, the connection is closed first.
    Py_BEGIN_ALLOW_THREADS
    if (!wrapper)
        dbus_connection_close(conn);
    dbus_connection_unref(conn);
    Py_END_ALLOW_THREADS
    if (!wrapper)
        return nullptr;
    PyObject *new_args = PyTuple_Pack(2, wrapper, mainloop);
    // new_args keeps the wrapper alive until the constructor has run. When the tuple goes, the
    // wrapper looks at the data slot and closes the connection if it is empty.
    Py_DECREF(wrapper);
    if (!new_args)
        return nullptr;
    PyObject *empty = PyDict_New();
    PyObject *self = empty ? Connection_tp_new(type, new_args, empty) : nullptr;
    Py_XDECREF(empty);
    Py_DECREF(new_args);
    return self;
}

static int Connection_tp_traverse(PyObject *obj, visitproc visit, void *arg)
{
    auto *self = reinterpret_cast<Connection *>(obj);
    // Handlers are often bound methods or closures that refer back to the connection; visiting
    // both containers lets the collector find such cycles.
    Py_VISIT(self->filters);
    Py_VISIT(self->object_paths);
    return 0;
}

static int Connection_tp_clear(PyObject *obj)
{
    auto *self = reinterpret_cast<Connection *>(obj);
    // Py_CLEAR sets the field to null before it drops the reference, so code run by the drop does
    // not see a list that is being freed.
    Py_CLEAR(self->filters);
    Py_CLEAR(self->object_paths);
    return 0;
}

static void Connection_tp_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<Connection *>(obj);
    // Untracking comes first, so that a collection started during the teardown does not traverse a
    // half-destroyed object.
    PyObject_GC_UnTrack(obj);
    PyObject *type, *value, *tb;
    // The steps below can run Python code and libdbus callbacks, so an exception that is already
    // propagating is set aside and put back at the end.
    PyErr_Fetch(&type, &value, &tb);
    // The data-slot weak reference goes dead first, so that callbacks
    // libdbus makes while the connection is torn down find no Connection.
    if (self->weaklist)
        PyObject_ClearWeakRefs(obj);
    Py_CLEAR(self->filters);
    Py_CLEAR(self->object_paths);
    if (DBusConnection *conn = self->conn) {
        self->conn = nullptr;
        // No reply can reach a closed connection, whose calls would keep
        // it (and their handlers) alive for ever.
        DBusPyPendingCall_CancelAll(conn);
        // libdbus may outlive the object with this connection (a pending
        // call holds it), and a bus connection exits the process when its
        // closing is dispatched: closing it here must not do that.
        Py_BEGIN_ALLOW_THREADS
        dbus_connection_set_exit_on_disconnect(conn, FALSE);
        dbus_connection_close(conn);
        dbus_connection_unref(conn);
        Py_END_ALLOW_THREADS
    }
    PyErr_Restore(type, value, tb);
    Py_TYPE(obj)->tp_free(obj);
}

DBusConnection *DBusPyConnection_BorrowDBusConnection(PyObject *obj)
{
    if (!PyObject_TypeCheck(obj, &DBusPyConnection_Type)) {
        PyErr_SetString(PyExc_TypeError, "A dbus.Connection is required");
        return nullptr;
    }
    // The pointer is borrowed and backed by obj's reference; code that keeps it longer than obj
    // lives needs a libdbus reference of its own.
    DBusConnection *conn = reinterpret_cast<Connection *>(obj)->conn;
    if (!conn)
        PyErr_SetString(PyExc_RuntimeError,
                        "Connection is in an invalid state: no DBusConnection");
    return conn;
}

// ---- type objects ----

PyTypeObject DBusPyLibDBusConnection_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._LibDBusConnection", sizeof(LibDBusConnection), 0);
    t.tp_doc = "A reference to a libdbus DBusConnection, made only by the module (for a bus\n"
               "connection or one a server accepted); pass it as the address of the\n"
               "Connection constructor.";
    t.tp_dealloc = LibDBusConnection_dealloc;
    return t;
}();

// The part of each docstring before the -- line is the signature that Python shows through
// inspect, so that line and the blank line after it have to stay in this form. Functions that take
// keywords have three parameters and go through AsCFunction to fit the table.
static PyMethodDef Connection_methods[] = {
    {"_require_main_loop", Connection__require_main_loop, METH_NOARGS,
     "_require_main_loop($self)\n--\n\n"
     "_require_main_loop()\n\n"
     "Raise RuntimeError if this connection is not attached to a main loop."},
    {"close", Connection_close, METH_NOARGS,
     "close($self)\n--\n\n"
     "close()\n\nClose the connection."},
    {"flush", Connection_flush, METH_NOARGS,
     "flush($self)\n--\n\n"
     "flush()\n\nBlock until the outgoing message queue is empty."},
    {"get_is_connected", Connection_get_flag<dbus_connection_get_is_connected>, METH_NOARGS,
     "get_is_connected($self)\n--\n\n"
     "get_is_connected() -> bool\n\nReturn true if this connection is connected."},
    {"get_is_authenticated", Connection_get_flag<dbus_connection_get_is_authenticated>,
     METH_NOARGS,
     "get_is_authenticated($self)\n--\n\n"
     "get_is_authenticated() -> bool\n\nReturn true if this connection was authenticated."},
    {"set_exit_on_disconnect", Connection_set_flag<dbus_connection_set_exit_on_disconnect>,
     METH_VARARGS,
     "set_exit_on_disconnect($self, exit_on_disconnect, /)\n--\n\n"
     "set_exit_on_disconnect(bool)\n\n"
     "Set whether the process exits (with _exit) when this connection is closed."},
    {"get_unix_fd", Connection_get_unix_fd, METH_NOARGS,
     "get_unix_fd($self)\n--\n\n"
     "get_unix_fd() -> int or None\n\n"
     "The connection's socket descriptor, or None if it has none."},
    {"get_peer_unix_user", Connection_get_peer_unix_user, METH_NOARGS,
     "get_peer_unix_user($self)\n--\n\n"
     "get_peer_unix_user() -> long or None\n\n"
     "The user ID of the process at the other end, or None if it is not known."},
    {"get_peer_unix_process_id", Connection_get_peer_unix_process_id, METH_NOARGS,
     "get_peer_unix_process_id($self)\n--\n\n"
     "get_peer_unix_process_id() -> long or None\n\n"
     "The process ID at the other end, or None if it is not known."},
    {"add_message_filter", Connection_add_message_filter, METH_O,
     "add_message_filter($self, filter, /)\n--\n\n"
     "add_message_filter(callable)\n\n"
     "Add callable(connection, message) as a filter for incoming messages.\n"
     "It returns None (handled), NotImplemented (pass it on) or a\n"
     "HANDLER_RESULT_... constant."},
    {"_register_object_path", AsCFunction(Connection__register_object_path),
     METH_VARARGS | METH_KEYWORDS,
     "_register_object_path($self, path, on_message, on_unregister=None, fallback=False)\n--\n\n"
     "_register_object_path(path, on_message, on_unregister=None, fallback=False)\n\n"
     "Call on_message(connection, message) for messages to path (and below it,\n"
     "with fallback); on_unregister(connection) when it is unregistered."},
    {"remove_message_filter", Connection_remove_message_filter, METH_O,
     "remove_message_filter($self, filter, /)\n--\n\n"
     "remove_message_filter(callable)\n\nRemove a filter added with add_message_filter."},
    {"send_message", Connection_send_message, METH_VARARGS,
     "send_message($self, msg, /)\n--\n\n"
     "send_message(msg) -> long\n\nQueue msg for sending; return its serial number."},
    {"send_message_with_reply", AsCFunction(Connection_send_message_with_reply),
     METH_VARARGS | METH_KEYWORDS,
     "send_message_with_reply($self, msg, reply_handler, timeout_s=-1, require_main_loop=False)\n"
     "--\n\n"
     "send_message_with_reply(msg, reply_handler, timeout_s=-1, require_main_loop=False)"
     " -> PendingCall\n\n"
     "Send msg and call reply_handler(reply) once with the reply (a method return\n"
     "or an error). A negative timeout means the library's default."},
    {"send_message_with_reply_and_block", Connection_send_message_with_reply_and_block,
     METH_VARARGS,
     "send_message_with_reply_and_block($self, msg, timeout_s=-1, /)\n--\n\n"
     "send_message_with_reply_and_block(msg, timeout_s=-1) -> Message\n\n"
     "Send msg and wait for its reply; an error reply raises DBusException."},
    {"_unregister_object_path", AsCFunction(Connection__unregister_object_path),
     METH_VARARGS | METH_KEYWORDS,
     "_unregister_object_path($self, path)\n--\n\n"
     "_unregister_object_path(path)\n\nRemove the handler registered for path."},
    {"list_exported_child_objects", AsCFunction(Connection_list_exported_child_objects),
     METH_VARARGS | METH_KEYWORDS,
     "list_exported_child_objects($self, path)\n--\n\n"
     "list_exported_child_objects(path) -> list of str\n\n"
     "The names of the registered children of path."},
    {"_new_for_bus", AsCFunction(Connection__new_for_bus),
     METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "_new_for_bus($type, address_or_type=0, mainloop=None)\n--\n\n"
     "_new_for_bus(address_or_type=BUS_SESSION, mainloop=None) -> Connection\n\n"
     "Connect to a message bus, given by address or as BUS_SESSION, BUS_SYSTEM\n"
     "or BUS_STARTER, and register with it."},
    {"get_unique_name", Connection_get_unique_name, METH_NOARGS,
     "get_unique_name($self)\n--\n\n"
     "get_unique_name() -> str\n\nThe connection's unique name on its bus."},
    {"set_unique_name", Connection_set_unique_name, METH_VARARGS,
     "set_unique_name($self, name, /)\n--\n\n"
     "set_unique_name(str)\n\n"
     "Record the unique name of a connection that was registered by other means."},
    {"set_allow_anonymous", Connection_set_flag<dbus_connection_set_allow_anonymous>,
     METH_VARARGS,
     "set_allow_anonymous($self, allow, /)\n--\n\n"
     "set_allow_anonymous(bool)\n\n"
     "Allow peers that authenticated anonymously on a server's connection."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DBusPyConnection_Type = [] {
    // The GC flag belongs together with the traverse and clear slots and the untracking in the
    // deallocator. BASETYPE permits subclasses, which is why the constructor allocates through the
    // tp_alloc of cls.
    PyTypeObject t = DBusPyType("_ductwork.Connection", sizeof(Connection),
                                Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "Connection(address, mainloop=None)\n--\n\n" "Connection(address, mainloop=None)\n\n"
               "A private D-Bus connection, to an address or (from a server or\n"
               "_new_for_bus) a _LibDBusConnection.";
    t.tp_dealloc = Connection_tp_dealloc;
    t.tp_traverse = Connection_tp_traverse;
    t.tp_clear = Connection_tp_clear;
    // Makes instances weakly referenceable. Without it PyWeakref_NewRef would fail in the
    // constructor, and no Connection could be made.
    t.tp_weaklistoffset = offsetof(Connection, weaklist);
    t.tp_methods = Connection_methods;
    t.tp_init = Connection_tp_init;
    t.tp_new = Connection_tp_new;
    return t;
}();

bool dbus_py_init_conn_types()
{
    // Reserves the slot number under which each DBusConnection keeps its weak reference. It has to
    // exist before the first wrapper or Connection, because both read the slot.
    if (!dbus_connection_allocate_data_slot(&dbus_py_connection_data_slot)) {
        PyErr_NoMemory();
        return false;
    }
    return PyType_Ready(&DBusPyLibDBusConnection_Type) >= 0 &&
           PyType_Ready(&DBusPyConnection_Type) >= 0;
}

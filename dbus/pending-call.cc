// PendingCall: a method call sent with send_message_with_reply, whose
// reply goes to a Python callable.
//
// The handler lives in the pending call's notify data, a one-item list,
// not in the Python object: the reply may come after the PendingCall is
// gone.  The item becomes None once the handler has been called, so that
// it runs at most once whichever of libdbus and the module gets there.
//
// A pending call and its connection hold each other in libdbus until the
// call completes, which a closed connection may never do; the calls still
// pending are therefore recorded per connection, and cancelled when its
// Connection goes (cancelling takes the call out of the connection).
#include "ductwork.h"

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct PendingCall {
    PyObject_HEAD
    DBusPendingCall *pc;
};

struct NotifyData {
    PyObject *list;  // [handler], or [None] once it was called
    DBusConnection *conn;
    DBusPendingCall *pc;
};

// Read and changed with the interpreter lock held.  An entry goes when
// libdbus frees the pending call's notify data, at the latest when the
// pending call itself is freed, which its connection outlives.
static std::unordered_map<DBusConnection *, std::unordered_set<DBusPendingCall *>> outstanding;

static void free_notify_data(void *data)
{
    auto *nd = static_cast<NotifyData *>(data);
    if (Py_IsInitialized()) {
        PyGILState_STATE gil = PyGILState_Ensure();
        auto it = outstanding.find(nd->conn);
        if (it != outstanding.end()) {
            it->second.erase(nd->pc);
            if (it->second.empty())
                outstanding.erase(it);
        }
        Py_DECREF(nd->list);
        PyGILState_Release(gil);
    }
    delete nd;
}

void DBusPyPendingCall_CancelAll(DBusConnection *conn)
{
    auto it = outstanding.find(conn);
    if (it == outstanding.end())
        return;
    std::vector<DBusPendingCall *> calls;
    for (DBusPendingCall *pc : it->second)
        calls.push_back(dbus_pending_call_ref(pc));
    // Cancelling takes the call out of the connection, which breaks the
    // cycle.  The notify data stays with the call until libdbus frees it:
    // another thread blocked on the call may be completing it right now,
    // about to hand that data to the notify function.
    Py_BEGIN_ALLOW_THREADS
    for (DBusPendingCall *pc : calls) {
        if (!dbus_pending_call_get_completed(pc))
            dbus_pending_call_cancel(pc);
        dbus_pending_call_unref(pc);
    }
    Py_END_ALLOW_THREADS
}

static void notify(DBusPendingCall *pc, void *data)
{
    PyGILState_STATE gil = PyGILState_Ensure();
    auto *list = static_cast<NotifyData *>(data)->list;
    PyObject *handler = PyList_GET_ITEM(list, 0);
    if (handler != Py_None) {
        // The list's reference goes now; ours keeps the handler alive
        // while it runs.
        Py_INCREF(handler);
        Py_INCREF(Py_None);
        PyList_SET_ITEM(list, 0, Py_None);
        Py_DECREF(handler);
        // Stealing takes the connection's lock, which another thread may
        // hold while it waits for the interpreter lock (in a main loop's
        // timeout or watch function).
        DBusMessage *reply;
        Py_BEGIN_ALLOW_THREADS
        reply = dbus_pending_call_steal_reply(pc);
        Py_END_ALLOW_THREADS
        if (!reply) {
            PyErr_WarnEx(PyExc_UserWarning,
                         "D-Bus notify function was called for an incomplete pending call "
                         "(shouldn't happen)",
                         1);
        } else {
            PyObject *msg = DBusPyMessage_ConsumeDBusMessage(reply);
            if (msg) {
                PyObject *r = PyObject_CallOneArg(handler, msg);
                Py_XDECREF(r);
                Py_DECREF(msg);
            }
        }
        dbus_py_report_exception(handler);
        Py_DECREF(handler);
    }
    PyGILState_Release(gil);
}

PyObject *DBusPyPendingCall_ConsumeDBusPendingCall(DBusConnection *conn, DBusPendingCall *pc,
                                                  PyObject *handler)
{
    PyObject *list = PyList_New(1);
    NotifyData *nd = nullptr;
    if (list) {
        Py_INCREF(handler);
        PyList_SET_ITEM(list, 0, handler);
        nd = new (std::nothrow) NotifyData{list, conn, pc};
        try {
            if (nd)
                outstanding[conn].insert(pc);
        } catch (const std::bad_alloc &) {
            delete nd;
            nd = nullptr;
        }
    }
    dbus_bool_t ok = FALSE;
    if (nd) {
        Py_BEGIN_ALLOW_THREADS
        ok = dbus_pending_call_set_notify(pc, notify, nd, free_notify_data);
        Py_END_ALLOW_THREADS
    }
    if (!ok) {
        if (nd) {
            outstanding[conn].erase(pc);
            if (outstanding[conn].empty())
                outstanding.erase(conn);
            delete nd;
        }
        Py_XDECREF(list);
        Py_BEGIN_ALLOW_THREADS
        dbus_pending_call_cancel(pc);
        dbus_pending_call_unref(pc);
        Py_END_ALLOW_THREADS
        return PyErr_NoMemory();
    }
    // A reply that came before the notify function was attached has not
    // been delivered: deliver it now.
    dbus_bool_t completed;
    Py_BEGIN_ALLOW_THREADS
    completed = dbus_pending_call_get_completed(pc);
    Py_END_ALLOW_THREADS
    if (completed)
        notify(pc, nd);

    auto *self = PyObject_New(PendingCall, &DBusPyPendingCall_Type);
    if (!self) {
        Py_BEGIN_ALLOW_THREADS
        dbus_pending_call_unref(pc);
        Py_END_ALLOW_THREADS
        return nullptr;
    }
    self->pc = pc;
    return reinterpret_cast<PyObject *>(self);
}

static PyObject *PendingCall_cancel(PyObject *obj, PyObject *)
{
    DBusPendingCall *pc = reinterpret_cast<PendingCall *>(obj)->pc;
    // libdbus still completes a cancelled call that is blocked on, and
    // would call the handler then: the handler goes with the cancel.
    Py_BEGIN_ALLOW_THREADS
    dbus_pending_call_cancel(pc);
    dbus_pending_call_set_notify(pc, nullptr, nullptr, nullptr);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

static PyObject *PendingCall_get_completed(PyObject *obj, PyObject *)
{
    DBusPendingCall *pc = reinterpret_cast<PendingCall *>(obj)->pc;
    dbus_bool_t completed;
    Py_BEGIN_ALLOW_THREADS
    completed = dbus_pending_call_get_completed(pc);
    Py_END_ALLOW_THREADS
    return PyBool_FromLong(completed);
}

static PyObject *PendingCall_block(PyObject *obj, PyObject *)
{
    DBusPendingCall *pc = reinterpret_cast<PendingCall *>(obj)->pc;
    Py_BEGIN_ALLOW_THREADS
    dbus_pending_call_block(pc);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

static void PendingCall_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<PendingCall *>(obj);
    if (DBusPendingCall *pc = self->pc) {
        self->pc = nullptr;
        Py_BEGIN_ALLOW_THREADS
        dbus_pending_call_unref(pc);
        Py_END_ALLOW_THREADS
    }
    PyObject_Free(obj);
}

static PyMethodDef PendingCall_methods[] = {
    {"block", PendingCall_block, METH_NOARGS,
     "block($self)\n--\n\n"
     "block()\n\n"
     "Wait until the reply has arrived (or the call timed out) and its handler\n"
     "has run."},
    {"cancel", PendingCall_cancel, METH_NOARGS,
     "cancel($self)\n--\n\n"
     "cancel()\n\nForget the call: its reply handler will not be called."},
    {"get_completed", PendingCall_get_completed, METH_NOARGS,
     "get_completed($self)\n--\n\n"
     "get_completed() -> bool\n\nReturn true if the reply has arrived."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject DBusPyPendingCall_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.PendingCall", sizeof(PendingCall), 0);
    t.tp_doc = "A method call whose reply has not yet been delivered; made by\n"
               "Connection.send_message_with_reply.";
    t.tp_dealloc = PendingCall_dealloc;
    t.tp_methods = PendingCall_methods;
    return t;
}();

bool dbus_py_init_pending_call()
{
    return PyType_Ready(&DBusPyPendingCall_Type) >= 0;
}

// _ductwork_testloop: a small poll() main loop for the tests, integrated
// the way any native main loop integrates with _ductwork: it gets its
// dbus.mainloop.NativeMainLoop from the main-loop factory of the
// "_ductwork._C_API" capsule, and its set-up functions install libdbus
// watch, timeout and dispatch-status functions on each connection and
// server made with that main loop.  Nothing else in _ductwork knows about
// it.  Built only for the tests; not installed.
//
// Python API:
//
//   loop = _ductwork_testloop.NativeTestLoop()
//   loop.mainloop            the NativeMainLoop to pass as mainloop=... to
//                            Connection, Connection._new_for_bus or _Server
//                            (or to set_default_main_loop)
//   loop.iterate(timeout=0.0) -> int
//                            wait up to timeout seconds (negative: for
//                            ever) for a watched descriptor to be ready or
//                            a timeout to fall due, handle what is ready,
//                            then dispatch every attached connection until
//                            its queue is empty; returns the number of
//                            watches handled, timeouts run and messages
//                            dispatched
//   loop.run_until(predicate, timeout=5.0) -> bool
//                            iterate until predicate() is true (True) or
//                            timeout seconds have passed (False)
//   loop.stats() -> dict     counts: "watches" and "timeouts" installed now,
//                            "connections" attached now, and since creation
//                            "watches_handled", "timeouts_fired",
//                            "dispatched"
//
// The interpreter lock is released while the loop polls and while libdbus
// handles watches, runs timeouts and dispatches, as an integration must:
// the module's callbacks take the lock themselves.  One thread at a time
// iterates a loop; libdbus may add and remove watches from any thread.
#include "../../loops/capsule.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Timeout {
    DBusTimeout *timeout;
    double deadline;
};

struct Loop {
    std::atomic<int> refs{1};
    std::mutex mutex;
    std::vector<DBusWatch *> watches;
    std::vector<Timeout> timeouts;
    std::vector<DBusConnection *> connections;  // attached; not referenced
    long watches_handled = 0, timeouts_fired = 0, dispatched = 0;
};

Loop *loop_ref(Loop *loop)
{
    loop->refs++;
    return loop;
}

void loop_unref(void *data)
{
    auto *loop = static_cast<Loop *>(data);
    if (--loop->refs == 0)
        delete loop;
}

// ---- what libdbus calls ----

dbus_bool_t add_watch(DBusWatch *watch, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->watches.push_back(watch);
    return TRUE;
}

void remove_watch(DBusWatch *watch, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->watches.erase(std::remove(loop->watches.begin(), loop->watches.end(), watch),
                        loop->watches.end());
}

// Enabled or not is read at each poll.
void toggle_watch(DBusWatch *, void *) {}

double deadline_of(DBusTimeout *timeout)
{
    return now_s() + dbus_timeout_get_interval(timeout) / 1000.0;
}

dbus_bool_t add_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->timeouts.push_back({timeout, deadline_of(timeout)});
    return TRUE;
}

void remove_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->timeouts.erase(std::remove_if(loop->timeouts.begin(), loop->timeouts.end(),
                                        [&](const Timeout &t) { return t.timeout == timeout; }),
                         loop->timeouts.end());
}

// A timeout toggled on starts its interval again.
void toggle_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (auto &t : loop->timeouts)
        if (t.timeout == timeout)
            t.deadline = deadline_of(timeout);
}

// Dispatching happens at the end of every iteration, so a change of the
// dispatch status needs no action.
void dispatch_status(DBusConnection *, DBusDispatchStatus, void *) {}

struct Attached {
    Loop *loop;
    DBusConnection *conn;
};

// libdbus frees the dispatch-status data when the connection goes: that
// is when it leaves the loop.
void detach(void *data)
{
    auto *attached = static_cast<Attached *>(data);
    Loop *loop = attached->loop;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        auto &conns = loop->connections;
        conns.erase(std::remove(conns.begin(), conns.end(), attached->conn), conns.end());
    }
    delete attached;
    loop_unref(loop);
}

dbus_bool_t set_up_connection(DBusConnection *conn, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    bool ok = dbus_connection_set_watch_functions(conn, add_watch, remove_watch, toggle_watch,
                                                  loop_ref(loop), loop_unref);
    if (!ok)
        loop_unref(loop);
    if (ok) {
        ok = dbus_connection_set_timeout_functions(conn, add_timeout, remove_timeout,
                                                   toggle_timeout, loop_ref(loop), loop_unref);
        if (!ok)
            loop_unref(loop);
    }
    if (ok) {
        {
            std::lock_guard<std::mutex> lock(loop->mutex);
            loop->connections.push_back(conn);
        }
        dbus_connection_set_dispatch_status_function(conn, dispatch_status,
                                                     new Attached{loop_ref(loop), conn}, detach);
    }
    if (!ok)
        PyErr_NoMemory();
    return ok;
}

dbus_bool_t set_up_server(DBusServer *server, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    bool ok = dbus_server_set_watch_functions(server, add_watch, remove_watch, toggle_watch,
                                              loop_ref(loop), loop_unref);
    if (!ok)
        loop_unref(loop);
    if (ok) {
        ok = dbus_server_set_timeout_functions(server, add_timeout, remove_timeout,
                                               toggle_timeout, loop_ref(loop), loop_unref);
        if (!ok)
            loop_unref(loop);
    }
    if (!ok)
        PyErr_NoMemory();
    return ok;
}

// ---- one iteration ----

bool has_watch(Loop *loop, DBusWatch *watch)
{
    std::lock_guard<std::mutex> lock(loop->mutex);
    return std::find(loop->watches.begin(), loop->watches.end(), watch) != loop->watches.end();
}

// The attached connections, each referenced so that none goes while the
// loop works on it.
std::vector<DBusConnection *> attached_connections(Loop *loop)
{
    std::lock_guard<std::mutex> lock(loop->mutex);
    std::vector<DBusConnection *> conns;
    for (DBusConnection *c : loop->connections)
        conns.push_back(dbus_connection_ref(c));
    return conns;
}

// Dropping the last reference finalises a connection, which detaches it:
// no loop lock may be held here.
void release(std::vector<DBusConnection *> &conns)
{
    for (DBusConnection *c : conns)
        dbus_connection_unref(c);
    conns.clear();
}

// Runs without the interpreter lock.
long iterate(Loop *loop, double timeout_s)
{
    std::vector<pollfd> fds;
    std::vector<DBusWatch *> polled;
    std::vector<DBusConnection *> conns;
    double next_deadline = -1;
    bool data_waiting = false;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        for (DBusWatch *w : loop->watches) {
            if (!dbus_watch_get_enabled(w))
                continue;
            unsigned flags = dbus_watch_get_flags(w);
            short events = 0;
            if (flags & DBUS_WATCH_READABLE)
                events |= POLLIN;
            if (flags & DBUS_WATCH_WRITABLE)
                events |= POLLOUT;
            fds.push_back({dbus_watch_get_unix_fd(w), events, 0});
            polled.push_back(w);
        }
        for (auto &t : loop->timeouts)
            if (dbus_timeout_get_enabled(t.timeout) &&
                (next_deadline < 0 || t.deadline < next_deadline))
                next_deadline = t.deadline;
    }
    // libdbus takes a connection's own lock to answer, and holds it while
    // it calls our watch functions: never ask with the loop's lock held.
    conns = attached_connections(loop);
    for (DBusConnection *c : conns)
        if (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS)
            data_waiting = true;
    release(conns);

    double wait = data_waiting ? 0 : timeout_s;
    if (next_deadline >= 0) {
        double until = std::max(0.0, next_deadline - now_s());
        if (wait < 0 || until < wait)
            wait = until;
    }
    int ms = wait < 0 ? -1 : static_cast<int>(wait * 1000.0 + 0.999);
    int ready = poll(fds.data(), fds.size(), ms);
    long events = 0;

    for (size_t i = 0; ready > 0 && i < fds.size(); i++) {
        short re = fds[i].revents;
        if (!re || !has_watch(loop, polled[i]))
            continue;
        unsigned flags = 0;
        if (re & POLLIN)
            flags |= DBUS_WATCH_READABLE;
        if (re & POLLOUT)
            flags |= DBUS_WATCH_WRITABLE;
        if (re & POLLERR)
            flags |= DBUS_WATCH_ERROR;
        if (re & POLLHUP)
            flags |= DBUS_WATCH_HANGUP;
        dbus_watch_handle(polled[i], flags);
        events++;
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->watches_handled++;
    }

    // Timeouts due now, each run once; running one may remove others.
    std::vector<DBusTimeout *> due;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        double now = now_s();
        for (auto &t : loop->timeouts)
            if (dbus_timeout_get_enabled(t.timeout) && t.deadline <= now) {
                due.push_back(t.timeout);
                t.deadline = deadline_of(t.timeout);
            }
    }
    for (DBusTimeout *t : due) {
        bool still;
        {
            std::lock_guard<std::mutex> lock(loop->mutex);
            still = std::any_of(loop->timeouts.begin(), loop->timeouts.end(),
                                [&](const Timeout &x) { return x.timeout == t; });
            if (still)
                loop->timeouts_fired++;
        }
        if (still) {
            dbus_timeout_handle(t);
            events++;
        }
    }

    conns = attached_connections(loop);
    for (DBusConnection *c : conns) {
        while (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS) {
            DBusDispatchStatus status = dbus_connection_dispatch(c);
            events++;
            {
                std::lock_guard<std::mutex> lock(loop->mutex);
                loop->dispatched++;
            }
            // A handler asked for memory: the message stays queued for
            // the next iteration.
            if (status == DBUS_DISPATCH_NEED_MEMORY)
                break;
        }
    }
    release(conns);
    return events;
}

// ---- the Python type ----

struct TestLoop {
    PyObject_HEAD
    Loop *loop;
    PyObject *mainloop;
};

DuctworkMainLoopFactory factory;

PyObject *TestLoop_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    if (!PyArg_ParseTuple(args, ":NativeTestLoop") || (kwargs && PyDict_GET_SIZE(kwargs))) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_TypeError, "NativeTestLoop() takes no arguments");
        return nullptr;
    }
    auto *self = reinterpret_cast<TestLoop *>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->loop = new Loop;
    self->mainloop = factory(set_up_connection, set_up_server, loop_unref, loop_ref(self->loop));
    if (!self->mainloop) {
        loop_unref(self->loop);
        Py_DECREF(self);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(self);
}

void TestLoop_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<TestLoop *>(obj);
    Py_CLEAR(self->mainloop);
    if (self->loop)
        loop_unref(self->loop);
    Py_TYPE(obj)->tp_free(obj);
}

PyObject *TestLoop_iterate(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"timeout", nullptr};
    double timeout = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|d:iterate", const_cast<char **>(kwlist),
                                     &timeout))
        return nullptr;
    Loop *loop = reinterpret_cast<TestLoop *>(obj)->loop;
    long events;
    Py_BEGIN_ALLOW_THREADS
    events = iterate(loop, timeout);
    Py_END_ALLOW_THREADS
    if (PyErr_CheckSignals() < 0)
        return nullptr;
    return PyLong_FromLong(events);
}

PyObject *TestLoop_run_until(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"predicate", "timeout", nullptr};
    PyObject *predicate;
    double timeout = 5.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|d:run_until", const_cast<char **>(kwlist),
                                     &predicate, &timeout))
        return nullptr;
    Loop *loop = reinterpret_cast<TestLoop *>(obj)->loop;
    double end = now_s() + timeout;
    for (;;) {
        PyObject *r = PyObject_CallNoArgs(predicate);
        if (!r)
            return nullptr;
        int truth = PyObject_IsTrue(r);
        Py_DECREF(r);
        if (truth < 0)
            return nullptr;
        if (truth)
            Py_RETURN_TRUE;
        double left = end - now_s();
        if (left <= 0)
            Py_RETURN_FALSE;
        Py_BEGIN_ALLOW_THREADS
        iterate(loop, std::min(left, 0.1));
        Py_END_ALLOW_THREADS
        if (PyErr_CheckSignals() < 0)
            return nullptr;
    }
}

PyObject *TestLoop_stats(PyObject *obj, PyObject *)
{
    Loop *loop = reinterpret_cast<TestLoop *>(obj)->loop;
    std::lock_guard<std::mutex> lock(loop->mutex);
    return Py_BuildValue("{s:n,s:n,s:n,s:l,s:l,s:l}", "watches", loop->watches.size(),
                         "timeouts", loop->timeouts.size(), "connections",
                         loop->connections.size(), "watches_handled", loop->watches_handled,
                         "timeouts_fired", loop->timeouts_fired, "dispatched", loop->dispatched);
}

PyObject *TestLoop_get_mainloop(PyObject *obj, void *)
{
    PyObject *m = reinterpret_cast<TestLoop *>(obj)->mainloop;
    Py_INCREF(m);
    return m;
}

PyMethodDef TestLoop_methods[] = {
    {"iterate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(TestLoop_iterate)),
     METH_VARARGS | METH_KEYWORDS, "iterate(timeout=0.0) -> int"},
    {"run_until", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(TestLoop_run_until)),
     METH_VARARGS | METH_KEYWORDS, "run_until(predicate, timeout=5.0) -> bool"},
    {"stats", TestLoop_stats, METH_NOARGS, "stats() -> dict"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef TestLoop_getset[] = {
    {"mainloop", TestLoop_get_mainloop, nullptr, "The loop's dbus.mainloop.NativeMainLoop.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject TestLoop_Type = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.ob_base.ob_base.ob_type = &PyType_Type;
    t.tp_name = "_ductwork_testloop.NativeTestLoop";
    t.tp_basicsize = sizeof(TestLoop);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "A poll() main loop for connections and servers, for tests.";
    t.tp_new = TestLoop_new;
    t.tp_dealloc = TestLoop_dealloc;
    t.tp_methods = TestLoop_methods;
    t.tp_getset = TestLoop_getset;
    return t;
}();

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_ductwork_testloop", "A poll() main loop for the _ductwork tests.",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__ductwork_testloop(void)
{
    factory = ductwork_import_main_loop_factory();
    if (!factory || PyType_Ready(&TestLoop_Type) < 0)
        return nullptr;
    PyObject *m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    Py_INCREF(&TestLoop_Type);
    if (PyModule_AddObject(m, "NativeTestLoop", reinterpret_cast<PyObject *>(&TestLoop_Type)) < 0) {
        Py_DECREF(&TestLoop_Type);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

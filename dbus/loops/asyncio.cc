// _ductwork_asyncio: drives libdbus connections and servers from an
// asyncio event loop.  dbus.mainloop.asyncio is its Python face.
//
// libdbus calls watch, timeout and dispatch-status functions with the
// connection's lock held, from whichever thread uses the connection.  The
// interpreter lock must never be taken under that lock: a thread holding
// the interpreter lock may be waiting for the connection's lock.  So those
// functions only record what changed, under a mutex of this module that
// guards nothing else, and wake the loop through an eventfd it reads.  The
// loop's thread then applies the changes (add_reader, remove_reader,
// call_later) with the interpreter lock held and no libdbus lock, handles
// ready descriptors and due timeouts, and dispatches the connections that
// have messages queued.  When the loop's thread is itself inside one of
// those callbacks, nothing is woken: the changes are applied before the
// callback returns to the loop.
//
// Timeouts share one asyncio timer, set for the earliest deadline.  A
// method call adds a timeout and removes it when the reply comes; a later
// deadline than the timer's, or a removal, needs no Python call at all,
// and the timer that finds nothing due is set again for what is left.
#include "capsule.h"

#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace {

double now_s()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Watch {
    DBusWatch *watch;
    int fd;
    unsigned flags;
    bool enabled;
    // Tells a new watch from an old one on a reused descriptor number, whose
    // registration with the loop's selector went with the old descriptor.
    unsigned long serial;
};

struct Timeout {
    DBusTimeout *timeout;
    double deadline;
    bool enabled;
};

struct Attached {
    DBusConnection *conn;  // not referenced: it leaves the list as it goes
    bool queued;           // messages are waiting to be dispatched
};

// What libdbus's callbacks share with the loop's thread.  No Python object
// in here: libdbus drops its references from any thread, without the
// interpreter lock.
struct Loop {
    std::atomic<int> refs{1};
    int wake_fd = -1;
    // The thread running one of the loop's callbacks now, or 0.
    std::atomic<pthread_t> inside{0};

    std::mutex mutex;  // guards everything below
    bool woken = false;  // wake_fd written and not yet read
    std::vector<Watch> watches;
    unsigned long next_serial = 1;
    bool watches_changed = false;
    std::vector<Timeout> timeouts;
    double armed = -1;  // deadline the loop's timer is set for, or -1
    std::vector<Attached> conns;
    bool dispatch_wanted = false;
};

Loop *loop_ref(Loop *loop)
{
    loop->refs++;
    return loop;
}

void loop_unref(void *data)
{
    auto *loop = static_cast<Loop *>(data);
    if (--loop->refs == 0) {
        if (loop->wake_fd >= 0)
            close(loop->wake_fd);
        delete loop;
    }
}

// Called with loop->mutex held, after recording a change the loop's thread
// must act on.
void wake(Loop *loop)
{
    if (loop->inside.load() == pthread_self() || loop->woken)
        return;
    loop->woken = true;
    uint64_t one = 1;
    // A full counter is still readable: nothing is lost if this fails.
    if (write(loop->wake_fd, &one, sizeof one) < 0) {
    }
}

// ---- what libdbus calls, with its own lock held ----

dbus_bool_t add_watch(DBusWatch *watch, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->watches.push_back({watch, dbus_watch_get_unix_fd(watch), dbus_watch_get_flags(watch),
                             static_cast<bool>(dbus_watch_get_enabled(watch)),
                             loop->next_serial++});
    loop->watches_changed = true;
    wake(loop);
    return TRUE;
}

void remove_watch(DBusWatch *watch, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    auto &w = loop->watches;
    w.erase(std::remove_if(w.begin(), w.end(), [&](const Watch &x) { return x.watch == watch; }),
            w.end());
    loop->watches_changed = true;
    wake(loop);
}

void toggle_watch(DBusWatch *watch, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    bool enabled = dbus_watch_get_enabled(watch);
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (auto &w : loop->watches)
        if (w.watch == watch && w.enabled != enabled) {
            w.enabled = enabled;
            loop->watches_changed = true;
            wake(loop);
        }
}

// Called with the mutex held for a timeout that starts its interval now.
void timeout_started(Loop *loop, Timeout &t)
{
    t.deadline = now_s() + dbus_timeout_get_interval(t.timeout) / 1000.0;
    if (t.enabled && (loop->armed < 0 || t.deadline < loop->armed))
        wake(loop);
}

dbus_bool_t add_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    loop->timeouts.push_back({timeout, 0, static_cast<bool>(dbus_timeout_get_enabled(timeout))});
    timeout_started(loop, loop->timeouts.back());
    return TRUE;
}

// The timer may be left set for a deadline that went: it finds nothing due.
void remove_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    std::lock_guard<std::mutex> lock(loop->mutex);
    auto &t = loop->timeouts;
    t.erase(std::remove_if(t.begin(), t.end(),
                           [&](const Timeout &x) { return x.timeout == timeout; }),
            t.end());
}

void toggle_timeout(DBusTimeout *timeout, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    bool enabled = dbus_timeout_get_enabled(timeout);
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (auto &t : loop->timeouts)
        if (t.timeout == timeout) {
            t.enabled = enabled;
            timeout_started(loop, t);
        }
}

void mark_queued(Loop *loop, DBusConnection *conn)
{
    for (auto &a : loop->conns)
        if (a.conn == conn)
            a.queued = true;
    loop->dispatch_wanted = true;
    wake(loop);
}

struct AttachedData {
    Loop *loop;
    DBusConnection *conn;
};

void dispatch_status(DBusConnection *conn, DBusDispatchStatus status, void *data)
{
    if (status != DBUS_DISPATCH_DATA_REMAINS)
        return;
    Loop *loop = static_cast<AttachedData *>(data)->loop;
    std::lock_guard<std::mutex> lock(loop->mutex);
    mark_queued(loop, conn);
}

// libdbus frees the dispatch-status data as the connection goes.
void detach(void *data)
{
    auto *ad = static_cast<AttachedData *>(data);
    Loop *loop = ad->loop;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        auto &c = loop->conns;
        c.erase(std::remove_if(c.begin(), c.end(),
                               [&](const Attached &a) { return a.conn == ad->conn; }),
                c.end());
    }
    delete ad;
    loop_unref(loop);
}

// The set-up functions run with the interpreter lock held (they report
// failure as a Python exception); what they install runs without it.
dbus_bool_t set_up_connection(DBusConnection *conn, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    if (!dbus_connection_set_watch_functions(conn, add_watch, remove_watch, toggle_watch,
                                             loop_ref(loop), loop_unref)) {
        loop_unref(loop);
        PyErr_NoMemory();
        return FALSE;
    }
    if (!dbus_connection_set_timeout_functions(conn, add_timeout, remove_timeout, toggle_timeout,
                                               loop_ref(loop), loop_unref)) {
        loop_unref(loop);
        PyErr_NoMemory();
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->conns.push_back({conn, false});
        // Messages may have come in before the connection was attached
        // (the bus's greeting, say): look once.
        mark_queued(loop, conn);
    }
    dbus_connection_set_dispatch_status_function(conn, dispatch_status,
                                                 new AttachedData{loop_ref(loop), conn}, detach);
    return TRUE;
}

dbus_bool_t set_up_server(DBusServer *server, void *data)
{
    auto *loop = static_cast<Loop *>(data);
    if (!dbus_server_set_watch_functions(server, add_watch, remove_watch, toggle_watch,
                                         loop_ref(loop), loop_unref)) {
        loop_unref(loop);
        PyErr_NoMemory();
        return FALSE;
    }
    if (!dbus_server_set_timeout_functions(server, add_timeout, remove_timeout, toggle_timeout,
                                           loop_ref(loop), loop_unref)) {
        loop_unref(loop);
        PyErr_NoMemory();
        return FALSE;
    }
    return TRUE;
}

DuctworkMainLoopFactory factory;

// ---- the loop's side: the Integration type ----

struct Registered {
    unsigned long reader = 0, writer = 0;  // serials of the watches behind them
};

struct Integration {
    PyObject_HEAD
    Loop *loop;
    PyObject *event_loop;  // weak reference to the asyncio loop
    PyObject *mainloop;    // the NativeMainLoop for connections and servers
    PyObject *timer;       // the asyncio TimerHandle, or null
    std::map<int, Registered> *registered;
    long watches_handled, timeouts_fired, dispatched;
};

// Marks the loop's thread as inside a callback for as long as it lives.
struct Inside {
    Loop *loop;
    pthread_t outer;
    explicit Inside(Loop *l) : loop(l), outer(l->inside.exchange(pthread_self())) {}
    ~Inside()
    {
        loop->inside.store(outer);
        if (outer)
            return;
        // Back to the event loop: what is still to be done (a dispatch left
        // for the next round, a change recorded after the last look) wakes
        // it again.
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (loop->watches_changed || loop->dispatch_wanted)
            wake(loop);
    }
};

// A bound method of self, for the asyncio loop to call.
PyObject *method(Integration *self, const char *name)
{
    return PyObject_GetAttrString(reinterpret_cast<PyObject *>(self), name);
}

// Call event_loop.name(*args) and drop the result; failures (a closed loop)
// are reported, not raised: there is no caller to raise them to.  Taking a
// descriptor that libdbus already closed out of the selector fails with
// OSError once the selector has forgotten it: that is what was wanted.
void call_loop(Integration *self, PyObject *event_loop, const char *name, PyObject *args,
               bool removing = false)
{
    PyObject *fn = args ? PyObject_GetAttrString(event_loop, name) : nullptr;
    PyObject *r = fn ? PyObject_Call(fn, args, nullptr) : nullptr;
    Py_XDECREF(r);
    Py_XDECREF(fn);
    if (!r && removing && PyErr_ExceptionMatches(PyExc_OSError))
        PyErr_Clear();
    else if (!r)
        PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
}

// Bring the loop's readers and writers in line with the enabled watches.
void apply_watches(Integration *self)
{
    Loop *loop = self->loop;
    std::map<int, Registered> wanted;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (!loop->watches_changed)
            return;
        loop->watches_changed = false;
        for (const Watch &w : loop->watches) {
            if (!w.enabled)
                continue;
            Registered &r = wanted[w.fd];
            if ((w.flags & DBUS_WATCH_READABLE) && !r.reader)
                r.reader = w.serial;
            if ((w.flags & DBUS_WATCH_WRITABLE) && !r.writer)
                r.writer = w.serial;
        }
    }
    PyObject *event_loop = PyWeakref_GetObject(self->event_loop);
    if (event_loop == Py_None) {
        self->registered->clear();
        return;
    }
    Py_INCREF(event_loop);
    std::map<int, Registered> &had = *self->registered;
    std::vector<int> fds;
    for (auto &[fd, r] : had)
        fds.push_back(fd);
    for (auto &[fd, r] : wanted)
        if (!had.count(fd))
            fds.push_back(fd);
    for (int fd : fds) {
        Registered before = had.count(fd) ? had[fd] : Registered{};
        Registered after = wanted.count(fd) ? wanted[fd] : Registered{};
        struct {
            unsigned long Registered::*serial;
            const char *remove, *add, *callback;
        } sides[] = {
            {&Registered::reader, "remove_reader", "add_reader", "_on_readable"},
            {&Registered::writer, "remove_writer", "add_writer", "_on_writable"},
        };
        for (auto &side : sides) {
            if (before.*side.serial == after.*side.serial)
                continue;
            PyObject *fd_obj = PyLong_FromLong(fd);
            if (before.*side.serial) {
                PyObject *args = fd_obj ? PyTuple_Pack(1, fd_obj) : nullptr;
                call_loop(self, event_loop, side.remove, args, true);
                Py_XDECREF(args);
            }
            if (after.*side.serial) {
                PyObject *cb = method(self, side.callback);
                PyObject *args = cb && fd_obj ? PyTuple_Pack(3, fd_obj, cb, fd_obj) : nullptr;
                call_loop(self, event_loop, side.add, args);
                Py_XDECREF(args);
                Py_XDECREF(cb);
            }
            Py_XDECREF(fd_obj);
        }
        if (after.reader || after.writer)
            had[fd] = after;
        else
            had.erase(fd);
    }
    Py_DECREF(event_loop);
}

// Set the timer for the earliest deadline if it is not set for one as
// early already.
void arm_timer(Integration *self)
{
    Loop *loop = self->loop;
    double earliest = -1;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        for (const Timeout &t : loop->timeouts)
            if (t.enabled && (earliest < 0 || t.deadline < earliest))
                earliest = t.deadline;
        if (earliest < 0 || (loop->armed >= 0 && loop->armed <= earliest))
            return;
        loop->armed = earliest;
    }
    PyObject *event_loop = PyWeakref_GetObject(self->event_loop);
    if (event_loop == Py_None)
        return;
    Py_INCREF(event_loop);
    if (self->timer) {
        PyObject *r = PyObject_CallMethod(self->timer, "cancel", nullptr);
        Py_XDECREF(r);
        if (!r)
            PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        Py_CLEAR(self->timer);
    }
    PyObject *cb = method(self, "_on_timer");
    PyObject *timer = cb ? PyObject_CallMethod(event_loop, "call_later", "dO",
                                               std::max(0.0, earliest - now_s()), cb)
                         : nullptr;
    Py_XDECREF(cb);
    Py_DECREF(event_loop);
    if (!timer) {
        PyErr_WriteUnraisable(reinterpret_cast<PyObject *>(self));
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->armed = -1;
        return;
    }
    self->timer = timer;
}

// Dispatch every connection with messages queued.  Handlers run here, on
// the loop's thread; libdbus takes the interpreter lock for them.
void dispatch_queued(Integration *self)
{
    Loop *loop = self->loop;
    std::vector<DBusConnection *> conns;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        if (!loop->dispatch_wanted)
            return;
        loop->dispatch_wanted = false;
        for (auto &a : loop->conns)
            if (a.queued) {
                a.queued = false;
                conns.push_back(dbus_connection_ref(a.conn));
            }
    }
    long dispatched = 0;
    Py_BEGIN_ALLOW_THREADS
    for (DBusConnection *c : conns) {
        while (dbus_connection_get_dispatch_status(c) == DBUS_DISPATCH_DATA_REMAINS) {
            dispatched++;
            // A handler asked for memory: the message stays queued, for
            // the next round.
            if (dbus_connection_dispatch(c) == DBUS_DISPATCH_NEED_MEMORY) {
                std::lock_guard<std::mutex> lock(loop->mutex);
                mark_queued(loop, c);
                break;
            }
        }
        // The last reference may go here, which detaches the connection
        // (taking the mutex): none may be held.
        dbus_connection_unref(c);
    }
    Py_END_ALLOW_THREADS
    self->dispatched += dispatched;
}

// What every callback ends with.
void settle(Integration *self)
{
    apply_watches(self);
    dispatch_queued(self);
    apply_watches(self);
    arm_timer(self);
}

// The watches on fd that want to hear about flag, each (watch, serial).
std::vector<std::pair<DBusWatch *, unsigned long>> watches_for(Loop *loop, int fd, unsigned flag)
{
    std::vector<std::pair<DBusWatch *, unsigned long>> found;
    std::lock_guard<std::mutex> lock(loop->mutex);
    for (const Watch &w : loop->watches)
        if (w.fd == fd && w.enabled && (w.flags & flag))
            found.push_back({w.watch, w.serial});
    return found;
}

bool still_watched(Loop *loop, unsigned long serial)
{
    std::lock_guard<std::mutex> lock(loop->mutex);
    return std::any_of(loop->watches.begin(), loop->watches.end(),
                       [&](const Watch &w) { return w.serial == serial && w.enabled; });
}

PyObject *on_ready(Integration *self, PyObject *fd_obj, unsigned flag)
{
    int fd = PyLong_AsLong(fd_obj);
    if (fd == -1 && PyErr_Occurred())
        return nullptr;
    Loop *loop = self->loop;
    Inside inside(loop);
    auto found = watches_for(loop, fd, flag);
    Py_BEGIN_ALLOW_THREADS
    // Handling one watch may remove another (a hang-up removes both of a
    // connection's): each is looked up again first.
    for (auto &[watch, serial] : found)
        if (still_watched(loop, serial))
            dbus_watch_handle(watch, flag);
    Py_END_ALLOW_THREADS
    self->watches_handled += found.size();
    settle(self);
    Py_RETURN_NONE;
}

PyObject *Integration_on_readable(PyObject *self, PyObject *fd)
{
    return on_ready(reinterpret_cast<Integration *>(self), fd, DBUS_WATCH_READABLE);
}

PyObject *Integration_on_writable(PyObject *self, PyObject *fd)
{
    return on_ready(reinterpret_cast<Integration *>(self), fd, DBUS_WATCH_WRITABLE);
}

PyObject *Integration_on_timer(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    Loop *loop = self->loop;
    Inside inside(loop);
    Py_CLEAR(self->timer);
    std::vector<DBusTimeout *> due;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->armed = -1;
        // asyncio may run a timer a little early, by its clock's resolution.
        double now = now_s() + 0.001;
        for (auto &t : loop->timeouts)
            if (t.enabled && t.deadline <= now) {
                due.push_back(t.timeout);
                // libdbus's timeouts repeat until removed or disabled.
                t.deadline = now_s() + dbus_timeout_get_interval(t.timeout) / 1000.0;
            }
    }
    long fired = 0;
    Py_BEGIN_ALLOW_THREADS
    for (DBusTimeout *t : due) {
        bool still;
        {
            std::lock_guard<std::mutex> lock(loop->mutex);
            still = std::any_of(loop->timeouts.begin(), loop->timeouts.end(),
                                [&](const Timeout &x) { return x.timeout == t && x.enabled; });
        }
        if (still) {
            dbus_timeout_handle(t);
            fired++;
        }
    }
    Py_END_ALLOW_THREADS
    self->timeouts_fired += fired;
    settle(self);
    Py_RETURN_NONE;
}

PyObject *Integration_on_wake(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    Loop *loop = self->loop;
    Inside inside(loop);
    uint64_t count;
    if (read(loop->wake_fd, &count, sizeof count) < 0) {
        // EAGAIN: another round read it first.
    }
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        loop->woken = false;
    }
    settle(self);
    Py_RETURN_NONE;
}

// A connection closed on the loop's thread: its descriptor goes from the
// selector now, before a new descriptor can get the same number and be
// taken for it.  Only watches: dispatching here could re-enter a handler.
PyObject *Integration_apply_watches(PyObject *obj, PyObject *)
{
    apply_watches(reinterpret_cast<Integration *>(obj));
    Py_RETURN_NONE;
}

PyObject *Integration_stats(PyObject *obj, PyObject *)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    Loop *loop = self->loop;
    size_t watches, timeouts, conns;
    {
        std::lock_guard<std::mutex> lock(loop->mutex);
        watches = loop->watches.size();
        timeouts = loop->timeouts.size();
        conns = loop->conns.size();
    }
    size_t readers = 0, writers = 0;
    for (auto &[fd, r] : *self->registered) {
        readers += r.reader != 0;
        writers += r.writer != 0;
    }
    return Py_BuildValue("{s:n,s:n,s:n,s:n,s:n,s:l,s:l,s:l}", "watches", watches, "timeouts",
                         timeouts, "connections", conns, "readers", readers, "writers", writers,
                         "watches_handled", self->watches_handled, "timeouts_fired",
                         self->timeouts_fired, "dispatched", self->dispatched);
}

PyObject *Integration_new(PyTypeObject *type, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"loop", nullptr};
    PyObject *event_loop;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:Integration", const_cast<char **>(kwlist),
                                     &event_loop))
        return nullptr;
    auto *self = reinterpret_cast<Integration *>(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    self->registered = new std::map<int, Registered>;
    self->loop = new Loop;
    self->loop->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (self->loop->wake_fd < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        Py_DECREF(self);
        return nullptr;
    }
    self->event_loop = PyWeakref_NewRef(event_loop, nullptr);
    if (!self->event_loop) {
        Py_DECREF(self);
        return nullptr;
    }
    self->mainloop = factory(set_up_connection, set_up_server, loop_unref, loop_ref(self->loop));
    if (!self->mainloop) {
        loop_unref(self->loop);
        Py_DECREF(self);
        return nullptr;
    }
    PyObject *cb = method(self, "_on_wake");
    PyObject *r = cb ? PyObject_CallMethod(event_loop, "add_reader", "iO", self->loop->wake_fd, cb)
                     : nullptr;
    Py_XDECREF(cb);
    if (!r) {
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(r);
    return reinterpret_cast<PyObject *>(self);
}

int Integration_traverse(PyObject *obj, visitproc visit, void *arg)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    Py_VISIT(self->timer);
    return 0;
}

int Integration_clear(PyObject *obj)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    Py_CLEAR(self->timer);
    return 0;
}

// The asyncio loop calls the object's methods, so it lives while any of
// them is registered: by now nothing of it is, or the loop is gone.
void Integration_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<Integration *>(obj);
    PyObject_GC_UnTrack(obj);
    Py_CLEAR(self->timer);
    Py_CLEAR(self->mainloop);
    Py_CLEAR(self->event_loop);
    delete self->registered;
    if (self->loop)
        loop_unref(self->loop);
    Py_TYPE(obj)->tp_free(obj);
}

PyObject *Integration_get_mainloop(PyObject *obj, void *)
{
    PyObject *m = reinterpret_cast<Integration *>(obj)->mainloop;
    Py_INCREF(m);
    return m;
}

PyMethodDef Integration_methods[] = {
    {"_on_readable", Integration_on_readable, METH_O,
     "_on_readable($self, fd, /)\n--\n\nCalled by the event loop."},
    {"_on_writable", Integration_on_writable, METH_O,
     "_on_writable($self, fd, /)\n--\n\nCalled by the event loop."},
    {"_on_timer", Integration_on_timer, METH_NOARGS, "_on_timer($self)\n--\n\nCalled by the event loop."},
    {"_on_wake", Integration_on_wake, METH_NOARGS, "_on_wake($self)\n--\n\nCalled by the event loop."},
    {"_apply_watches", Integration_apply_watches, METH_NOARGS,
     "_apply_watches($self)\n--\n\n"
     "Bring the event loop's readers and writers in line with libdbus's watches\n"
     "now; only on the event loop's thread."},
    {"stats", Integration_stats, METH_NOARGS,
     "stats($self)\n--\n\n"
     "stats() -> dict\n\n"
     "Counts: libdbus's \"watches\", \"timeouts\" and \"connections\" attached now,\n"
     "the event loop's \"readers\" and \"writers\" registered now, and since\n"
     "creation \"watches_handled\", \"timeouts_fired\" and \"dispatched\"."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef Integration_getset[] = {
    {"mainloop", Integration_get_mainloop, nullptr,
     "The dbus.mainloop.NativeMainLoop that attaches connections and servers to\n"
     "this event loop.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject Integration_Type = [] {
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.ob_base.ob_base.ob_type = &PyType_Type;
    t.tp_name = "_ductwork_asyncio.Integration";
    t.tp_basicsize = sizeof(Integration);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_doc = "Integration(loop)\n--\n\n" "Integration(loop)\n\n"
               "Connections and servers driven by the asyncio event loop loop, which\n"
               "must be running on one thread: .mainloop is the NativeMainLoop to make\n"
               "them with.";
    t.tp_new = Integration_new;
    t.tp_dealloc = Integration_dealloc;
    t.tp_traverse = Integration_traverse;
    t.tp_clear = Integration_clear;
    t.tp_methods = Integration_methods;
    t.tp_getset = Integration_getset;
    return t;
}();

}  // namespace

static PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_ductwork_asyncio",
    "The native half of dbus.mainloop.asyncio: libdbus connections and servers\n"
    "driven by an asyncio event loop.",
    -1, nullptr, nullptr, nullptr, nullptr, nullptr,
};

PyMODINIT_FUNC PyInit__ductwork_asyncio(void)
{
    factory = ductwork_import_main_loop_factory();
    if (!factory || PyType_Ready(&Integration_Type) < 0)
        return nullptr;
    PyObject *m = PyModule_Create(&module_def);
    if (!m)
        return nullptr;
    Py_INCREF(&Integration_Type);
    if (PyModule_AddObject(m, "Integration", reinterpret_cast<PyObject *>(&Integration_Type)) < 0) {
        Py_DECREF(&Integration_Type);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

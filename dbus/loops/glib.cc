// _ductwork_glib: drives libdbus connections and servers from a GLib main
// context.  dbus.mainloop.glib is its Python face.
//
// Each libdbus watch becomes a descriptor source and each timeout a timeout
// source, attached to the context; a connection with messages queued gets
// an idle source that dispatches them.  GLib's sources may be made,
// attached and destroyed from any thread, and GLib calls neither prepare,
// check nor dispatch functions with its context lock held, so libdbus may
// call these functions with its connection lock held: nothing here takes
// the interpreter lock, which only the callbacks of _ductwork take, while
// the context dispatches.
#include "capsule.h"

#include <glib-unix.h>
#include <glib.h>

#include <atomic>

namespace {

// ---- watches and timeouts: one source each, kept in the libdbus object's
// own data and destroyed with it ----

void destroy_source(void *data)
{
    if (auto *source = static_cast<GSource *>(data)) {
        g_source_destroy(source);
        g_source_unref(source);
    }
}

gboolean watch_ready(gint, GIOCondition condition, gpointer data)
{
    unsigned flags = 0;
    if (condition & G_IO_IN)
        flags |= DBUS_WATCH_READABLE;
    if (condition & G_IO_OUT)
        flags |= DBUS_WATCH_WRITABLE;
    if (condition & G_IO_ERR)
        flags |= DBUS_WATCH_ERROR;
    if (condition & G_IO_HUP)
        flags |= DBUS_WATCH_HANGUP;
    dbus_watch_handle(static_cast<DBusWatch *>(data), flags);
    return G_SOURCE_CONTINUE;
}

// (Re)make the watch's source as its enabled state and flags say.
void update_watch(DBusWatch *watch, GMainContext *context)
{
    GSource *source = nullptr;
    if (dbus_watch_get_enabled(watch)) {
        unsigned flags = dbus_watch_get_flags(watch);
        int condition = G_IO_ERR | G_IO_HUP;
        if (flags & DBUS_WATCH_READABLE)
            condition |= G_IO_IN;
        if (flags & DBUS_WATCH_WRITABLE)
            condition |= G_IO_OUT;
        source = g_unix_fd_source_new(dbus_watch_get_unix_fd(watch),
                                      static_cast<GIOCondition>(condition));
        g_source_set_callback(source, G_SOURCE_FUNC(watch_ready), watch, nullptr);
        g_source_attach(source, context);
    }
    // Frees the source it replaces.
    dbus_watch_set_data(watch, source, destroy_source);
}

dbus_bool_t add_watch(DBusWatch *watch, void *data)
{
    update_watch(watch, static_cast<GMainContext *>(data));
    return TRUE;
}

void remove_watch(DBusWatch *watch, void *)
{
    dbus_watch_set_data(watch, nullptr, nullptr);
}

void toggle_watch(DBusWatch *watch, void *data)
{
    update_watch(watch, static_cast<GMainContext *>(data));
}

gboolean timeout_due(gpointer data)
{
    dbus_timeout_handle(static_cast<DBusTimeout *>(data));
    // libdbus's timeouts repeat until removed or disabled.
    return G_SOURCE_CONTINUE;
}

void update_timeout(DBusTimeout *timeout, GMainContext *context)
{
    GSource *source = nullptr;
    if (dbus_timeout_get_enabled(timeout)) {
        source = g_timeout_source_new(dbus_timeout_get_interval(timeout));
        g_source_set_callback(source, timeout_due, timeout, nullptr);
        g_source_attach(source, context);
    }
    dbus_timeout_set_data(timeout, source, destroy_source);
}

dbus_bool_t add_timeout(DBusTimeout *timeout, void *data)
{
    update_timeout(timeout, static_cast<GMainContext *>(data));
    return TRUE;
}

void remove_timeout(DBusTimeout *timeout, void *)
{
    dbus_timeout_set_data(timeout, nullptr, nullptr);
}

void toggle_timeout(DBusTimeout *timeout, void *data)
{
    update_timeout(timeout, static_cast<GMainContext *>(data));
}

// ---- dispatching ----

struct Attached {
    GMainContext *context;  // referenced
    std::atomic<bool> scheduled{false};
};

struct Dispatch {
    DBusConnection *conn;  // referenced while the idle source waits
    Attached *attached;    // lives as long as the connection
};

gboolean dispatch_queued(gpointer data)
{
    auto *d = static_cast<Dispatch *>(data);
    d->attached->scheduled = false;
    while (dbus_connection_get_dispatch_status(d->conn) == DBUS_DISPATCH_DATA_REMAINS)
        // A handler asked for memory: the message stays queued, and the
        // status callback schedules another round.
        if (dbus_connection_dispatch(d->conn) == DBUS_DISPATCH_NEED_MEMORY)
            break;
    return G_SOURCE_REMOVE;
}

void dispatch_done(gpointer data)
{
    auto *d = static_cast<Dispatch *>(data);
    dbus_connection_unref(d->conn);
    delete d;
}

void schedule_dispatch(DBusConnection *conn, Attached *attached)
{
    if (attached->scheduled.exchange(true))
        return;
    GSource *idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_DEFAULT);
    g_source_set_callback(idle, dispatch_queued, new Dispatch{dbus_connection_ref(conn), attached},
                          dispatch_done);
    g_source_attach(idle, attached->context);
    g_source_unref(idle);
}

void dispatch_status(DBusConnection *conn, DBusDispatchStatus status, void *data)
{
    if (status == DBUS_DISPATCH_DATA_REMAINS)
        schedule_dispatch(conn, static_cast<Attached *>(data));
}

void detach(void *data)
{
    auto *attached = static_cast<Attached *>(data);
    g_main_context_unref(attached->context);
    delete attached;
}

void unref_context(void *data)
{
    g_main_context_unref(static_cast<GMainContext *>(data));
}

// The set-up functions run with the interpreter lock held and report
// failure as a Python exception.
dbus_bool_t set_up_connection(DBusConnection *conn, void *data)
{
    auto *context = static_cast<GMainContext *>(data);
    // libdbus keeps the data (and later frees it) only when it accepts.
    if (!dbus_connection_set_watch_functions(conn, add_watch, remove_watch, toggle_watch,
                                             g_main_context_ref(context), unref_context)) {
        g_main_context_unref(context);
        PyErr_NoMemory();
        return FALSE;
    }
    if (!dbus_connection_set_timeout_functions(conn, add_timeout, remove_timeout, toggle_timeout,
                                               g_main_context_ref(context), unref_context)) {
        g_main_context_unref(context);
        PyErr_NoMemory();
        return FALSE;
    }
    auto *attached = new Attached{g_main_context_ref(context)};
    dbus_connection_set_dispatch_status_function(conn, dispatch_status, attached, detach);
    // Messages may have come in before the connection was attached.
    schedule_dispatch(conn, attached);
    return TRUE;
}

dbus_bool_t set_up_server(DBusServer *server, void *data)
{
    auto *context = static_cast<GMainContext *>(data);
    if (!dbus_server_set_watch_functions(server, add_watch, remove_watch, toggle_watch,
                                         g_main_context_ref(context), unref_context)) {
        g_main_context_unref(context);
        PyErr_NoMemory();
        return FALSE;
    }
    if (!dbus_server_set_timeout_functions(server, add_timeout, remove_timeout, toggle_timeout,
                                           g_main_context_ref(context), unref_context)) {
        g_main_context_unref(context);
        PyErr_NoMemory();
        return FALSE;
    }
    return TRUE;
}

DuctworkMainLoopFactory factory;

// The GMainContext of a python3-gi GLib.MainContext (borrowed), or null
// with TypeError.  python3-gi hashes a boxed value by its pointer: that is
// checked with the default context first, and only an object of exactly
// that class is taken, whose hash no subclass can have replaced.
GMainContext *context_of(PyObject *context)
{
    PyObject *glib = PyImport_ImportModule("gi.repository.GLib");
    PyObject *cls = glib ? PyObject_GetAttrString(glib, "MainContext") : nullptr;
    PyObject *fallback = cls ? PyObject_CallMethod(cls, "default", nullptr) : nullptr;
    GMainContext *found = nullptr;
    if (fallback) {
        if (Py_TYPE(context) != reinterpret_cast<PyTypeObject *>(cls) ||
            Py_TYPE(fallback) != Py_TYPE(context)) {
            PyErr_Format(PyExc_TypeError, "context must be a GLib.MainContext, not %s",
                         Py_TYPE(context)->tp_name);
        } else {
            Py_hash_t default_hash = PyObject_Hash(fallback);
            Py_hash_t hash = default_hash == -1 ? -1 : PyObject_Hash(context);
            if (hash != -1 &&
                default_hash != reinterpret_cast<Py_hash_t>(g_main_context_default()))
                PyErr_SetString(PyExc_TypeError,
                                "cannot find the GMainContext of this python3-gi's MainContext");
            else if (hash != -1)
                found = reinterpret_cast<GMainContext *>(hash);
        }
    }
    Py_XDECREF(fallback);
    Py_XDECREF(cls);
    Py_XDECREF(glib);
    return found;
}

PyObject *native_main_loop(PyObject *, PyObject *args)
{
    PyObject *context_obj = Py_None;
    if (!PyArg_ParseTuple(args, "|O:native_main_loop", &context_obj))
        return nullptr;
    GMainContext *context = context_obj == Py_None ? g_main_context_default()
                                                   : context_of(context_obj);
    if (!context)
        return nullptr;
    g_main_context_ref(context);
    PyObject *loop = factory(set_up_connection, set_up_server, unref_context, context);
    if (!loop)
        g_main_context_unref(context);
    return loop;
}

PyMethodDef functions[] = {
    {"native_main_loop", native_main_loop, METH_VARARGS,
     "native_main_loop(context=None, /)\n--\n\n"
     "native_main_loop(context=None) -> NativeMainLoop\n\n"
     "A main loop attaching connections and servers to context, a GLib.MainContext\n"
     "of python3-gi (None: GLib's default context)."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_ductwork_glib",
    "The native half of dbus.mainloop.glib: libdbus connections and servers\n"
    "driven by a GLib main context.",
    -1, functions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__ductwork_glib(void)
{
    factory = ductwork_import_main_loop_factory();
    if (!factory)
        return nullptr;
    return PyModule_Create(&module_def);
}

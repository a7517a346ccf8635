// Shared declarations of the _ductwork module: the type objects, the
// module-wide state and the helpers that several files use.
#ifndef DUCTWORK_H
#define DUCTWORK_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dbus/dbus.h>

// Static type objects are built from a value holding only the slots every
// type needs; each type then sets its own (g++ warns on designated
// initialisers that skip fields).
constexpr PyTypeObject DBusPyType(const char *name, Py_ssize_t basicsize, unsigned long flags,
                                  PyTypeObject *base = nullptr)
{
    PyTypeObject t{};
    t.ob_base.ob_base.ob_refcnt = 1;
    t.ob_base.ob_base.ob_type = &PyType_Type;
    t.tp_name = name;
    t.tp_basicsize = basicsize;
    t.tp_flags = Py_TPFLAGS_DEFAULT | flags;
    t.tp_base = base;
    return t;
}

// A method-table entry for a function whose signature differs from
// PyCFunction's (keyword or fast calling convention).
template <class F> inline PyCFunction AsCFunction(F func)
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(func));
}

// ---- module-wide state (module.cc) ----
extern PyObject *dbus_py_empty_tuple;
extern PyObject *dbus_py__dbus_object_path__const;
extern PyObject *dbus_py_variant_level_const;
extern PyObject *dbus_py_signature_const;
extern PyObject *dbus_py_default_main_loop;
extern dbus_int32_t dbus_py_connection_data_slot;
extern dbus_int32_t dbus_py_server_data_slot;
extern dbus_int32_t dbus_py_message_sent_slot;

// ---- validation (validate.cc) ----
bool dbus_py_validate_bus_name(const char *name, bool may_be_unique, bool may_be_not_unique);
bool dbus_py_validate_member_name(const char *name);
bool dbus_py_validate_interface_name(const char *name);
bool dbus_py_validate_object_path(const char *path);
#define dbus_py_validate_error_name dbus_py_validate_interface_name
PyObject *dbus_py_validate_bus_name_func(PyObject *, PyObject *args, PyObject *kwargs);
PyObject *dbus_py_validate_member_name_func(PyObject *, PyObject *args);
PyObject *dbus_py_validate_interface_name_func(PyObject *, PyObject *args);
PyObject *dbus_py_validate_object_path_func(PyObject *, PyObject *args);

// ---- exceptions (exceptions.cc) ----
// Raise dbus.exceptions.DBusException with a fixed message; returns null.
PyObject *dbus_py_raise_exception(const char *message);
// Raise DBusException from a DBusError (which is freed); returns null.
PyObject *dbus_py_raise_dbus_error(DBusError *error);
// The DBusException class (borrowed), or null with an exception set.
PyObject *dbus_py_exception_class();

// ---- value types ----
extern PyTypeObject DBusPyLongBase_Type, DBusPyStrBase_Type, DBusPyBytesBase_Type,
    DBusPyFloatBase_Type;
extern PyTypeObject DBusPySignature_Type, DBusPySignatureIter_Type;
extern PyTypeObject DBusPyInt16_Type, DBusPyUInt16_Type, DBusPyInt32_Type, DBusPyUInt32_Type,
    DBusPyInt64_Type, DBusPyUInt64_Type, DBusPyBoolean_Type, DBusPyByte_Type;
extern PyTypeObject DBusPyByteArray_Type, DBusPyDouble_Type, DBusPyString_Type,
    DBusPyObjectPath_Type, DBusPyUnixFd_Type;
extern PyTypeObject DBusPyArray_Type, DBusPyDict_Type, DBusPyStruct_Type;

struct DBusPyFloatBase {
    PyFloatObject base;
    long variant_level;
};

struct DBusPyString {
    PyUnicodeObject unicode;
    long variant_level;
};

struct DBusPyArray {
    PyListObject super;
    PyObject *signature;
    long variant_level;
};

struct DBusPyDict {
    PyDictObject super;
    PyObject *signature;
    long variant_level;
};

struct DBusPyUnixFd {
    PyObject_HEAD
    int fd;
};

// The variant-level registry of the int, str, bytes and tuple families,
// keyed by object address (abstract.cc).
long dbus_py_variant_level_get(PyObject *obj);
bool dbus_py_variant_level_set(PyObject *obj, long level);
void dbus_py_variant_level_clear(PyObject *obj);
// The struct-signature registry (containers.cc uses it).
PyObject *dbus_py_struct_signature_get(PyObject *obj);  // borrowed, or null
bool dbus_py_struct_signature_set(PyObject *obj, PyObject *signature);
void dbus_py_struct_signature_clear(PyObject *obj);
// The level of any value as the marshaller sees it.
long dbus_py_variant_level_of(PyObject *obj);

// Parse the keyword-only variant_level of a value constructor; -1 with an
// exception set on failure.
long dbus_py_parse_variant_level(PyObject *kwargs);

// Make an int of the given exact family type without range checks.
PyObject *dbus_py_long_subtype_from(PyTypeObject *type, PyObject *value, long variant_level);
// The same from a machine integer given as magnitude and sign.
PyObject *dbus_py_long_subtype_from_u64(PyTypeObject *type, unsigned long long magnitude,
                                        bool negative, long variant_level);
PyObject *dbus_py_long_subtype_from_ll(PyTypeObject *type, long long value, long variant_level);

PyObject *DBusPyByte_New(unsigned char value, long variant_level);
PyObject *DBusPyBoolean_New(bool value, long variant_level);
PyObject *DBusPySignature_FromStringAndSize(const char *text, Py_ssize_t size);
PyObject *DBusPySignature_FromString(const char *text);
PyObject *DBusPyUnixFd_FromFd(int fd, long variant_level);
int DBusPyUnixFd_Get(PyObject *obj);

// Range-checked conversions shared by the constructors and the marshaller.
bool dbus_py_int16_range_check(PyObject *obj, dbus_int16_t *out);
bool dbus_py_uint16_range_check(PyObject *obj, dbus_uint16_t *out);
bool dbus_py_int32_range_check(PyObject *obj, dbus_int32_t *out);
bool dbus_py_uint32_range_check(PyObject *obj, dbus_uint32_t *out);
bool dbus_py_int64_range_check(PyObject *obj, dbus_int64_t *out);
bool dbus_py_uint64_range_check(PyObject *obj, dbus_uint64_t *out);

bool dbus_py_init_abstract_types();
bool dbus_py_init_signature_types();
bool dbus_py_init_int_types();
bool dbus_py_init_unixfd_type();
bool dbus_py_init_string_types();
bool dbus_py_init_float_types();
bool dbus_py_init_container_types();
bool dbus_py_init_byte_types();

// ---- messages (message.cc) ----
extern PyTypeObject DBusPyMessage_Type, DBusPyMethodCallMessage_Type,
    DBusPyMethodReturnMessage_Type, DBusPyErrorMessage_Type, DBusPySignalMessage_Type;

struct DBusPyMessage {
    PyObject_HEAD
    DBusMessage *msg;
};

// Wrap a DBusMessage reference (handed over) in the matching type.
PyObject *DBusPyMessage_ConsumeDBusMessage(DBusMessage *msg);
// The DBusMessage of an initialised message, or null with TypeError or the
// uninitialised-message DBusException set.
DBusMessage *DBusPyMessage_BorrowDBusMessage(PyObject *obj);
PyObject *DBusPy_RaiseUnusableMessage();
// libdbus locks a message once it is queued for sending, and aborts on any
// later change.  The send paths record that here, on the DBusMessage itself,
// since several wrappers can share one.
bool DBusPyMessage_MarkSent(DBusMessage *msg);
bool DBusPyMessage_IsSent(DBusMessage *msg);
// DBusException if msg was sent; false then.
bool DBusPyMessage_CheckChangeable(DBusMessage *msg);
// User code runs in the middle of an append (conversions, iteration,
// attribute lookups).  While it does, the message must not get another
// append, whose writer would work at a stale position, nor lose its
// DBusMessage under the running writer.  The appends running are recorded
// here; the check sets RuntimeError and returns false for such a message.
void DBusPyMessage_BeginAppend(DBusMessage *msg);
void DBusPyMessage_EndAppend(DBusMessage *msg);
bool DBusPyMessage_CheckNotAppending(DBusMessage *msg);
bool dbus_py_init_message_types();

// ---- marshalling (message-append.cc, message-get-args.cc) ----
PyObject *dbus_py_Message_append(DBusPyMessage *self, PyObject *args, PyObject *kwargs);
PyObject *dbus_py_Message_guess_signature(PyObject *unused, PyObject *args);
PyObject *dbus_py_Message_get_args_list(DBusPyMessage *self, PyObject *args, PyObject *kwargs);

// ---- main loops, connections, servers ----
extern PyTypeObject DBusPyNativeMainLoop_Type, DBusPyPendingCall_Type,
    DBusPyLibDBusConnection_Type, DBusPyConnection_Type, DBusPyServer_Type;
extern PyObject *dbus_py_null_main_loop;

typedef dbus_bool_t (*_dbus_py_conn_setup_func)(DBusConnection *, void *);
typedef dbus_bool_t (*_dbus_py_srv_setup_func)(DBusServer *, void *);
typedef void (*_dbus_py_free_func)(void *);

PyObject *DBusPyNativeMainLoop_New4(_dbus_py_conn_setup_func conn_func,
                                    _dbus_py_srv_setup_func server_func,
                                    _dbus_py_free_func free_func, void *data);
DBusConnection *DBusPyConnection_BorrowDBusConnection(PyObject *obj);
// Drops a weak reference kept in a libdbus data slot, taking the
// interpreter lock (libdbus calls it from any thread).
void dbus_py_free_weakref(void *data);
// The DBusServer of a _Server, or null with TypeError or RuntimeError.
DBusServer *DBusPyServer_BorrowDBusServer(PyObject *obj);
// Wrap a DBusConnection in a _LibDBusConnection, which takes a reference
// of its own.
PyObject *DBusPyLibDBusConnection_New(DBusConnection *conn);

// Attach a connection or server to a main loop through the loop's set-up
// functions (mainloop.cc).  The loop must be a NativeMainLoop, else
// TypeError; a false result of the set-up function is a failure, with the
// exception the set-up function set.
bool dbus_py_set_up_connection(PyObject *conn, PyObject *mainloop);
bool dbus_py_set_up_server(PyObject *server, PyObject *mainloop);
bool dbus_py_check_mainloop(PyObject *mainloop);

// A PendingCall for a DBusPendingCall reference of conn (handed over),
// whose reply goes to handler.
PyObject *DBusPyPendingCall_ConsumeDBusPendingCall(DBusConnection *conn, DBusPendingCall *pc,
                                                  PyObject *handler);
// Cancel the calls of conn still pending, as its Connection goes.
void DBusPyPendingCall_CancelAll(DBusConnection *conn);

// Report the current exception of a callback that libdbus called: it
// cannot go back to libdbus, so it goes to the interpreter's hook for
// unraisable exceptions (which prints it), naming context.
void dbus_py_report_exception(PyObject *context);

// Convert a timeout in seconds for libdbus: negative is the library's
// default (-1); NaN and values over 2147483.647 raise ValueError.
bool dbus_py_timeout_ms(double seconds, int *out);

bool dbus_py_init_mainloop();
bool dbus_py_init_pending_call();
bool dbus_py_init_conn_types();
bool dbus_py_init_server_types();

// Add a type object to the module under its short name.
bool dbus_py_add_type(PyObject *module, const char *name, PyTypeObject *type);

#endif

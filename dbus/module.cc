// The _ductwork module: initialisation, module functions, constants and
// the _C_API capsule.
#include "ductwork.h"

// Sets up the _ductwork extension module and holds the process-wide state its types share.
// PyInit__ductwork fills the capsule table, the empty tuple and the interned strings, then runs
// the type initialisers, and only after that creates the module and adds types, constants and the
// capsule to it. The default main loop lives in one global: set_default_main_loop replaces it,
// get_default_main_loop reads it, and Server_tp_new falls back on it when it is given no main
// loop. Most setup steps report failure by returning null or false, which stops the import.
PyObject *dbus_py_empty_tuple;
// This and the next two are interned strings, null until PyInit__ductwork has made them. The
// module keeps its references, so other code may use them as borrowed objects.
PyObject *dbus_py__dbus_object_path__const;
PyObject *dbus_py_variant_level_const;
PyObject *dbus_py_signature_const;
// An owned reference, or null while no default was set. It never holds None from
// set_default_main_loop, which accepts only NativeMainLoop instances; code that keeps the loop
// must take its own reference.
PyObject *dbus_py_default_main_loop;
// libdbus wants a slot variable to start at -1, its mark for "not allocated"; the allocation call
// then writes the real index here. No data may be stored under a slot before that.
dbus_int32_t dbus_py_connection_data_slot = -1;
dbus_int32_t dbus_py_server_data_slot = -1;
dbus_int32_t dbus_py_message_sent_slot = -1;

// The table other native modules reach through the capsule: the number of
// slots, then the connection-borrow function and the main-loop factory.
static const int api_count = 3;
// Static because the capsule stores only the address of this array, not a copy. Clients find
// entries by index, so the order is part of the interface.
static void *api_table[3];

// libdbus checks the signature of every variant it writes with a list
// whose links come from a pool that it frees whenever its last link goes
// and allocates again at the next use; over a body of many variants that
// churn (and the heap consolidation it sets off) costs a third of the
// time.  A parsed address holds list links from that pool, so keeping one
// for the life of the process keeps the pool alive.
static DBusAddressEntry **list_pool_keeper;

static void keep_list_pool()
{
    int count;
    // The address is only parsed, never connected to. With nullptr for the error a failure goes
    // unreported, and the import carries on without the kept entry: that costs speed, not
    // correctness.
    if (!dbus_parse_address("unix:path=/", &list_pool_keeper, &count, nullptr))
        list_pool_keeper = nullptr;
}

static PyObject *set_default_main_loop(PyObject *, PyObject *args)
{
    PyObject *loop;
    if (!PyArg_ParseTuple(args, "O:set_default_main_loop", &loop))
        return nullptr;
    // None fails this check too, so a default that has been set can be replaced from Python but
    // not unset.
    if (!PyObject_TypeCheck(loop, &DBusPyNativeMainLoop_Type)) {
        PyErr_SetString(PyExc_TypeError, "A dbus.mainloop.NativeMainLoop instance is required");
        return nullptr;
    }
    // PyArg_ParseTuple gave a borrowed reference, so the global needs its own. Taking it before
    // the swap also keeps the object alive when the same loop is set twice.
    Py_INCREF(loop);
    // Stores the new loop before it releases the old one: if that release runs Python code, the
    // code already sees a valid default.
    Py_XSETREF(dbus_py_default_main_loop, loop);
    Py_RETURN_NONE;
}

static PyObject *get_default_main_loop(PyObject *, PyObject *)
{
    // Null stands for "never set" in C, and is turned into None here because a null return would
    // mean an exception.
    PyObject *loop = dbus_py_default_main_loop ? dbus_py_default_main_loop : Py_None;
    Py_INCREF(loop);
    return loop;
}

// validate_error_name shares the interface-name function because D-Bus gives error names the same
// syntax as interface names. Entries whose function takes keywords need the AsCFunction cast, as
// their C signature has a third parameter. The all-null entry ends the table.
static PyMethodDef module_functions[] = {
    {"validate_interface_name", dbus_py_validate_interface_name_func, METH_VARARGS,
     "validate_interface_name(name, /)\n--\n\n"
     "validate_interface_name(name)\n\n"
     "Raise ValueError if the argument is not a valid interface name."},
    {"validate_member_name", dbus_py_validate_member_name_func, METH_VARARGS,
     "validate_member_name(name, /)\n--\n\n"
     "validate_member_name(name)\n\n"
     "Raise ValueError if the argument is not a valid member (method or signal) name."},
    {"validate_bus_name", AsCFunction(dbus_py_validate_bus_name_func),
     METH_VARARGS | METH_KEYWORDS,
     "validate_bus_name(name, allow_unique=True, allow_well_known=True)\n--\n\n"
     "validate_bus_name(name, allow_unique=True, allow_well_known=True)\n\n"
     "Raise ValueError if the argument is not a valid bus name.\n\n"
     "By default both unique and well-known names are accepted."},
    {"validate_object_path", dbus_py_validate_object_path_func, METH_VARARGS,
     "validate_object_path(name, /)\n--\n\n"
     "validate_object_path(name)\n\n"
     "Raise ValueError if the given string is not a valid object path."},
    {"validate_error_name", dbus_py_validate_interface_name_func, METH_VARARGS,
     "validate_error_name(name, /)\n--\n\n"
     "validate_error_name(name)\n\n"
     "Raise ValueError if the argument is not a valid error name."},
    {"set_default_main_loop", set_default_main_loop, METH_VARARGS,
     "set_default_main_loop(loop, /)\n--\n\n"
     "set_default_main_loop(loop)\n\n"
     "Change the default main loop for connections and servers created from now\n"
     "on to loop, a dbus.mainloop.NativeMainLoop instance."},
    {"get_default_main_loop", get_default_main_loop, METH_NOARGS,
     "get_default_main_loop()\n--\n\n"
     "get_default_main_loop() -> object\n\n"
     "Return the default main loop, or None if none was ever set."},
    {nullptr, nullptr, 0, nullptr},
};

PyDoc_STRVAR(module_doc,
             "Low-level Python bindings for libdbus. Don't use this module directly -\n"
             "the public API is provided by the `dbus`, `dbus.service`, `dbus.mainloop`\n"
             "and `dbus.mainloop.glib` modules, with a lower-level API provided by the\n"
             "`dbus.lowlevel` module.\n");

// The size of -1 tells Python that the module keeps its state in C globals, so it can't be given
// separate state for each sub-interpreter.
static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "_ductwork", module_doc, -1, module_functions,
    nullptr,               nullptr,     nullptr,    nullptr,
};

bool dbus_py_add_type(PyObject *module, const char *name, PyTypeObject *type)
{
    // PyModule_AddObject takes over a reference only when it succeeds. The one added here goes to
    // the module, or is dropped again below on failure, so the type's count stays balanced either
    // way.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject *>(type)) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

// Runs after the dbus_py_init_* functions, since the types must be ready before Python code can
// reach them. The first failure stops it with the exception pending; types already added go when
// the caller releases the module.
static bool add_types(PyObject *m)
{
    struct {
        const char *name;
        PyTypeObject *type;
    } types[] = {
        {"_BytesBase", &DBusPyBytesBase_Type},
        {"_LongBase", &DBusPyLongBase_Type},
        {"_StrBase", &DBusPyStrBase_Type},
        {"_FloatBase", &DBusPyFloatBase_Type},
        {"Signature", &DBusPySignature_Type},
        {"_SignatureIter", &DBusPySignatureIter_Type},
        {"Int16", &DBusPyInt16_Type},
        {"UInt16", &DBusPyUInt16_Type},
        {"Int32", &DBusPyInt32_Type},
        {"UInt32", &DBusPyUInt32_Type},
        {"Int64", &DBusPyInt64_Type},
        {"UInt64", &DBusPyUInt64_Type},
        {"Boolean", &DBusPyBoolean_Type},
        {"UnixFd", &DBusPyUnixFd_Type},
        {"ObjectPath", &DBusPyObjectPath_Type},
        {"String", &DBusPyString_Type},
        {"Double", &DBusPyDouble_Type},
        {"Array", &DBusPyArray_Type},
        {"Dictionary", &DBusPyDict_Type},
        {"Struct", &DBusPyStruct_Type},
        {"Byte", &DBusPyByte_Type},
        {"ByteArray", &DBusPyByteArray_Type},
        {"Message", &DBusPyMessage_Type},
        {"MethodCallMessage", &DBusPyMethodCallMessage_Type},
        {"MethodReturnMessage", &DBusPyMethodReturnMessage_Type},
        {"ErrorMessage", &DBusPyErrorMessage_Type},
        {"SignalMessage", &DBusPySignalMessage_Type},
        {"PendingCall", &DBusPyPendingCall_Type},
        {"NativeMainLoop", &DBusPyNativeMainLoop_Type},
    };
    for (auto &entry : types)
        if (!dbus_py_add_type(m, entry.name, entry.type))
            return false;
    // Py_INCREF does not check for null, so this object must exist by now. As in dbus_py_add_type,
    // the extra reference is the one the module takes over.
    Py_INCREF(dbus_py_null_main_loop);
    if (PyModule_AddObject(m, "NULL_MAIN_LOOP", dbus_py_null_main_loop) < 0) {
        Py_DECREF(dbus_py_null_main_loop);
        return false;
    }
    return dbus_py_add_type(m, "_LibDBusConnection", &DBusPyLibDBusConnection_Type) &&
           dbus_py_add_type(m, "Connection", &DBusPyConnection_Type) &&
           dbus_py_add_type(m, "_Server", &DBusPyServer_Type);
}

static bool add_constants(PyObject *m)
{
    struct {
        const char *name;
        const char *value;
    } strings[] = {
        {"BUS_DAEMON_NAME", DBUS_SERVICE_DBUS},
        {"BUS_DAEMON_PATH", DBUS_PATH_DBUS},
        {"BUS_DAEMON_IFACE", DBUS_INTERFACE_DBUS},
        {"LOCAL_PATH", DBUS_PATH_LOCAL},
        {"LOCAL_IFACE", DBUS_INTERFACE_LOCAL},
        {"INTROSPECTABLE_IFACE", DBUS_INTERFACE_INTROSPECTABLE},
        {"PEER_IFACE", DBUS_INTERFACE_PEER},
        {"PROPERTIES_IFACE", DBUS_INTERFACE_PROPERTIES},
        {"DBUS_INTROSPECT_1_0_XML_PUBLIC_IDENTIFIER", DBUS_INTROSPECT_1_0_XML_PUBLIC_IDENTIFIER},
        {"DBUS_INTROSPECT_1_0_XML_SYSTEM_IDENTIFIER", DBUS_INTROSPECT_1_0_XML_SYSTEM_IDENTIFIER},
        {"DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE", DBUS_INTROSPECT_1_0_XML_DOCTYPE_DECL_NODE},
    };
    for (auto &entry : strings)
        if (PyModule_AddStringConstant(m, entry.name, entry.value) < 0)
            return false;

    // The D-Bus type codes are characters and reach Python as their integer values: DBUS_TYPE_BYTE
    // is 'y', so TYPE_BYTE is 121, and Python code needs chr() to build a signature from it.
    struct {
        const char *name;
        long value;
    } ints[] = {
        {"DBUS_START_REPLY_SUCCESS", DBUS_START_REPLY_SUCCESS},
        {"DBUS_START_REPLY_ALREADY_RUNNING", DBUS_START_REPLY_ALREADY_RUNNING},
        {"RELEASE_NAME_REPLY_RELEASED", DBUS_RELEASE_NAME_REPLY_RELEASED},
        {"RELEASE_NAME_REPLY_NON_EXISTENT", DBUS_RELEASE_NAME_REPLY_NON_EXISTENT},
        {"RELEASE_NAME_REPLY_NOT_OWNER", DBUS_RELEASE_NAME_REPLY_NOT_OWNER},
        {"REQUEST_NAME_REPLY_PRIMARY_OWNER", DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER},
        {"REQUEST_NAME_REPLY_IN_QUEUE", DBUS_REQUEST_NAME_REPLY_IN_QUEUE},
        {"REQUEST_NAME_REPLY_EXISTS", DBUS_REQUEST_NAME_REPLY_EXISTS},
        {"REQUEST_NAME_REPLY_ALREADY_OWNER", DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER},
        {"NAME_FLAG_ALLOW_REPLACEMENT", DBUS_NAME_FLAG_ALLOW_REPLACEMENT},
        {"NAME_FLAG_REPLACE_EXISTING", DBUS_NAME_FLAG_REPLACE_EXISTING},
        {"NAME_FLAG_DO_NOT_QUEUE", DBUS_NAME_FLAG_DO_NOT_QUEUE},
        {"BUS_SESSION", DBUS_BUS_SESSION},
        {"BUS_SYSTEM", DBUS_BUS_SYSTEM},
        {"BUS_STARTER", DBUS_BUS_STARTER},
        {"MESSAGE_TYPE_INVALID", DBUS_MESSAGE_TYPE_INVALID},
        {"MESSAGE_TYPE_METHOD_CALL", DBUS_MESSAGE_TYPE_METHOD_CALL},
        {"MESSAGE_TYPE_METHOD_RETURN", DBUS_MESSAGE_TYPE_METHOD_RETURN},
        {"MESSAGE_TYPE_ERROR", DBUS_MESSAGE_TYPE_ERROR},
        {"MESSAGE_TYPE_SIGNAL", DBUS_MESSAGE_TYPE_SIGNAL},
        {"TYPE_INVALID", DBUS_TYPE_INVALID},
        {"TYPE_BYTE", DBUS_TYPE_BYTE},
        {"TYPE_BOOLEAN", DBUS_TYPE_BOOLEAN},
        {"TYPE_INT16", DBUS_TYPE_INT16},
        {"TYPE_UINT16", DBUS_TYPE_UINT16},
        {"TYPE_INT32", DBUS_TYPE_INT32},
        {"TYPE_UNIX_FD", DBUS_TYPE_UNIX_FD},
        {"TYPE_UINT32", DBUS_TYPE_UINT32},
        {"TYPE_INT64", DBUS_TYPE_INT64},
        {"TYPE_UINT64", DBUS_TYPE_UINT64},
        {"TYPE_DOUBLE", DBUS_TYPE_DOUBLE},
        {"TYPE_STRING", DBUS_TYPE_STRING},
        {"TYPE_OBJECT_PATH", DBUS_TYPE_OBJECT_PATH},
        {"TYPE_SIGNATURE", DBUS_TYPE_SIGNATURE},
        {"TYPE_ARRAY", DBUS_TYPE_ARRAY},
        {"TYPE_STRUCT", DBUS_TYPE_STRUCT},
        {"STRUCT_BEGIN", DBUS_STRUCT_BEGIN_CHAR},
        {"STRUCT_END", DBUS_STRUCT_END_CHAR},
        {"TYPE_VARIANT", DBUS_TYPE_VARIANT},
        {"TYPE_DICT_ENTRY", DBUS_TYPE_DICT_ENTRY},
        {"DICT_ENTRY_BEGIN", DBUS_DICT_ENTRY_BEGIN_CHAR},
        {"DICT_ENTRY_END", DBUS_DICT_ENTRY_END_CHAR},
        {"HANDLER_RESULT_HANDLED", DBUS_HANDLER_RESULT_HANDLED},
        {"HANDLER_RESULT_NOT_YET_HANDLED", DBUS_HANDLER_RESULT_NOT_YET_HANDLED},
        {"HANDLER_RESULT_NEED_MEMORY", DBUS_HANDLER_RESULT_NEED_MEMORY},
        {"WATCH_READABLE", DBUS_WATCH_READABLE},
        {"WATCH_WRITABLE", DBUS_WATCH_WRITABLE},
        {"WATCH_HANGUP", DBUS_WATCH_HANGUP},
        {"WATCH_ERROR", DBUS_WATCH_ERROR},
    };
    for (auto &entry : ints)
        if (PyModule_AddIntConstant(m, entry.name, entry.value) < 0)
            return false;

    // PY_VERSION_HEX comes from the headers the module was built with, not from the running
    // interpreter; for 3.11.0 final it is 0x030B00F0.
    return PyModule_AddStringConstant(m, "__docformat__", "restructuredtext") >= 0 &&
           PyModule_AddStringConstant(m, "__version__", "1.2.6") >= 0 &&
           PyModule_AddIntConstant(m, "_python_version", PY_VERSION_HEX) >= 0;
}

PyMODINIT_FUNC PyInit__ductwork(void)
{
    // The table holds plain void pointers, hence the cast that drops const; api_count itself must
    // still only be read through it.
    api_table[0] = const_cast<int *>(&api_count);
    api_table[1] = reinterpret_cast<void *>(DBusPyConnection_BorrowDBusConnection);
    api_table[2] = reinterpret_cast<void *>(DBusPyNativeMainLoop_New4);
    // If the initialiser runs again in the same process, the loop set earlier is dropped and
    // get_default_main_loop returns None again.
    Py_CLEAR(dbus_py_default_main_loop);

    // A tuple left from an earlier run is kept, so pointers to it stay valid.
    if (!dbus_py_empty_tuple && !(dbus_py_empty_tuple = PyTuple_New(0)))
        return nullptr;

    dbus_py__dbus_object_path__const = PyUnicode_InternFromString("__dbus_object_path__");
    dbus_py_variant_level_const = PyUnicode_InternFromString("variant_level");
    dbus_py_signature_const = PyUnicode_InternFromString("signature");
    if (!dbus_py__dbus_object_path__const || !dbus_py_variant_level_const ||
        !dbus_py_signature_const)
        return nullptr;

    // The || chain stops at the first initialiser that fails. No module exists yet at this point,
    // so there is none to release.
    if (!dbus_py_init_abstract_types() || !dbus_py_init_signature_types() ||
        !dbus_py_init_int_types() || !dbus_py_init_unixfd_type() ||
        !dbus_py_init_string_types() || !dbus_py_init_float_types() ||
        !dbus_py_init_container_types() || !dbus_py_init_byte_types() ||
        !dbus_py_init_message_types() || !dbus_py_init_pending_call() ||
        !dbus_py_init_mainloop() || !dbus_py_init_conn_types() || !dbus_py_init_server_types())
        return nullptr;

    keep_list_pool();

    PyObject *m = PyModule_Create2(&module_def, 1013);
    if (!m)
        return nullptr;
    // Dropping the module releases whatever was added to it before the failure.
    if (!add_types(m) || !add_constants(m)) {
        Py_DECREF(m);
        return nullptr;
    }
    // The name must be the module name, a dot and the attribute name, because PyCapsule_Import
    // uses it both to find the object and to check it. No destructor is given, as the table is
    // static.
    PyObject *capsule = PyCapsule_New(api_table, "_ductwork._C_API", nullptr);
    if (capsule && PyModule_AddObject(m, "_C_API", capsule) < 0)
        Py_DECREF(capsule);
    PyErr_Clear();
    return m;
}

// Reading a message body back as D-Bus value types.
//
// Each value is made as calling its type with the converted value and
// variant_level=depth would make it; the types are exact, so their
// instances are built here directly, without the argument parsing.
#include "ductwork.h"

#include <unistd.h>

#include <cstring>

// Each value is read with the type its caller already has from libdbus:
// asking for it is a good part of the cost of reading.
static PyObject *read_value(DBusMessageIter *iter, int type, long depth, bool byte_arrays);

// Takes over the caller's reference to self and gives it back as the result, so a constructor call
// can be passed in unchecked: null goes straight through with its exception still set. If the
// level cannot be stored, the object is released and null returned, since a value with a wrong
// level must not reach the caller.
static PyObject *with_level(PyObject *self, long level)
{
    // Level 0 means the value was not inside a variant; nothing is recorded for it.
    if (self && level > 0 && !dbus_py_variant_level_set(self, level))
        Py_CLEAR(self);
    return self;
}

// Fills the float's C field in place, so no plain float or argument tuple is made on the way.
static PyObject *make_double(double value, long level)
{
    PyObject *self = DBusPyDouble_Type.tp_alloc(&DBusPyDouble_Type, 0);
    if (!self)
        return nullptr;
    reinterpret_cast<PyFloatObject *>(self)->ob_fval = value;
    reinterpret_cast<DBusPyFloatBase *>(self)->variant_level = level;
    return self;
}

// A str-family instance (String, ObjectPath, Signature) of UTF-8 text.
static PyObject *make_str(PyTypeObject *type, const char *text, long level)
{
    // The null error mode is strict decoding: malformed UTF-8 raises UnicodeDecodeError instead of
    // being replaced.
    PyObject *str = PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(strlen(text)), nullptr);
    if (!str)
        return nullptr;
    // The str constructor keeps nothing of its argument tuple, so one
    // tuple serves every call while nobody else holds it.  Between calls
    // its slot is empty, so the collector must not know it: gc.get_objects()
    // would hand it to Python code, and indexing it would crash.
    static PyObject *args;
    PyObject *self;
    if (!args) {
        if (!(args = PyTuple_New(1))) {
            Py_DECREF(str);
            return nullptr;
        }
        PyObject_GC_UnTrack(args);
    }
    // A count of 1 is the static pointer's own reference. A higher count means something else
    // still holds the tuple; changing it then would alter an object in use, so the other branch
    // builds a private one.
    if (Py_REFCNT(args) == 1) {
        // The slot takes over the reference to str without touching its count. Clearing the slot
        // after the call hands that reference back, and the single Py_DECREF then releases it. The
        // slot must be emptied on failure too, so self is checked only afterwards.
        PyTuple_SET_ITEM(args, 0, str);
        self = PyUnicode_Type.tp_new(type, args, nullptr);
        PyTuple_SET_ITEM(args, 0, nullptr);
        Py_DECREF(str);
    }
    else {
        PyObject *own = PyTuple_Pack(1, str);
        Py_DECREF(str);
        if (!own)
            return nullptr;
        // This is str's own constructor given the subtype, so any tp_new the subtype defines is
        // bypassed, as in the branch above.
        self = PyUnicode_Type.tp_new(type, own, nullptr);
        Py_DECREF(own);
    }
    if (!self)
        return nullptr;
    // String has a struct field for its level, so it is written directly, 0 included. The other
    // two types go through with_level, which can fail.
    if (type == &DBusPyString_Type) {
        reinterpret_cast<DBusPyString *>(self)->variant_level = level;
        return self;
    }
    return with_level(self, level);
}

// Goes through a plain bytes object because the bytes constructor takes its data from an argument
// tuple. n may be 0, which gives an empty ByteArray.
static PyObject *make_byte_array(const char *data, int n, long level)
{
    PyObject *bytes = PyBytes_FromStringAndSize(data, n);
    if (!bytes)
        return nullptr;
    PyObject *args = PyTuple_Pack(1, bytes);
    Py_DECREF(bytes);
    if (!args)
        return nullptr;
    PyObject *self = PyBytes_Type.tp_new(&DBusPyByteArray_Type, args, nullptr);
    Py_DECREF(args);
    return with_level(self, level);
}

// An empty Array or Dictionary of the type, with its signature and level.
static PyObject *make_container(PyTypeObject *type, const char *sig, Py_ssize_t sig_len,
                                long level)
{
    // Made before the container, so that a failure here leaves nothing else to release.
    PyObject *signature = DBusPySignature_FromStringAndSize(sig, sig_len);
    if (!signature)
        return nullptr;
    // Only tp_new runs, not tp_init; the signature and level that would otherwise be arguments are
    // written into the struct below.
    PyObject *self = type->tp_new(type, dbus_py_empty_tuple, nullptr);
    if (!self) {
        Py_DECREF(signature);
        return nullptr;
    }
    // Any type other than Array is treated as a Dictionary, so callers must pass one of these two
    // exact types. Py_SETREF takes over the new signature and drops the old one with Py_DECREF,
    // which relies on tp_new having left an object there and not null.
    if (type == &DBusPyArray_Type) {
        auto *array = reinterpret_cast<DBusPyArray *>(self);
        Py_SETREF(array->signature, signature);
        array->variant_level = level;
    }
    else {
        auto *dict = reinterpret_cast<DBusPyDict *>(self);
        Py_SETREF(dict->signature, signature);
        dict->variant_level = level;
    }
    return self;
}

// Fixed arrays of numbers are read at once; each element is made at depth 0.
template <class T, class Make>
static bool read_fixed(DBusMessageIter *sub, PyObject *list, Make make)
{
    // T must have the width of the element on the wire, because libdbus returns a pointer into the
    // message's own buffer and not a converted copy. The pointer is not to be freed, and with n at
    // 0 the loop does not read it.
    const T *values;
    int n = 0;
    dbus_message_iter_get_fixed_array(sub, &values, &n);
    // The list is empty and nobody else sees it yet: fill it in one go.
    PyObject *items = PyList_New(n);
    if (!items)
        return false;
    for (int i = 0; i < n; i++) {
        PyObject *item = make(values[i]);
        // Slots not filled yet are null, which list deallocation accepts, so a half-filled list
        // can simply be released.
        if (!item) {
            Py_DECREF(items);
            return false;
        }
        PyList_SET_ITEM(items, i, item);
    }
    // Replacing the empty slice 0:0 inserts all the items at once. The slice takes its own
    // references, so items is released whether or not this worked.
    int rc = PyList_SetSlice(list, 0, 0, items);
    Py_DECREF(items);
    return rc == 0;
}

// 1 read, 0 failed, -1 not a fixed type read this way.
static int read_fixed_array(DBusMessageIter *sub, int type, PyObject *list)
{
    switch (type) {
    case DBUS_TYPE_BYTE:
        return read_fixed<unsigned char>(sub, list, [](unsigned char v) {
            return DBusPyByte_New(v, 0);
        });
    case DBUS_TYPE_BOOLEAN:
        // D-Bus booleans arrive as 32-bit integers, hence dbus_bool_t and not bool as the element
        // type.
        return read_fixed<dbus_bool_t>(sub, list, [](dbus_bool_t v) {
            return DBusPyBoolean_New(v != 0, 0);
        });
    case DBUS_TYPE_INT16:
        return read_fixed<dbus_int16_t>(sub, list, [](dbus_int16_t v) {
            return dbus_py_long_subtype_from_ll(&DBusPyInt16_Type, v, 0);
        });
    case DBUS_TYPE_UINT16:
        return read_fixed<dbus_uint16_t>(sub, list, [](dbus_uint16_t v) {
            return dbus_py_long_subtype_from_ll(&DBusPyUInt16_Type, v, 0);
        });
    case DBUS_TYPE_INT32:
        return read_fixed<dbus_int32_t>(sub, list, [](dbus_int32_t v) {
            return dbus_py_long_subtype_from_ll(&DBusPyInt32_Type, v, 0);
        });
    case DBUS_TYPE_UINT32:
        return read_fixed<dbus_uint32_t>(sub, list, [](dbus_uint32_t v) {
            return dbus_py_long_subtype_from_ll(&DBusPyUInt32_Type, v, 0);
        });
    case DBUS_TYPE_INT64:
        return read_fixed<dbus_int64_t>(sub, list, [](dbus_int64_t v) {
            return dbus_py_long_subtype_from_ll(&DBusPyInt64_Type, v, 0);
        });
    case DBUS_TYPE_UINT64:
        // Unsigned 64-bit values need their own helper: 18446744073709551615 passed as a signed
        // long long would turn into -1.
        return read_fixed<dbus_uint64_t>(sub, list, [](dbus_uint64_t v) {
            return dbus_py_long_subtype_from_u64(&DBusPyUInt64_Type, v, false, 0);
        });
    case DBUS_TYPE_DOUBLE:
        return read_fixed<double>(sub, list, [](double v) { return make_double(v, 0); });
    // Strings, containers, variants and Unix descriptors end here. The iterator has not been
    // moved, so read_array can still read them one at a time.
    default:
        return -1;
    }
}

// Gives a ByteArray, a Dictionary or an Array, depending on the element type and byte_arrays. The
// level goes on the container alone; elements start again at depth 0, because a level counts only
// the variants directly around a value.
static PyObject *read_array(DBusMessageIter *iter, long level, bool byte_arrays)
{
    int element_type = dbus_message_iter_get_element_type(iter);
    DBusMessageIter sub;
    dbus_message_iter_recurse(iter, &sub);
    if (element_type == DBUS_TYPE_BYTE && byte_arrays) {
        const char *data;
        int n = 0;
        dbus_message_iter_get_fixed_array(&sub, &data, &n);
        // For an empty array the pointer from libdbus is not relied on; an empty literal stands in
        // for it.
        return make_byte_array(n ? data : "", n, level);
    }
    char *sig = dbus_message_iter_get_signature(iter);
    if (!sig)
        return PyErr_NoMemory();
    // sig is the array's own signature: "a" then the element type.  The
    // types of all elements (of keys and values) are known from it, and
    // moving on tells whether another element follows.
    Py_ssize_t len = static_cast<Py_ssize_t>(strlen(sig));
    int key_type = 0, value_type = 0;
    PyObject *self;
    if (element_type == DBUS_TYPE_DICT_ENTRY) {
        // A dict key is a basic type, so it is one character and the value's type starts at index
        // 3. For "a{sv}" the length is 5: the key is 's', the value 'v', and the signature passed
        // on is the 2 characters "sv". For "a{s(ii)}" index 3 holds '(', which must become
        // DBUS_TYPE_STRUCT, the code read_value switches on.
        key_type = sig[2];
        value_type = sig[3] == DBUS_STRUCT_BEGIN_CHAR ? DBUS_TYPE_STRUCT : sig[3];
        self = make_container(&DBusPyDict_Type, sig + 2, len - 3, level);
    }
    else
        self = make_container(&DBusPyArray_Type, sig + 1, len - 1, level);
    dbus_free(sig);
    if (!self)
        return nullptr;
    // An empty array reports DBUS_TYPE_INVALID at once. The loops are then skipped and the
    // container is returned empty but still carrying its signature.
    bool more = dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID;

    if (element_type == DBUS_TYPE_DICT_ENTRY) {
        for (; more; more = dbus_message_iter_next(&sub)) {
            DBusMessageIter entry;
            dbus_message_iter_recurse(&sub, &entry);
            PyObject *key = read_value(&entry, key_type, 0, byte_arrays);
            if (!key) {
                Py_DECREF(self);
                return nullptr;
            }
            // Moves from the key to the value inside the entry; the outer iterator steps over
            // whole entries.
            dbus_message_iter_next(&entry);
            PyObject *value = read_value(&entry, value_type, 0, byte_arrays);
            // Neither reference is taken over by the dict, so both are released below. If a key
            // occurs twice in the message, the later value replaces the earlier one.
            int rc = value ? PyDict_SetItem(self, key, value) : -1;
            Py_DECREF(key);
            Py_XDECREF(value);
            if (rc < 0) {
                Py_DECREF(self);
                return nullptr;
            }
        }
        return self;
    }
    int fixed = read_fixed_array(&sub, element_type, self);
    if (fixed == 0) {
        Py_DECREF(self);
        return nullptr;
    }
    if (fixed < 0) {
        for (; more; more = dbus_message_iter_next(&sub)) {
            // The element type stays the same for the whole array. With 'v' the contents may still
            // differ, since read_value asks for the inner type of each variant.
            PyObject *item = read_value(&sub, element_type, 0, byte_arrays);
            int rc = item ? PyList_Append(self, item) : -1;
            Py_XDECREF(item);
            if (rc < 0) {
                Py_DECREF(self);
                return nullptr;
            }
        }
    }
    return self;
}

// Members of a struct can differ in type, so each is asked for its own, unlike array elements.
// Unlike the other values, the result is made by a full call of the Struct type, with the members
// gathered in a list first.
static PyObject *read_struct(DBusMessageIter *iter, long level, bool byte_arrays)
{
    PyObject *members = PyList_New(0);
    if (!members)
        return nullptr;
    DBusMessageIter sub;
    dbus_message_iter_recurse(iter, &sub);
    for (int type; (type = dbus_message_iter_get_arg_type(&sub)) != DBUS_TYPE_INVALID;) {
        PyObject *item = read_value(&sub, type, 0, byte_arrays);
        int rc = item ? PyList_Append(members, item) : -1;
        Py_XDECREF(item);
        if (rc < 0) {
            Py_DECREF(members);
            return nullptr;
        }
        dbus_message_iter_next(&sub);
    }
    // The list is the constructor's single argument, not one argument per member.
    PyObject *args = PyTuple_Pack(1, members);
    Py_DECREF(members);
    if (!args)
        return nullptr;
    PyObject *kwargs = nullptr;
    // At level 0 no keyword dictionary is built and the call gets null for it.
    if (level > 0) {
        kwargs = Py_BuildValue("{s:l}", "variant_level", level);
        if (!kwargs) {
            Py_DECREF(args);
            return nullptr;
        }
    }
    PyObject *self = PyObject_Call(reinterpret_cast<PyObject *>(&DBusPyStruct_Type), args, kwargs);
    Py_DECREF(args);
    Py_XDECREF(kwargs);
    return self;
}

// Reads the value at iter and returns a new reference, or null with an exception set. It recurses
// through read_array and read_struct for containers. It does not move iter on; the caller does
// that. depth is the number of variants directly around the value.
static PyObject *read_value(DBusMessageIter *iter, int type, long depth, bool byte_arrays)
{
    // libdbus writes exactly as many bytes as the type has, so each case must pass the member of
    // matching width.
    union {
        unsigned char y;
        dbus_bool_t b;
        dbus_int16_t n;
        dbus_uint16_t q;
        dbus_int32_t i;
        dbus_uint32_t u;
        dbus_int64_t x;
        dbus_uint64_t t;
        double d;
        const char *s;
        int h;
    } v;
    switch (type) {
    // A variant makes no object of its own; it only adds to the level of what it holds. An int32 5
    // inside two variants is read at depth 0, 1, then 2, and comes out as Int32 5 with
    // variant_level 2.
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(iter, &sub);
        return read_value(&sub, dbus_message_iter_get_arg_type(&sub), depth + 1, byte_arrays);
    }
    case DBUS_TYPE_BYTE:
        dbus_message_iter_get_basic(iter, &v.y);
        return DBusPyByte_New(v.y, depth);
    case DBUS_TYPE_BOOLEAN:
        dbus_message_iter_get_basic(iter, &v.b);
        return DBusPyBoolean_New(v.b != 0, depth);
    case DBUS_TYPE_INT16:
        dbus_message_iter_get_basic(iter, &v.n);
        return dbus_py_long_subtype_from_ll(&DBusPyInt16_Type, v.n, depth);
    case DBUS_TYPE_UINT16:
        dbus_message_iter_get_basic(iter, &v.q);
        return dbus_py_long_subtype_from_ll(&DBusPyUInt16_Type, v.q, depth);
    case DBUS_TYPE_INT32:
        dbus_message_iter_get_basic(iter, &v.i);
        return dbus_py_long_subtype_from_ll(&DBusPyInt32_Type, v.i, depth);
    case DBUS_TYPE_UINT32:
        dbus_message_iter_get_basic(iter, &v.u);
        return dbus_py_long_subtype_from_ll(&DBusPyUInt32_Type, v.u, depth);
    case DBUS_TYPE_INT64:
        dbus_message_iter_get_basic(iter, &v.x);
        return dbus_py_long_subtype_from_ll(&DBusPyInt64_Type, v.x, depth);
    case DBUS_TYPE_UINT64:
        dbus_message_iter_get_basic(iter, &v.t);
        return dbus_py_long_subtype_from_u64(&DBusPyUInt64_Type, v.t, false, depth);
    case DBUS_TYPE_DOUBLE:
        dbus_message_iter_get_basic(iter, &v.d);
        return make_double(v.d, depth);
    case DBUS_TYPE_STRING:
        dbus_message_iter_get_basic(iter, &v.s);
        return make_str(&DBusPyString_Type, v.s, depth);
    case DBUS_TYPE_OBJECT_PATH:
        dbus_message_iter_get_basic(iter, &v.s);
        return make_str(&DBusPyObjectPath_Type, v.s, depth);
    case DBUS_TYPE_SIGNATURE:
        dbus_message_iter_get_basic(iter, &v.s);
        return make_str(&DBusPySignature_Type, v.s, depth);
    case DBUS_TYPE_UNIX_FD: {
        // libdbus hands out a new descriptor; UnixFd keeps its own
        // duplicate, so this one is closed.
        dbus_message_iter_get_basic(iter, &v.h);
        PyObject *fd = DBusPyUnixFd_FromFd(v.h, depth);
        // A negative number means libdbus could not duplicate the descriptor, so there is nothing
        // to close. The close happens even when making the UnixFd failed, or the descriptor would
        // leak.
        if (v.h >= 0)
            close(v.h);
        return fd;
    }
    case DBUS_TYPE_ARRAY:
        return read_array(iter, depth, byte_arrays);
    case DBUS_TYPE_STRUCT:
        return read_struct(iter, depth, byte_arrays);
    default:
        // The type code is shown in hexadecimal: an unknown 'z' (0x7a) appears as '\7a'.
        PyErr_Format(PyExc_TypeError, "Unknown type '\\%x' in D-Bus message", type);
        return nullptr;
    }
}

PyObject *dbus_py_Message_get_args_list(DBusPyMessage *self, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"byte_arrays", nullptr};
    int byte_arrays = 0;
    // Refused here because the parser below is given the empty tuple and would not notice
    // positional arguments.
    if (PyTuple_GET_SIZE(args) != 0) {
        PyErr_SetString(PyExc_TypeError, "get_args_list takes no positional arguments");
        return nullptr;
    }
    if (kwargs && !PyArg_ParseTupleAndKeywords(dbus_py_empty_tuple, kwargs, "|i:get_args_list",
                                               const_cast<char **>(kwlist), &byte_arrays))
        return nullptr;
    if (!self->msg)
        return DBusPy_RaiseUnusableMessage();
    PyObject *list = PyList_New(0);
    if (!list)
        return nullptr;
    DBusMessageIter iter;
    // False means the body has no arguments, which is a normal message: the answer is an empty
    // list.
    if (!dbus_message_iter_init(self->msg, &iter))
        return list;
    for (int type; (type = dbus_message_iter_get_arg_type(&iter)) != DBUS_TYPE_INVALID;) {
        // PyList_Append adds its own reference, so item is released either way. One unreadable
        // argument discards the whole list; no partial result is returned.
        PyObject *item = read_value(&iter, type, 0, byte_arrays != 0);
        int rc = item ? PyList_Append(list, item) : -1;
        Py_XDECREF(item);
        if (rc < 0) {
            Py_DECREF(list);
            return nullptr;
        }
        dbus_message_iter_next(&iter);
    }
    return list;
}

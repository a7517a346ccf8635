// Byte (an int 0-255) and ByteArray (bytes), with levels in the registry.
#include "ductwork.h"

// Builds D-Bus bytes as an int subclass limited to 0-255 and byte arrays as a bytes subclass. The
// Byte constructor checks its argument, then hands a plain int and the level to a helper that
// makes the subtype. Repr, level lookup and clean-up are inherited from the base types.
static PyObject *Byte_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > 1) {
        PyErr_SetString(PyExc_TypeError,
                        "Byte constructor takes no more than one positional argument");
        return nullptr;
    }
    if (nargs < 1) {
        PyErr_SetString(PyExc_TypeError, "Byte constructor requires one positional argument");
        return nullptr;
    }
    long level = dbus_py_parse_variant_level(kwargs);
    if (level < 0)
        return nullptr;
    PyObject *obj = PyTuple_GET_ITEM(args, 0);
    long value;
    if (PyBytes_Check(obj)) {
        if (PyBytes_GET_SIZE(obj) != 1)
            goto bad_arg;
        // The cast keeps bytes above 127 positive: b'\xff' gives 255, where a signed char would
        // give -1.
        value = static_cast<unsigned char>(PyBytes_AS_STRING(obj)[0]);
    }
    else if (PyLong_Check(obj)) {
        // An int of this exact type and level is returned as it is, which works because the value
        // is immutable.
        if (Py_TYPE(obj) == cls && dbus_py_variant_level_get(obj) == level) {
            Py_INCREF(obj);
            return obj;
        }
        value = PyLong_AsLong(obj);
        if (value == -1 && PyErr_Occurred()) {
            // An int too large for a long ends as TypeError through bad_arg, while one that fits,
            // such as 256, gets the ValueError below.
            if (!PyErr_ExceptionMatches(PyExc_OverflowError))
                return nullptr;
            PyErr_Clear();
            goto bad_arg;
        }
        if (value < 0 || value > 255) {
            PyErr_SetString(PyExc_ValueError, "Integer outside range 0-255");
            return nullptr;
        }
    }
    else
        goto bad_arg;
    {
        PyObject *number = PyLong_FromLong(value);
        if (!number)
            return nullptr;
        PyObject *self = dbus_py_long_subtype_from(cls, number, level);
        Py_DECREF(number);
        return self;
    }
bad_arg:
    PyErr_SetString(PyExc_TypeError,
                    "Expected a bytes or str of length 1, or an int in the range 0-255");
    return nullptr;
}

// The one-character string of the byte, decoded as UTF-8 (so 128-255 fail).
static PyObject *Byte_str(PyObject *self)
{
    long value = PyLong_AsLong(self);
    if (value == -1 && PyErr_Occurred())
        return nullptr;
    if (value < 0 || value > 255) {
        PyErr_SetString(PyExc_ValueError, "Integer outside range 0-255");
        return nullptr;
    }
    // The range test above makes this narrowing lossless; 65 becomes the string 'A'.
    char c = static_cast<char>(value);
    return PyUnicode_DecodeUTF8(&c, 1, nullptr);
}

// The C type bounds value to 0-255, so no range check is needed.
PyObject *DBusPyByte_New(unsigned char value, long variant_level)
{
    return dbus_py_long_subtype_from_u64(&DBusPyByte_Type, value, false, variant_level);
}

PyTypeObject DBusPyByte_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Byte", 0, Py_TPFLAGS_BASETYPE, &DBusPyLongBase_Type);
    t.tp_doc = "Byte(value, /, *, variant_level=0)\n--\n\n" "Byte(value, variant_level=0)\n\n"
               "An int from 0 to 255, made from an int or from bytes of length 1.";
    t.tp_new = Byte_new;
    t.tp_str = Byte_str;
    return t;
}();

// Sets no slots of its own, so construction too comes from _BytesBase.
PyTypeObject DBusPyByteArray_Type = [] {
    PyTypeObject t = DBusPyType("dbus.ByteArray", 0, Py_TPFLAGS_BASETYPE, &DBusPyBytesBase_Type);
    t.tp_doc = "ByteArray(value=b'', /, *, variant_level=0)\n--\n\n" "ByteArray(value, variant_level=0)\n\n"
               "bytes sent as an array of bytes ('ay') in one piece.";
    return t;
}();

bool dbus_py_init_byte_types()
{
    return PyType_Ready(&DBusPyByte_Type) >= 0 && PyType_Ready(&DBusPyByteArray_Type) >= 0;
}

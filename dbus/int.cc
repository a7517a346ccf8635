// The integer types: Int16, UInt16, Int32, UInt32, Int64, UInt64 and
// Boolean, all int subclasses whose level lives in the registry.
#include "ductwork.h"

#include <cstring>
#include <type_traits>

// ---- range checks, shared with the marshaller ----

static bool long_in_range(PyObject *obj, long min, long max, const char *name, long *out)
{
    // A result of -1 is an error only if an exception is set, since -1 is also an ordinary value.
    // Numbers too large for a long already raise OverflowError in this call.
    long value = PyLong_AsLong(obj);
    if (value == -1 && PyErr_Occurred())
        return false;
    // Both bounds are inclusive. For Int16, 32767 passes, while 40000 raises "Value 40000 out of
    // range for Int16" and leaves *out unwritten.
    if (value < min || value > max) {
        PyErr_Format(PyExc_OverflowError, "Value %ld out of range for %s", value, name);
        return false;
    }
    *out = value;
    return true;
}

bool dbus_py_int16_range_check(PyObject *obj, dbus_int16_t *out)
{
    long v;
    // Once the range has been checked, the narrowing cast below cannot change the value.
    if (!long_in_range(obj, -0x8000L, 0x7fffL, "Int16", &v))
        return false;
    *out = static_cast<dbus_int16_t>(v);
    return true;
}

bool dbus_py_uint16_range_check(PyObject *obj, dbus_uint16_t *out)
{
    long v;
    // The lower bound of 0 is what refuses negative numbers: -1 converts without an exception and
    // then fails the range test.
    if (!long_in_range(obj, 0, 0xffffL, "UInt16", &v))
        return false;
    *out = static_cast<dbus_uint16_t>(v);
    return true;
}

bool dbus_py_int32_range_check(PyObject *obj, dbus_int32_t *out)
{
    long v;
    if (!long_in_range(obj, -0x80000000L, 0x7fffffffL, "Int32", &v))
        return false;
    *out = static_cast<dbus_int32_t>(v);
    return true;
}

bool dbus_py_uint32_range_check(PyObject *obj, dbus_uint32_t *out)
{
    // long_in_range cannot serve here, because a long may have only 32 bits and then cannot hold
    // 4294967295. The unsigned conversion itself raises OverflowError for negative numbers.
    unsigned long v = PyLong_AsUnsignedLong(obj);
    if (v == static_cast<unsigned long>(-1) && PyErr_Occurred())
        return false;
    // This can be true only where unsigned long is wider than 32 bits; elsewhere the conversion
    // above has already refused such values.
    if (v > 0xffffffffUL) {
        PyErr_Format(PyExc_OverflowError, "Value %lu out of range for UInt32", v);
        return false;
    }
    *out = static_cast<dbus_uint32_t>(v);
    return true;
}

bool dbus_py_int64_range_check(PyObject *obj, dbus_int64_t *out)
{
    // The conversion is the whole range check, as long long has exactly the 64 bits of the target
    // type.
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred())
        return false;
    *out = static_cast<dbus_int64_t>(v);
    return true;
}

bool dbus_py_uint64_range_check(PyObject *obj, dbus_uint64_t *out)
{
    // The largest valid value, 18446744073709551615, equals the error marker, so the exception has
    // to be consulted before refusing it. Negative numbers fail in the conversion.
    unsigned long long v = PyLong_AsUnsignedLongLong(obj);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return false;
    *out = static_cast<dbus_uint64_t>(v);
    return true;
}

// ---- construction ----

// An instance of the exact type made from the digits of an int, without the
// temporary int that the generic int constructor makes for subtypes.
PyObject *dbus_py_long_subtype_from(PyTypeObject *type, PyObject *value, long variant_level)
{
#if PY_VERSION_HEX < 0x030C0000
    // Before Python 3.12 an int keeps its sign in the size field and its magnitude in the digits:
    // -5 has size -1 and the single digit 5. Int subclasses take the general path below.
    if (PyLong_CheckExact(value)) {
        Py_ssize_t size = Py_SIZE(value);
        Py_ssize_t n = size < 0 ? -size : size;
        PyObject *self = type->tp_alloc(type, n);
        if (!self)
            return nullptr;
        // The allocation was given the plain digit count, so the signed size has to be put in
        // afterwards; without it every negative value would turn positive.
        Py_SET_SIZE(self, size);
        std::memcpy(reinterpret_cast<PyLongObject *>(self)->ob_digit,
                    reinterpret_cast<PyLongObject *>(value)->ob_digit, n * sizeof(digit));
        // Level 0 is not registered. If registering fails, the object is dropped and null is
        // returned with the exception set.
        if (variant_level > 0 && !dbus_py_variant_level_set(self, variant_level))
            Py_CLEAR(self);
        return self;
    }
#endif
    PyObject *args = PyTuple_Pack(1, value);
    if (!args)
        return nullptr;
    // Calling int's own tp_new, rather than that of type, makes an instance of type without
    // running int_new and its range check.
    PyObject *self = PyLong_Type.tp_new(type, args, nullptr);
    Py_DECREF(args);
    if (self && variant_level > 0 && !dbus_py_variant_level_set(self, variant_level))
        Py_CLEAR(self);
    return self;
}

PyObject *dbus_py_long_subtype_from_u64(PyTypeObject *type, unsigned long long magnitude,
                                        bool negative, long variant_level)
{
#if PY_VERSION_HEX < 0x030C0000
    // Our own static types are not collected, so the instance is made as
    // the int type makes its own: only the digits in use, no zeroing.
    if (!(type->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        // Counts the digits in use. With 30-bit digits, 5 needs one and 1073741824 (2 to the 30th)
        // needs two, the digits 0 and 1; zero needs none.
        Py_ssize_t n = 0;
        for (unsigned long long rest = magnitude; rest; rest >>= PyLong_SHIFT)
            n++;
        // Zero still gets room for one digit, because the first digit is written below whatever
        // the value.
        size_t size = static_cast<size_t>(type->tp_basicsize) +
                      static_cast<size_t>(n ? n : 1) * sizeof(digit);
        auto *self = static_cast<PyLongObject *>(PyObject_Malloc(size));
        if (!self)
            return PyErr_NoMemory();
        // As in dbus_py_long_subtype_from, a negative size marks a negative number, while the
        // digits hold only the magnitude.
        PyObject_InitVar(reinterpret_cast<PyVarObject *>(self), type, negative ? -n : n);
        self->ob_digit[0] = 0;
        // Digits are stored from the least significant up, each step taking the low bits and
        // shifting them out.
        for (Py_ssize_t i = 0; i < n; i++, magnitude >>= PyLong_SHIFT)
            self->ob_digit[i] = static_cast<digit>(magnitude & PyLong_MASK);
        PyObject *obj = reinterpret_cast<PyObject *>(self);
        if (variant_level > 0 && !dbus_py_variant_level_set(obj, variant_level))
            Py_CLEAR(obj);
        return obj;
    }
#endif
    // Python 3.12 and later, and types created at run time such as Python subclasses, go through
    // an ordinary int that is then converted.
    PyObject *value = PyLong_FromUnsignedLongLong(magnitude);
    // The negation may fail and leave value null, so the single test after it covers both calls.
    if (value && negative)
        Py_SETREF(value, PyNumber_Negative(value));
    if (!value)
        return nullptr;
    PyObject *self = dbus_py_long_subtype_from(type, value, variant_level);
    Py_DECREF(value);
    return self;
}

PyObject *dbus_py_long_subtype_from_ll(PyTypeObject *type, long long value, long variant_level)
{
    // Negating in unsigned arithmetic avoids signed overflow for the lowest value:
    // -9223372036854775808 has no positive long long counterpart, but here gives the magnitude
    // 9223372036854775808. For -5 the result is 5.
    unsigned long long magnitude =
        value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    return dbus_py_long_subtype_from_u64(type, magnitude, value < 0, variant_level);
}

// The call of a type object with the arguments of the fast convention,
// through the ordinary tp_new/tp_init path.
static PyObject *call_through_type(PyObject *type, PyObject *const *args, size_t nargsf,
                                   PyObject *kwnames)
{
    // nargsf may carry a flag bit beside the count, which this macro removes.
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *tuple = PyTuple_New(nargs);
    if (!tuple)
        return nullptr;
    for (Py_ssize_t i = 0; i < nargs; i++) {
        // The caller only lends the arguments, while PyTuple_SET_ITEM takes over a reference, so
        // each one needs its own.
        Py_INCREF(args[i]);
        PyTuple_SET_ITEM(tuple, i, args[i]);
    }
    PyObject *kwargs = nullptr;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        kwargs = PyDict_New();
        if (!kwargs) {
            Py_DECREF(tuple);
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); i++) {
            // Keyword values follow the positional ones in args. For Int32(5, variant_level=1),
            // nargs is 1, so the first name belongs to args[1].
            if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0) {
                Py_DECREF(tuple);
                Py_DECREF(kwargs);
                return nullptr;
            }
        }
    }
    // tp_call is used directly because PyObject_Call would choose the type's vectorcall function
    // and so end up here again without end.
    PyObject *result = PyType_Type.tp_call(type, tuple, kwargs);
    Py_DECREF(tuple);
    Py_XDECREF(kwargs);
    return result;
}

// Lets the base type build the object first and then range-checks the finished int, so whatever
// the base accepts as an argument is tested by its resulting value. value is only a scratch
// target; a failed check drops the object and leaves the exception.
template <class T, bool (*check)(PyObject *, T *)>
static PyObject *int_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    PyObject *self = DBusPyLongBase_Type.tp_new(cls, args, kwargs);
    T value;
    if (self && !check(self, &value))
        Py_CLEAR(self);
    return self;
}

// Int32(5) and the like: the common call with one plain int is made here
// directly; everything else goes through tp_new.
template <class T, bool (*check)(PyObject *, T *), PyTypeObject *type>
static PyObject *int_vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                PyObject *kwnames)
{
    // The comparison with type keeps the shortcut from making an object of the wrong type for any
    // other callable. As keywords are excluded, no level can have been given, and 0 is passed on.
    if (callable == reinterpret_cast<PyObject *>(type) && !kwnames &&
        PyVectorcall_NARGS(nargsf) == 1 && PyLong_CheckExact(args[0])) {
        T value;
        if (!check(args[0], &value))
            return nullptr;
        // Only UInt64 holds values above 9223372036854775807, which would not fit the long long
        // parameter of the other helper.
        if constexpr (std::is_same_v<T, dbus_uint64_t>)
            return dbus_py_long_subtype_from_u64(type, value, false, 0);
        else
            return dbus_py_long_subtype_from_ll(type, value, 0);
    }
    return call_through_type(callable, args, nargsf, kwnames);
}

// Uses the same check for tp_new and for the shortcut, so both ways of creating an object enforce
// one range. CTYPE has to match the output type of CHECK. The size 0 is replaced by the base
// type's size in PyType_Ready.
#define INT_TYPE(NAME, CTYPE, CHECK, DOC)                                                      \
    PyTypeObject DBusPy##NAME##_Type = [] {                                                    \
        PyTypeObject t = DBusPyType("dbus." #NAME, 0, Py_TPFLAGS_BASETYPE,                     \
                                    &DBusPyLongBase_Type);                                     \
        t.tp_doc = DOC;                                                                        \
        t.tp_new = int_new<CTYPE, CHECK>;                                                      \
        t.tp_vectorcall = int_vectorcall<CTYPE, CHECK, &DBusPy##NAME##_Type>;                  \
        return t;                                                                              \
    }()

INT_TYPE(Int16, dbus_int16_t, dbus_py_int16_range_check,
         "Int16(value=0, /, *, variant_level=0)\n--\n\n"
         "Int16(value, variant_level=0)\n\nAn int holding a signed 16-bit integer (-32768 to 32767).");
INT_TYPE(UInt16, dbus_uint16_t, dbus_py_uint16_range_check,
         "UInt16(value=0, /, *, variant_level=0)\n--\n\n"
         "UInt16(value, variant_level=0)\n\nAn int holding an unsigned 16-bit integer (0 to 65535).");
INT_TYPE(Int32, dbus_int32_t, dbus_py_int32_range_check,
         "Int32(value=0, /, *, variant_level=0)\n--\n\n"
         "Int32(value, variant_level=0)\n\nAn int holding a signed 32-bit integer.");
INT_TYPE(UInt32, dbus_uint32_t, dbus_py_uint32_range_check,
         "UInt32(value=0, /, *, variant_level=0)\n--\n\n"
         "UInt32(value, variant_level=0)\n\nAn int holding an unsigned 32-bit integer.");
INT_TYPE(Int64, dbus_int64_t, dbus_py_int64_range_check,
         "Int64(value=0, /, *, variant_level=0)\n--\n\n"
         "Int64(value, variant_level=0)\n\nAn int holding a signed 64-bit integer.");
INT_TYPE(UInt64, dbus_uint64_t, dbus_py_uint64_range_check,
         "UInt64(value=0, /, *, variant_level=0)\n--\n\n"
         "UInt64(value, variant_level=0)\n\nAn int holding an unsigned 64-bit integer.");

// ---- Boolean ----

static PyObject *Boolean_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"_", "variant_level", nullptr};
    // Without an argument the value is None, which is false, so Boolean() equals 0.
    PyObject *value = Py_None;
    long level = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|Ol:__new__", const_cast<char **>(kwlist),
                                     &value, &level))
        return nullptr;
    if (level < 0) {
        PyErr_SetString(PyExc_ValueError, "variant_level must be non-negative");
        return nullptr;
    }
    // Any object is accepted and reduced to its truth value, so Boolean(7) stores 1. A negative
    // result means that the object's own truth test raised an exception.
    int truth = PyObject_IsTrue(value);
    if (truth < 0)
        return nullptr;
    PyObject *number = PyLong_FromLong(truth);
    if (!number)
        return nullptr;
    PyObject *self = dbus_py_long_subtype_from(cls, number, 0);
    Py_DECREF(number);
    // A level given by keyword takes effect; the positional one is only
    // checked, as the parse format accepts it.
    long kw_level = 0;
    // A null lookup result means either that the key is absent or that the lookup failed, and the
    // second branch separates the two. It is also reached when self is null, where Py_CLEAR does
    // nothing.
    if (self && kwargs && PyDict_GetItemWithError(kwargs, dbus_py_variant_level_const))
        kw_level = level;
    else if (PyErr_Occurred())
        Py_CLEAR(self);
    if (self && kw_level > 0 && !dbus_py_variant_level_set(self, kw_level))
        Py_CLEAR(self);
    return self;
}

// Gives "dbus.Boolean(True)" at level 0 and "dbus.Boolean(True, variant_level=1)" at level 1. The
// level is read as an attribute, so the result has to be converted and checked like any Python
// object.
static PyObject *Boolean_repr(PyObject *self)
{
    PyObject *level_obj = PyObject_GetAttr(self, dbus_py_variant_level_const);
    if (!level_obj)
        return nullptr;
    long level = PyLong_AsLong(level_obj);
    Py_DECREF(level_obj);
    if (level == -1 && PyErr_Occurred())
        return nullptr;
    int truth = PyObject_IsTrue(self);
    if (truth < 0)
        return nullptr;
    const char *text = truth ? "True" : "False";
    if (level > 0)
        return PyUnicode_FromFormat("%s(%s, variant_level=%ld)", Py_TYPE(self)->tp_name, text,
                                    level);
    return PyUnicode_FromFormat("%s(%s)", Py_TYPE(self)->tp_name, text);
}

// Skips argument parsing and Boolean_new, since a C++ bool can only give 0 or 1.
PyObject *DBusPyBoolean_New(bool value, long variant_level)
{
    return dbus_py_long_subtype_from_u64(&DBusPyBoolean_Type, value ? 1 : 0, false, variant_level);
}

PyTypeObject DBusPyBoolean_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Boolean", 0, Py_TPFLAGS_BASETYPE, &DBusPyLongBase_Type);
    t.tp_doc = "Boolean(value=False, /, *, variant_level=0)\n--\n\n" "Boolean(value=None, variant_level=0)\n\n"
               "A D-Bus boolean: an int that is 1 when value is true, else 0.";
    t.tp_new = Boolean_new;
    t.tp_repr = Boolean_repr;
    return t;
}();

// Must succeed before any instance is made: PyType_Ready fills in the inherited slots, among them
// the tp_basicsize from which dbus_py_long_subtype_from_u64 works out its allocation. The loop
// stops at the first failure with the exception set.
bool dbus_py_init_int_types()
{
    PyTypeObject *types[] = {&DBusPyInt16_Type, &DBusPyUInt16_Type, &DBusPyInt32_Type,
                             &DBusPyUInt32_Type, &DBusPyInt64_Type, &DBusPyUInt64_Type,
                             &DBusPyBoolean_Type};
    for (PyTypeObject *t : types)
        if (PyType_Ready(t) < 0)
            return false;
    return true;
}

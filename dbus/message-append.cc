// Writing Python values into a message body: guessing signatures and
// appending values through a libdbus append iterator.
//
// libdbus's argument checks abort the process, so whatever it would refuse
// is checked here first: names and signatures of values, the total nesting
// depth, the length of the body signature and of byte arrays.
#include "ductwork.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// D-Bus allows 32 nested arrays and 32 nested structs in a signature, and
// 64 containers in all (variants included) around any value; libdbus
// rejects a deeper message when it is received.
static constexpr int MAX_TOTAL_DEPTH = 2 * DBUS_MAXIMUM_TYPE_RECURSION_DEPTH;

// Both texts speak from the signature's side: more_items when types are left without arguments,
// fewer_items when arguments are left without a type.
static const char more_items[] = "More items found in D-Bus signature than in Python arguments";
static const char fewer_items[] = "Fewer items found in D-Bus signature than in Python arguments";

// Sets the exception and returns false, so that the append functions can refuse a value with a
// single return statement.
static bool too_deep()
{
    PyErr_Format(PyExc_ValueError,
                 "D-Bus values may not be nested more than %d containers deep "
                 "(arrays, structs, dict entries and variants)",
                 MAX_TOTAL_DEPTH);
    return false;
}

// Types whose instances cannot carry a __dbus_object_path__ attribute: the
// built-in value types and our own, whose static type objects define none.
static bool has_no_path_attribute(PyTypeObject *type)
{
    // Exact types are compared, not subclasses: a Python subclass of int or str can define the
    // attribute and must still go through the lookup.
    return type == &PyLong_Type || type == &PyUnicode_Type || type == &PyFloat_Type ||
           type == &PyBytes_Type || type == &PyBool_Type || type == &PyList_Type ||
           type == &PyTuple_Type || type == &PyDict_Type || type == &DBusPyInt16_Type ||
           type == &DBusPyUInt16_Type || type == &DBusPyInt32_Type ||
           type == &DBusPyUInt32_Type || type == &DBusPyInt64_Type ||
           type == &DBusPyUInt64_Type || type == &DBusPyByte_Type ||
           type == &DBusPyBoolean_Type || type == &DBusPyDouble_Type ||
           type == &DBusPyString_Type || type == &DBusPyObjectPath_Type ||
           type == &DBusPySignature_Type || type == &DBusPyByteArray_Type ||
           type == &DBusPyArray_Type || type == &DBusPyDict_Type ||
           type == &DBusPyStruct_Type || type == &DBusPyUnixFd_Type;
}

// The __dbus_object_path__ attribute (new reference) or null.  Null with
// an exception set is a failure: SystemExit and KeyboardInterrupt pass,
// every other lookup failure counts as an absent attribute.
static PyObject *object_path_attribute(PyObject *obj)
{
    // The common types skip the lookup, which would otherwise raise and clear an AttributeError
    // for nearly every value. For other types the lookup may run user code.
    if (has_no_path_attribute(Py_TYPE(obj)))
        return nullptr;
    PyObject *attr = PyObject_GetAttr(obj, dbus_py__dbus_object_path__const);
    if (attr)
        return attr;
    // These two stay set when null is returned, so callers have to test PyErr_Occurred after a
    // null result before treating the attribute as absent.
    if (PyErr_ExceptionMatches(PyExc_SystemExit) ||
        PyErr_ExceptionMatches(PyExc_KeyboardInterrupt))
        return nullptr;
    PyErr_Clear();
    return nullptr;
}

// ---- guessing ----

// Append to out the signature of obj.  With level non-null the caller wants
// the value's own type and its level; without, a value inside a variant is
// "v".  depth counts the containers around obj.
static bool guess(PyObject *obj, std::string &out, long *level, int depth)
{
    // This also ends the recursion for a list that contains itself: each round adds one to depth,
    // and the round at depth 65 fails. On failure out may hold a partial signature, which callers
    // discard.
    if (depth > MAX_TOTAL_DEPTH || out.size() > DBUS_MAXIMUM_SIGNATURE_LENGTH) {
        PyErr_SetString(PyExc_ValueError,
                        "Unable to guess signature: values nested too deeply or signature "
                        "longer than 255 characters");
        return false;
    }
    // A nested value with a variant level above 0 is just "v" to its container; its real type is
    // guessed later, when append_variant calls back with level set. That call needs the inner
    // type, so it does not stop here.
    long own_level = dbus_py_variant_level_of(obj);
    if (level)
        *level = own_level;
    else if (own_level > 0) {
        out += 'v';
        return true;
    }
    // Python's bool is a subclass of int, so without this early test True would reach the integer
    // branch and be guessed as "i".
    if (obj == Py_True || obj == Py_False) {
        out += 'b';
        return true;
    }
    // Comes before the type tests, so an object with the attribute is an object path even if it is
    // also a str, list or dict subclass. Only the attribute's type is checked here; append_string
    // validates the path text.
    PyObject *path = object_path_attribute(obj);
    if (path) {
        bool is_string = PyUnicode_Check(path) || PyBytes_Check(path);
        Py_DECREF(path);
        if (!is_string) {
            PyErr_SetString(PyExc_TypeError, "__dbus_object_path__ must be a string");
            return false;
        }
        out += 'o';
        return true;
    }
    if (PyErr_Occurred())
        return false;

    // The D-Bus integer types are told apart by class, never by value. A plain int is "i" whatever
    // its size, so one too large for 32 bits is only refused when the value is converted for
    // appending.
    if (PyLong_Check(obj)) {
        if (PyObject_TypeCheck(obj, &DBusPyUInt64_Type))
            out += 't';
        else if (PyObject_TypeCheck(obj, &DBusPyInt64_Type))
            out += 'x';
        else if (PyObject_TypeCheck(obj, &DBusPyUInt32_Type))
            out += 'u';
        else if (PyObject_TypeCheck(obj, &DBusPyInt32_Type))
            out += 'i';
        else if (PyObject_TypeCheck(obj, &DBusPyUInt16_Type))
            out += 'q';
        else if (PyObject_TypeCheck(obj, &DBusPyInt16_Type))
            out += 'n';
        else if (PyObject_TypeCheck(obj, &DBusPyByte_Type))
            out += 'y';
        else if (PyObject_TypeCheck(obj, &DBusPyBoolean_Type))
            out += 'b';
        else
            out += 'i';
        return true;
    }
    if (PyUnicode_Check(obj)) {
        if (PyObject_TypeCheck(obj, &DBusPyObjectPath_Type))
            out += 'o';
        else if (PyObject_TypeCheck(obj, &DBusPySignature_Type))
            out += 'g';
        else
            out += 's';
        return true;
    }
    if (PyObject_TypeCheck(obj, &DBusPyUnixFd_Type)) {
        out += 'h';
        return true;
    }
    if (PyFloat_Check(obj)) {
        out += 'd';
        return true;
    }
    // Plain bytes are guessed as a string, and only a ByteArray as "ay". To send plain bytes as a
    // byte array the caller has to give the signature.
    if (PyBytes_Check(obj)) {
        out += PyObject_TypeCheck(obj, &DBusPyByteArray_Type) ? "ay" : "s";
        return true;
    }
    if (PyTuple_Check(obj)) {
        Py_ssize_t n = PyTuple_GET_SIZE(obj);
        if (n == 0) {
            PyErr_SetString(PyExc_ValueError, "D-Bus structs cannot be empty");
            return false;
        }
        out += '(';
        // Items are guessed with a null level, so an item that carries a variant level adds "v".
        // The tuple (1, 'a') gives "(is)". The tuple keeps its items alive, so no extra references
        // are taken here.
        for (Py_ssize_t i = 0; i < n; i++)
            if (!guess(PyTuple_GET_ITEM(obj, i), out, nullptr, depth + 1))
                return false;
        out += ')';
        return true;
    }
    if (PyList_Check(obj)) {
        if (PyObject_TypeCheck(obj, &DBusPyArray_Type)) {
            // A signature stored on the Array wins over its items, which are then not looked at.
            // This is what lets an empty Array be guessed: with the signature "s" the result is
            // "as".
            PyObject *sig = reinterpret_cast<DBusPyArray *>(obj)->signature;
            if (sig && PyUnicode_Check(sig)) {
                const char *text = PyUnicode_AsUTF8(sig);
                if (!text)
                    return false;
                out += 'a';
                out += text;
                return true;
            }
        }
        if (PyList_GET_SIZE(obj) == 0) {
            PyErr_SetString(PyExc_ValueError, "Unable to guess signature from an empty list");
            return false;
        }
        out += 'a';
        // Only the first item decides the element type: [1, 'a'] is guessed as "ai", and the
        // string then fails when it is converted. The extra reference keeps the item alive should
        // user code run by the guess change the list.
        PyObject *first = PyList_GET_ITEM(obj, 0);
        Py_INCREF(first);
        bool ok = guess(first, out, nullptr, depth + 1);
        Py_DECREF(first);
        return ok;
    }
    if (PyDict_Check(obj)) {
        if (PyObject_TypeCheck(obj, &DBusPyDict_Type)) {
            // The stored signature covers key and value together, so "sv" gives "a{sv}", and an
            // empty Dict can be guessed.
            PyObject *sig = reinterpret_cast<DBusPyDict *>(obj)->signature;
            if (sig && PyUnicode_Check(sig)) {
                const char *text = PyUnicode_AsUTF8(sig);
                if (!text)
                    return false;
                out += "a{";
                out += text;
                out += '}';
                return true;
            }
        }
        // Only the first entry is read, and it stands for the whole dict. PyDict_Next lends its
        // references, so both are held while guessing may run user code.
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        if (!PyDict_Next(obj, &pos, &key, &value)) {
            PyErr_SetString(PyExc_ValueError, "Unable to guess signature from an empty dict");
            return false;
        }
        Py_INCREF(key);
        Py_INCREF(value);
        out += "a{";
        // Key and value sit inside two containers, the array and the dict entry, hence depth + 2.
        // A container as key is not refused here; the callers' signature validation catches it.
        bool ok = guess(key, out, nullptr, depth + 2) && guess(value, out, nullptr, depth + 2);
        Py_DECREF(key);
        Py_DECREF(value);
        if (ok)
            out += '}';
        return ok;
    }
    PyErr_Format(PyExc_TypeError, "Don't know which D-Bus type to use to encode type \"%s\"",
                 Py_TYPE(obj)->tp_name);
    return false;
}

// The signature of an argument tuple, without the struct's parentheses.
static bool guess_arguments(PyObject *args, std::string &out)
{
    // An empty tuple would be refused by guess as an empty struct, but a message without arguments
    // is legal and has an empty signature.
    if (PyTuple_GET_SIZE(args) == 0)
        return true;
    // Depth -1 makes up for the argument tuple, which is no container in the message: its items
    // are then guessed at depth 0.
    if (!guess(args, out, nullptr, -1))
        return false;
    if (out.size() < 2) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Internal error: _signature_string_from_pyobject returned a bad result");
        return false;
    }
    // Cuts the outer parentheses: for the arguments (1, 'a') the guess "(is)" becomes "is". The
    // size test above keeps size() - 2 from wrapping around.
    out = out.substr(1, out.size() - 2);
    return true;
}

PyObject *dbus_py_Message_guess_signature(PyObject *, PyObject *args)
{
    std::string sig;
    if (!guess_arguments(args, sig))
        return nullptr;
    // The guess can still be invalid, for instance through a signature stored on an Array or a
    // container used as a dict key.
    if (!dbus_signature_validate(sig.c_str(), nullptr)) {
        PyErr_SetString(PyExc_ValueError, "Corrupt type signature");
        return nullptr;
    }
    return DBusPySignature_FromStringAndSize(sig.data(), static_cast<Py_ssize_t>(sig.size()));
}

// ---- appending ----

static bool append_object(DBusMessageIter *it, DBusSignatureIter *sig, PyObject *obj, int depth);

static bool no_memory()
{
    PyErr_NoMemory();
    return false;
}

// The UTF-8 text of a str or bytes value for s, g and o, checked as libdbus
// requires: no NUL inside, valid UTF-8.
static bool string_value(PyObject *obj, const char **text)
{
    Py_ssize_t size;
    if (PyUnicode_Check(obj)) {
        *text = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!*text)
            return false;
        // libdbus takes a C string and would stop at the first NUL. A value of 4 bytes with a NUL
        // in third place has strlen 2, and the mismatch reveals it.
        if (static_cast<size_t>(size) != strlen(*text)) {
            PyErr_SetString(PyExc_ValueError, "embedded null character");
            return false;
        }
    }
    else if (PyBytes_Check(obj)) {
        char *buffer;
        if (PyBytes_AsStringAndSize(obj, &buffer, &size) < 0)
            return false;
        if (static_cast<size_t>(size) != strlen(buffer)) {
            PyErr_SetString(PyExc_ValueError, "embedded null byte");
            return false;
        }
        *text = buffer;
    }
    else {
        PyErr_SetString(PyExc_TypeError, "Expected a string or unicode object");
        return false;
    }
    // Needed for str as well as bytes. The resulting text points into the Python object, so it may
    // be used only while the caller keeps that object alive.
    if (!dbus_validate_utf8(*text, nullptr)) {
        PyErr_SetString(PyExc_UnicodeError,
                        "String parameters to be sent over D-Bus must be valid UTF-8 with no "
                        "noncharacter code points");
        return false;
    }
    return true;
}

static bool append_string(DBusMessageIter *it, int type, PyObject *obj)
{
    // Holds the new reference from the attribute lookup. Since text may point into this object, it
    // is released only after the append.
    PyObject *path = nullptr;
    if (type == DBUS_TYPE_OBJECT_PATH) {
        path = object_path_attribute(obj);
        if (!path && PyErr_Occurred())
            return false;
        if (path) {
            if (!PyUnicode_Check(path) && !PyBytes_Check(path)) {
                Py_DECREF(path);
                PyErr_SetString(PyExc_TypeError, "__dbus_object_path__ must be a string");
                return false;
            }
            obj = path;
        }
    }
    const char *text;
    bool ok = string_value(obj, &text);
    if (ok && type == DBUS_TYPE_OBJECT_PATH && !dbus_validate_path(text, nullptr)) {
        // libdbus aborts on an invalid path; say why it is invalid.
        if (dbus_py_validate_object_path(text))
            PyErr_Format(PyExc_ValueError, "Invalid object path '%s'", text);
        ok = false;
    }
    if (ok && type == DBUS_TYPE_SIGNATURE && !dbus_signature_validate(text, nullptr)) {
        PyErr_SetString(PyExc_ValueError, "Corrupt type signature");
        ok = false;
    }
    // For string types libdbus wants the address of the char pointer, not the pointer itself. The
    // content has been validated by now, so a failure is reported as lack of memory.
    if (ok && !dbus_message_iter_append_basic(it, type, &text))
        ok = no_memory();
    Py_XDECREF(path);
    return ok;
}

static bool byte_value(PyObject *obj, unsigned char *out)
{
    // A one-byte bytes object counts as its byte value, so b'A' gives 65. Any other length,
    // including empty, is an error.
    if (PyBytes_Check(obj)) {
        if (PyBytes_GET_SIZE(obj) != 1) {
            PyErr_Format(PyExc_ValueError, "Expected a length-1 bytes but found %zd bytes",
                         PyBytes_GET_SIZE(obj));
            return false;
        }
        *out = static_cast<unsigned char>(PyBytes_AS_STRING(obj)[0]);
        return true;
    }
    // -1 is both a possible value and the error mark, so the exception decides. A real -1 goes on
    // to the range test and is refused there.
    long value = PyLong_AsLong(obj);
    if (value == -1 && PyErr_Occurred())
        return false;
    if (value < 0 || value > 255) {
        PyErr_Format(PyExc_ValueError, "%d outside range for a byte value",
                     static_cast<int>(value));
        return false;
    }
    *out = static_cast<unsigned char>(value);
    return true;
}

// u, x and t take anything int() takes.
template <class T, bool (*check)(PyObject *, T *)>
static bool wide_value(PyObject *obj, T *out)
{
    // So 3.7 is written as 3 and the string '12' as 12. The range check works on the converted
    // number, a new reference that is dropped on both outcomes.
    PyObject *number = PyNumber_Long(obj);
    if (!number)
        return false;
    bool ok = check(number, out);
    Py_DECREF(number);
    return ok;
}

static bool bool_value(PyObject *obj, dbus_bool_t *out)
{
    // Uses Python truth, so the string 'no' is true and an empty list is false. Only a failing
    // truth test makes this return false; a false value is a success.
    int truth = PyObject_IsTrue(obj);
    if (truth < 0)
        return false;
    *out = truth ? TRUE : FALSE;
    return true;
}

static bool double_value(PyObject *obj, double *out)
{
    *out = PyFloat_AsDouble(obj);
    // -1.0 is a legal double, so it counts as a failure only together with a pending exception.
    return !(*out == -1.0 && PyErr_Occurred());
}

static bool fd_value(PyObject *obj, int *out)
{
    if (PyObject_TypeCheck(obj, &DBusPyUnixFd_Type)) {
        *out = DBusPyUnixFd_Get(obj);
        return true;
    }
    if (PyLong_Check(obj)) {
        long value = PyLong_AsLong(obj);
        if (value == -1 && PyErr_Occurred())
            return false;
        // Where long is wider than int, a larger value would be cut down by the cast to some other
        // descriptor number.
        if (value < INT_MIN || value > INT_MAX) {
            PyErr_Format(PyExc_ValueError, "out of int range: %ld", value);
            return false;
        }
        *out = static_cast<int>(value);
        return true;
    }
    PyErr_SetString(PyExc_TypeError, "Expected an int or a dbus.UnixFd for a file descriptor");
    return false;
}

template <class T> static bool append_basic(DBusMessageIter *it, int type, T value)
{
    if (!dbus_message_iter_append_basic(it, type, &value))
        return no_memory();
    return true;
}

template <class T, bool (*convert)(PyObject *, T *)>
static bool append_converted(DBusMessageIter *it, int type, PyObject *obj)
{
    // Conversion comes first, so nothing is written for a value that does not fit. value is read
    // only after convert has returned true.
    T value;
    return convert(obj, &value) && append_basic(it, type, value);
}

// Items of a list or Array, read without the iteration protocol (which
// these two types do not override); other iterables go through it.
class Items {
  public:
    // The object is borrowed and must outlive the Items; only the iterator is owned. If no
    // iterator can be made, ok() is false and the exception stays set.
    explicit Items(PyObject *obj) : obj_(obj)
    {
        // The types are compared exactly because a subclass may override __iter__, which reading
        // the list storage directly would bypass.
        fast_ = Py_TYPE(obj) == &PyList_Type || Py_TYPE(obj) == &DBusPyArray_Type;
        if (!fast_)
            iter_ = PyObject_GetIter(obj);
    }
    ~Items() { Py_XDECREF(iter_); }
    bool ok() const { return fast_ || iter_; }
    // A new reference, or null at the end (with an exception set on error).
    PyObject *next()
    {
        if (!fast_)
            return PyIter_Next(iter_);
        // The size is read at each call, so a list that shrinks while its items are being appended
        // ends the loop early instead of being read past its end.
        if (index_ >= PyList_GET_SIZE(obj_))
            return nullptr;
        PyObject *item = PyList_GET_ITEM(obj_, index_++);
        Py_INCREF(item);
        return item;
    }
    Py_ssize_t size_hint() const { return fast_ ? PyList_GET_SIZE(obj_) : -1; }

  private:
    PyObject *obj_;
    PyObject *iter_ = nullptr;
    Py_ssize_t index_ = 0;
    bool fast_;
};

// A list of fixed-size numbers converted exactly as one-by-one appending
// would, and written in blocks with the fixed-array append.
template <class T, bool (*convert)(PyObject *, T *)>
static int append_fixed_items(DBusMessageIter *sub, int type, PyObject *obj)
{
    // The values are collected on the stack and flushed whenever the block is full: 5000 items go
    // out as 2048, 2048 and 904. A failure may leave earlier blocks written, so the caller has to
    // abandon the container.
    constexpr int block = 2048;
    T values[block];
    int filled = 0;
    // The list may change under user code called by a conversion, so its
    // size is read again at every step.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); i++) {
        // The list only lends the item. Without a reference of its own, a conversion that runs
        // user code could remove the item from the list and free it while in use.
        PyObject *item = PyList_GET_ITEM(obj, i);
        Py_INCREF(item);
        bool ok = convert(item, &values[filled]);
        Py_DECREF(item);
        if (!ok)
            return 0;
        if (++filled == block) {
            const T *data = values;
            if (!dbus_message_iter_append_fixed_array(sub, type, &data, filled))
                return no_memory();
            filled = 0;
        }
    }
    const T *data = values;
    // Writes the last, partly filled block. An empty list leaves filled at 0, so nothing is
    // appended and the array is validly empty.
    if (filled && !dbus_message_iter_append_fixed_array(sub, type, &data, filled))
        return no_memory();
    return 1;
}

// For n, q and i the object goes straight to its range check, without the int() conversion that
// wide_value does for u, x and t.
static bool int16_value(PyObject *o, dbus_int16_t *v) { return dbus_py_int16_range_check(o, v); }
static bool uint16_value(PyObject *o, dbus_uint16_t *v) { return dbus_py_uint16_range_check(o, v); }
static bool int32_value(PyObject *o, dbus_int32_t *v) { return dbus_py_int32_range_check(o, v); }

// 1 written, 0 failed, -1 not a case for the fixed-array path.
static int append_fixed_list(DBusMessageIter *sub, int type, PyObject *obj)
{
    if (Py_TYPE(obj) != &PyList_Type && Py_TYPE(obj) != &DBusPyArray_Type)
        return -1;
    switch (type) {
    case DBUS_TYPE_BYTE:
        return append_fixed_items<unsigned char, byte_value>(sub, type, obj);
    case DBUS_TYPE_BOOLEAN:
        return append_fixed_items<dbus_bool_t, bool_value>(sub, type, obj);
    case DBUS_TYPE_INT16:
        return append_fixed_items<dbus_int16_t, int16_value>(sub, type, obj);
    case DBUS_TYPE_UINT16:
        return append_fixed_items<dbus_uint16_t, uint16_value>(sub, type, obj);
    case DBUS_TYPE_INT32:
        return append_fixed_items<dbus_int32_t, int32_value>(sub, type, obj);
    case DBUS_TYPE_UINT32:
        return append_fixed_items<dbus_uint32_t,
                                  wide_value<dbus_uint32_t, dbus_py_uint32_range_check>>(sub, type,
                                                                                          obj);
    case DBUS_TYPE_INT64:
        return append_fixed_items<dbus_int64_t,
                                  wide_value<dbus_int64_t, dbus_py_int64_range_check>>(sub, type,
                                                                                        obj);
    case DBUS_TYPE_UINT64:
        return append_fixed_items<dbus_uint64_t,
                                  wide_value<dbus_uint64_t, dbus_py_uint64_range_check>>(sub, type,
                                                                                          obj);
    case DBUS_TYPE_DOUBLE:
        return append_fixed_items<double, double_value>(sub, type, obj);
    // Strings, variants and containers have no fixed size and take the item-by-item path. Unix
    // file descriptors do as well, since libdbus does not accept them in a fixed-array append.
    default:
        return -1;
    }
}

static bool append_array(DBusMessageIter *it, DBusSignatureIter *sig, PyObject *obj, int depth)
{
    // depth counts the containers already around this array, and the array adds one. At depth 63
    // it is the 64th and allowed; at depth 64 it is refused.
    if (depth + 1 > MAX_TOTAL_DEPTH)
        return too_deep();
    DBusSignatureIter element;
    dbus_signature_iter_recurse(sig, &element);
    int element_type = dbus_signature_iter_get_current_type(&element);
    // This string is allocated by libdbus and belongs to the caller. It is needed only to open the
    // container, and each way out from here has to release it with dbus_free.
    char *element_sig = dbus_signature_iter_get_signature(&element);
    if (!element_sig)
        return no_memory();

    bool ok = true;
    Py_ssize_t byte_count = 0;
    if (element_type == DBUS_TYPE_BYTE && PyBytes_Check(obj)) {
        // libdbus aborts on a fixed array longer than the D-Bus limit.
        byte_count = PyBytes_GET_SIZE(obj);
        // Checked before the container is opened, so there is nothing to abandon. The limit also
        // makes the later cast of byte_count to int lossless.
        if (byte_count > DBUS_MAXIMUM_ARRAY_LENGTH) {
            PyErr_Format(PyExc_ValueError,
                         "Byte array of %zd bytes is longer than the D-Bus limit of %d bytes",
                         byte_count, DBUS_MAXIMUM_ARRAY_LENGTH);
            dbus_free(element_sig);
            return false;
        }
    }

    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, element_sig, &sub)) {
        dbus_free(element_sig);
        return no_memory();
    }
    dbus_free(element_sig);

    if (element_type == DBUS_TYPE_DICT_ENTRY) {
        // Each dict entry is a container of its own, so a dict needs two levels. At depth 63 the
        // array alone would fit but its entries would not, and even an empty dict is refused.
        if (depth + 2 > MAX_TOTAL_DEPTH) {
            dbus_message_iter_abandon_container(it, &sub);
            return too_deep();
        }
        // An exact dict is walked in place; as with its iterator, a change
        // of its size on the way is an error.
        bool in_place = PyDict_CheckExact(obj);
        // Subclasses and other mappings go through their iterator and PyObject_GetItem, so
        // overridden methods take effect. keys stays null for the in-place walk, which is why it
        // is released with Py_XDECREF.
        Py_ssize_t pos = 0, size = in_place ? PyDict_GET_SIZE(obj) : 0;
        PyObject *keys = in_place ? nullptr : PyObject_GetIter(obj);
        ok = in_place || keys != nullptr;
        while (ok) {
            PyObject *key, *value;
            if (in_place) {
                // Tested before each step, since user code run for the previous entry may have
                // added or removed keys. Replacing the value of an existing key leaves the size
                // alone and is allowed.
                if (PyDict_GET_SIZE(obj) != size) {
                    PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
                    ok = false;
                    break;
                }
                if (!PyDict_Next(obj, &pos, &key, &value))
                    break;
                // PyDict_Next lends these references, while the iterator branch gets new ones.
                // Taking references here lets both branches share the release at the end of the
                // loop.
                Py_INCREF(key);
                Py_INCREF(value);
            }
            else {
                key = PyIter_Next(keys);
                if (!key) {
                    ok = !PyErr_Occurred();
                    break;
                }
                value = PyObject_GetItem(obj, key);
                if (!value) {
                    Py_DECREF(key);
                    ok = false;
                    break;
                }
            }
            DBusMessageIter entry;
            DBusSignatureIter entry_sig;
            // A fresh iterator for each entry, because it is moved from the key type to the value
            // type below and would otherwise start at the wrong place for the next key.
            dbus_signature_iter_recurse(&element, &entry_sig);
            if (!dbus_message_iter_open_container(&sub, DBUS_TYPE_DICT_ENTRY, nullptr, &entry))
                ok = no_memory();
            else {
                ok = append_object(&entry, &entry_sig, key, depth + 2);
                if (ok) {
                    dbus_signature_iter_next(&entry_sig);
                    ok = append_object(&entry, &entry_sig, value, depth + 2);
                }
                // An opened entry must be either closed or abandoned before its parent is touched
                // again. After a failure it is abandoned here, and then the array itself further
                // down.
                if (!ok)
                    dbus_message_iter_abandon_container(&sub, &entry);
                else if (!dbus_message_iter_close_container(&sub, &entry))
                    ok = no_memory();
            }
            Py_DECREF(key);
            Py_DECREF(value);
        }
        Py_XDECREF(keys);
    }
    else if (element_type == DBUS_TYPE_BYTE && PyBytes_Check(obj)) {
        const char *data = PyBytes_AS_STRING(obj);
        // The whole bytes object goes out in one call, with no conversion of single bytes.
        if (!dbus_message_iter_append_fixed_array(&sub, DBUS_TYPE_BYTE, &data,
                                                  static_cast<int>(byte_count)))
            ok = no_memory();
    }
    else {
        // A result of 0 means an exception is set and must not fall through to the item loop,
        // which would append the items again. Only -1, where nothing was written, leads there.
        int fixed = append_fixed_list(&sub, element_type, obj);
        if (fixed >= 0)
            ok = fixed == 1;
        else {
            // Iterating over bytes yields plain ints, which append_variant would guess as "i".
            // Wrapping each one in Byte makes it a variant of "y".
            bool bytes_as_variants = element_type == DBUS_TYPE_VARIANT &&
                                     PyObject_TypeCheck(obj, &DBusPyByteArray_Type);
            Items items(obj);
            ok = items.ok();
            while (ok) {
                PyObject *item = items.next();
                if (!item) {
                    ok = !PyErr_Occurred();
                    break;
                }
                if (bytes_as_variants) {
                    PyObject *byte =
                        PyObject_CallOneArg(reinterpret_cast<PyObject *>(&DBusPyByte_Type), item);
                    // Drops the int and puts the new Byte, or null on failure, in its place, so
                    // there is no second reference to release when the loop is left.
                    Py_SETREF(item, byte);
                    if (!item) {
                        ok = false;
                        break;
                    }
                }
                DBusSignatureIter item_sig;
                dbus_signature_iter_recurse(sig, &item_sig);
                ok = append_object(&sub, &item_sig, item, depth + 1);
                Py_DECREF(item);
            }
        }
    }
    if (!ok) {
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    if (!dbus_message_iter_close_container(it, &sub))
        return no_memory();
    return true;
}

static bool append_struct(DBusMessageIter *it, DBusSignatureIter *sig, PyObject *obj, int depth)
{
    if (depth + 1 > MAX_TOTAL_DEPTH)
        return too_deep();
    // Any iterable will do, not just a tuple. The iterator is made before the container is opened,
    // so a value that cannot be iterated leaves nothing to abandon.
    PyObject *iter = PyObject_GetIter(obj);
    if (!iter)
        return false;
    DBusSignatureIter member;
    dbus_signature_iter_recurse(sig, &member);
    DBusMessageIter sub;
    if (!dbus_message_iter_open_container(it, DBUS_TYPE_STRUCT, nullptr, &sub)) {
        Py_DECREF(iter);
        return no_memory();
    }
    // more tells whether a member type still waits for an item. For "(is)", one item leaves it
    // true at the end, which is an error; a third item finds it false, which is the opposite
    // error. An endless iterator therefore stops one item past the signature.
    bool ok = true, more = true;
    while (ok) {
        PyObject *item = PyIter_Next(iter);
        if (!item) {
            if (PyErr_Occurred())
                ok = false;
            else if (more) {
                PyErr_SetString(PyExc_TypeError,
                                "More items found in struct's D-Bus signature than in Python "
                                "arguments ");
                ok = false;
            }
            break;
        }
        if (!more) {
            PyErr_SetString(PyExc_TypeError,
                            "Fewer items found in struct's D-Bus signature than in Python "
                            "arguments ");
            ok = false;
        }
        else {
            ok = append_object(&sub, &member, item, depth + 1);
            more = dbus_signature_iter_next(&member);
        }
        Py_DECREF(item);
    }
    Py_DECREF(iter);
    if (!ok) {
        dbus_message_iter_abandon_container(it, &sub);
        return false;
    }
    if (!dbus_message_iter_close_container(it, &sub))
        return no_memory();
    return true;
}

static bool append_variant(DBusMessageIter *it, PyObject *obj, int depth)
{
    std::string own;
    long level;
    // Gives the value's own type even when it has a variant level, and stores that level. Without
    // the level argument such a value would come back as plain "v" and its contents would be
    // unknown.
    if (!guess(obj, own, &level, depth))
        return false;
    // libdbus aborts on a variant whose signature is not one complete type,
    // which a guess can give (a container as a dict key, say).
    // One character is always a basic type or "v", both complete.
    if (own.size() > 1 && !dbus_signature_validate_single(own.c_str(), nullptr)) {
        PyErr_Format(PyExc_ValueError,
                     "Unable to write a variant of the guessed signature '%s': it is not a "
                     "single complete D-Bus type",
                     own.c_str());
        return false;
    }
    // A value without a variant level still needs one variant here, because the signature asks for
    // it. A level of 2 gives a variant inside a variant.
    long count = level > 0 ? level : 1;
    // Written as a subtraction so that a huge level cannot overflow a sum. At depth 62 two
    // variants still fit and three do not. It also bounds the allocation below.
    if (count > MAX_TOTAL_DEPTH - depth)
        return too_deep();
    // iters[0] stands for it itself; the n variant iterators follow.  The
    // usual single variant needs no allocation.
    DBusMessageIter local[3];
    std::vector<DBusMessageIter> many;
    DBusMessageIter *iters = local;
    // The local array has room for slot 0 and two variants. From three variants on, the vector
    // holds the iterators; it is sized once and not changed afterwards, so pointers into it stay
    // valid.
    if (count + 1 > 3) {
        try {
            many.resize(static_cast<size_t>(count) + 1);
        }
        catch (const std::bad_alloc &) {
            return no_memory();
        }
        iters = many.data();
    }
    auto at = [&](long i) { return i == 0 ? it : &iters[i]; };
    long opened = 0;
    bool ok = true;
    for (; opened < count; opened++) {
        // All but the innermost variant contain another variant. With a level of 2 and a string,
        // the first is opened with "v" and the second with "s".
        const char *contents = opened == count - 1 ? own.c_str() : "v";
        if (!dbus_message_iter_open_container(at(opened), DBUS_TYPE_VARIANT, contents,
                                              at(opened + 1))) {
            ok = no_memory();
            break;
        }
    }
    if (ok) {
        DBusSignatureIter own_sig;
        // The iterator points into own, which must therefore stay unchanged until the value has
        // been written.
        dbus_signature_iter_init(&own_sig, own.c_str());
        // The value is written by its own type, and append_object does not look at the variant
        // level, so it is not wrapped a second time. All the opened variants count towards its
        // depth.
        ok = append_object(at(count), &own_sig, obj, static_cast<int>(depth + count));
    }
    // Works from the innermost variant outwards and covers only those that were opened. If one
    // fails to close, ok turns false and the remaining outer ones are abandoned.
    for (long i = opened; i > 0; i--) {
        if (!ok)
            dbus_message_iter_abandon_container(at(i - 1), at(i));
        else if (!dbus_message_iter_close_container(at(i - 1), at(i)))
            ok = no_memory();
    }
    return ok;
}

static bool append_object(DBusMessageIter *it, DBusSignatureIter *sig, PyObject *obj, int depth)
{
    // Writes one complete value for the type under sig and leaves sig where it is; moving to the
    // next type is up to the caller. Containers come back here with a raised depth, which basic
    // types do not need.
    int type = dbus_signature_iter_get_current_type(sig);
    switch (type) {
    case DBUS_TYPE_INVALID:
        PyErr_SetString(PyExc_TypeError, fewer_items);
        return false;
    case DBUS_TYPE_BYTE:
        return append_converted<unsigned char, byte_value>(it, type, obj);
    case DBUS_TYPE_BOOLEAN:
        return append_converted<dbus_bool_t, bool_value>(it, type, obj);
    case DBUS_TYPE_INT16:
        return append_converted<dbus_int16_t, int16_value>(it, type, obj);
    case DBUS_TYPE_UINT16:
        return append_converted<dbus_uint16_t, uint16_value>(it, type, obj);
    case DBUS_TYPE_INT32:
        return append_converted<dbus_int32_t, int32_value>(it, type, obj);
    case DBUS_TYPE_UINT32:
        return append_converted<dbus_uint32_t,
                                wide_value<dbus_uint32_t, dbus_py_uint32_range_check>>(it, type,
                                                                                        obj);
    case DBUS_TYPE_INT64:
        return append_converted<dbus_int64_t, wide_value<dbus_int64_t, dbus_py_int64_range_check>>(
            it, type, obj);
    case DBUS_TYPE_UINT64:
        return append_converted<dbus_uint64_t,
                                wide_value<dbus_uint64_t, dbus_py_uint64_range_check>>(it, type,
                                                                                        obj);
    case DBUS_TYPE_DOUBLE:
        return append_converted<double, double_value>(it, type, obj);
    case DBUS_TYPE_STRING:
    case DBUS_TYPE_SIGNATURE:
    case DBUS_TYPE_OBJECT_PATH:
        return append_string(it, type, obj);
    case DBUS_TYPE_UNIX_FD:
        return append_converted<int, fd_value>(it, type, obj);
    case DBUS_TYPE_ARRAY:
        return append_array(it, sig, obj, depth);
    case DBUS_TYPE_STRUCT:
        return append_struct(it, sig, obj, depth);
    case DBUS_TYPE_VARIANT:
        // No signature is passed on, because "v" says nothing about the contents; append_variant
        // guesses them from the object.
        return append_variant(it, obj, depth);
    default:
        PyErr_Format(PyExc_TypeError, "Unknown type '\\x%x' in D-Bus signature", type);
        return false;
    }
}

PyObject *dbus_py_Message_append(DBusPyMessage *self, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"signature", nullptr};
    const char *signature = nullptr;
    // Keywords are parsed against an empty tuple, since the positional arguments are the values
    // for the body. Leaving the signature out or passing None keeps it null, which means guessing.
    if (kwargs && !PyArg_ParseTupleAndKeywords(dbus_py_empty_tuple, kwargs, "|z:append",
                                               const_cast<char **>(kwlist), &signature))
        return nullptr;
    if (!self->msg)
        return DBusPy_RaiseUnusableMessage();
    if (!DBusPyMessage_CheckChangeable(self->msg) || !DBusPyMessage_CheckNotAppending(self->msg))
        return nullptr;

    // Declared at this level because signature may point into it until the end of the call.
    std::string guessed;
    if (!signature) {
        if (!guess_arguments(args, guessed))
            return nullptr;
        signature = guessed.c_str();
        // Guessing looks up attributes, which runs user code: the message
        // may have been dropped or changed meanwhile.
        if (!self->msg)
            return DBusPy_RaiseUnusableMessage();
        if (!DBusPyMessage_CheckChangeable(self->msg))
            return nullptr;
    }
    if (!dbus_signature_validate(signature, nullptr)) {
        PyErr_SetString(PyExc_ValueError, "Corrupt type signature");
        return nullptr;
    }
    // libdbus loops forever once the body signature outgrows its limit, so
    // the whole body's signature is checked before anything is written.
    const char *existing = dbus_message_get_signature(self->msg);
    // The limit covers what is already in the body plus the new part: 250 existing characters and
    // 6 new ones make 256 and are refused. The message is still untouched at this point and stays
    // usable.
    size_t total = strlen(signature) + (existing ? strlen(existing) : 0);
    if (total > DBUS_MAXIMUM_SIGNATURE_LENGTH) {
        PyErr_Format(PyExc_ValueError,
                     "Message body signature would be %zu characters long, more than the "
                     "D-Bus limit of %d",
                     total, DBUS_MAXIMUM_SIGNATURE_LENGTH);
        return nullptr;
    }

    DBusMessageIter it;
    dbus_message_iter_init_append(self->msg, &it);
    if (!signature[0])
        Py_RETURN_NONE;

    DBusSignatureIter sig;
    dbus_signature_iter_init(&sig, signature);
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    bool ok = true, more = true;
    // The message is held, and recorded as being appended to, while user
    // code may run.
    DBusMessage *msg = dbus_message_ref(self->msg);
    // Has to be paired with DBusPyMessage_EndAppend on all paths, so from here on errors only
    // clear ok and no early return is taken.
    DBusPyMessage_BeginAppend(msg);
    if (nargs == 0) {
        PyErr_SetString(PyExc_TypeError, more_items);
        ok = false;
    }
    // Arguments and signature types advance together. With "is" and three arguments, the second
    // step finds no type left and fails before the third argument is looked at.
    for (Py_ssize_t i = 0; ok && i < nargs; i++) {
        ok = append_object(&it, &sig, PyTuple_GET_ITEM(args, i), 0);
        if (!ok)
            break;
        more = dbus_signature_iter_next(&sig);
        if (!more && i + 1 < nargs) {
            PyErr_SetString(PyExc_TypeError, fewer_items);
            ok = false;
        }
    }
    // Arguments ran out while types remain, such as "is" with one argument.
    if (ok && more) {
        PyErr_SetString(PyExc_TypeError, more_items);
        ok = false;
    }
    DBusPyMessage_EndAppend(msg);
    // User code may have given the object another message or none meanwhile, so its reference is
    // dropped only if it is still this message.
    if (!ok && self->msg == msg) {
        // What was written so far cannot be taken back: the message is
        // dropped, and the object is unusable from now on.
        self->msg = nullptr;
        dbus_message_unref(msg);
    }
    // Releases the reference taken before the append. It is separate from the object's own one, so
    // msg is still valid here even when that has just been given up.
    dbus_message_unref(msg);
    if (!ok)
        return nullptr;
    Py_RETURN_NONE;
}

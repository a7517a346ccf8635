// Signature: a validated D-Bus type signature (a str), iterable by
// complete types through _SignatureIter.
#include "ductwork.h"

#include <cstring>

// Exposes D-Bus signatures as a str subclass whose iterator splits the text into complete types.
// Text from Python is checked before the str is built, while text from C++ goes through the
// FromString helpers straight to the str constructor. Each iterator owns a UTF-8 copy of the
// signature, and the libdbus iterator points into that copy, so the bytes must live as long as the
// walk. The pieces handed out are themselves signatures and can be iterated again.
struct SignatureIter {
    PyObject_HEAD
    DBusSignatureIter iter;
    // The UTF-8 text being walked; null once the iteration has ended.
    PyObject *bytes;
};

static void SignatureIter_dealloc(PyObject *self)
{
    Py_CLEAR(reinterpret_cast<SignatureIter *>(self)->bytes);
    PyObject_Free(self);
}

static PyObject *SignatureIter_next(PyObject *obj)
{
    auto *self = reinterpret_cast<SignatureIter *>(obj);
    // Returning null with no exception set is how tp_iternext reports the end, so an exhausted
    // iterator keeps ending cleanly.
    if (!self->bytes)
        return nullptr;
    char *sig = dbus_signature_iter_get_signature(&self->iter);
    if (!sig)
        return PyErr_NoMemory();
    PyObject *result = DBusPySignature_FromString(sig);
    dbus_free(sig);
    if (!result)
        return nullptr;
    // Advance only after the current type is copied out. For "a{sv}i" the first call yields
    // "a{sv}" and moves on; the second yields "i", finds nothing after it and drops the bytes, so
    // the third call ends the iteration.
    if (!dbus_signature_iter_next(&self->iter))
        Py_CLEAR(self->bytes);
    return result;
}

PyTypeObject DBusPySignatureIter_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._SignatureIter", sizeof(SignatureIter), 0);
    t.tp_dealloc = SignatureIter_dealloc;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = SignatureIter_next;
    return t;
}();

static PyObject *Signature_iter(PyObject *self)
{
    auto *iter = PyObject_New(SignatureIter, &DBusPySignatureIter_Type);
    if (!iter)
        return nullptr;
    // PyObject_New does not zero the fields. An empty signature keeps this null, so its first next
    // call ends at once.
    iter->bytes = nullptr;
    if (PyUnicode_GET_LENGTH(self) > 0) {
        iter->bytes = PyUnicode_AsUTF8String(self);
        if (!iter->bytes) {
            Py_DECREF(iter);
            return nullptr;
        }
        dbus_signature_iter_init(&iter->iter, PyBytes_AS_STRING(iter->bytes));
    }
    return reinterpret_cast<PyObject *>(iter);
}

static PyObject *Signature_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"object_path", "variant_level", nullptr};
    const char *text;
    PyObject *ignored = nullptr;
    // The level is accepted here as a bare object just to let the call parse; the base constructor
    // receives the original arguments.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|O:__new__", const_cast<char **>(kwlist),
                                     &text, &ignored))
        return nullptr;
    if (!dbus_signature_validate(text, nullptr)) {
        PyErr_SetString(PyExc_ValueError, "Corrupt type signature");
        return nullptr;
    }
    return DBusPyStrBase_Type.tp_new(cls, args, kwargs);
}

PyObject *DBusPySignature_FromStringAndSize(const char *text, Py_ssize_t size)
{
    PyObject *str = PyUnicode_FromStringAndSize(text, size);
    if (!str)
        return nullptr;
    // The tuple holds its own reference, so the local one can go before the tuple is checked.
    PyObject *args = PyTuple_Pack(1, str);
    Py_DECREF(str);
    if (!args)
        return nullptr;
    // The text comes from libdbus or from our own checked guess, so the
    // validation of the constructor is skipped.
    PyObject *self = PyUnicode_Type.tp_new(&DBusPySignature_Type, args, nullptr);
    Py_DECREF(args);
    return self;
}

PyObject *DBusPySignature_FromString(const char *text)
{
    return DBusPySignature_FromStringAndSize(text, static_cast<Py_ssize_t>(strlen(text)));
}

PyTypeObject DBusPySignature_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Signature", 0, Py_TPFLAGS_BASETYPE, &DBusPyStrBase_Type);
    t.tp_doc = "Signature(object_path, /, *, variant_level=0)\n--\n\n" "Signature(text, variant_level=0)\n\n"
               "A str that is a valid D-Bus type signature.  Iterating over it gives\n"
               "one Signature per complete type.";
    t.tp_new = Signature_new;
    t.tp_iter = Signature_iter;
    return t;
}();

bool dbus_py_init_signature_types()
{
    return PyType_Ready(&DBusPySignatureIter_Type) >= 0 &&
           PyType_Ready(&DBusPySignature_Type) >= 0;
}

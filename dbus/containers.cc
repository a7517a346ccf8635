// Array (a list), Dictionary (a dict) and Struct (a tuple), each with an
// optional D-Bus signature and a variant level.
#include "ductwork.h"

#include <structmember.h>

#include <cstring>

// The level of an Array or Dictionary comes from the keyword dictionary's
// variant_level entry alone; -1 with an exception set on failure.
static long container_level(PyObject *kwargs)
{
    // A call without keywords passes null here, which counts as level 0.
    if (!kwargs)
        return 0;
    // The lookup returns a borrowed reference, so nothing is released here. Null without an
    // exception means that the key is absent.
    PyObject *obj = PyDict_GetItemWithError(kwargs, dbus_py_variant_level_const);
    if (!obj)
        return PyErr_Occurred() ? -1 : 0;
    // -1 is both a possible value and the error marker, so only the exception tells them apart; a
    // real -1 goes on to the range check and gets ValueError.
    long level = PyLong_AsLong(obj);
    if (level == -1 && PyErr_Occurred())
        return -1;
    // A successful result is never negative, which lets Array_new and Dict_new treat every
    // negative result as a failure.
    if (level < 0) {
        PyErr_SetString(PyExc_ValueError, "variant_level must be non-negative");
        return -1;
    }
    return level;
}

// None for None; a Signature unchanged; anything else through Signature().
// Returns a new reference.
static PyObject *to_signature(PyObject *obj)
{
    if (!obj || obj == Py_None)
        Py_RETURN_NONE;
    // Instances of Signature subclasses pass this check too and are kept as they are, with one
    // more reference for the caller.
    if (PyObject_TypeCheck(obj, &DBusPySignature_Type)) {
        Py_INCREF(obj);
        return obj;
    }
    return PyObject_CallOneArg(reinterpret_cast<PyObject *>(&DBusPySignature_Type), obj);
}

// Wraps the text of the base type's own repr. An Array of 1 and 2 with no signature and level 2
// gives "dbus.Array([1, 2], signature=None, variant_level=2)"; at level 0 the variant_level part
// is left out.
static PyObject *container_repr(PyObject *self, reprfunc base_repr, PyObject *signature,
                                long level)
{
    PyObject *parent = base_repr(self);
    if (!parent)
        return nullptr;
    // signature may be null, since Struct_repr passes on whatever the registry returns; it is then
    // shown as None.
    PyObject *sig_repr = PyObject_Repr(signature ? signature : Py_None);
    if (!sig_repr) {
        Py_DECREF(parent);
        return nullptr;
    }
    PyObject *result =
        level > 0 ? PyUnicode_FromFormat("%s(%U, signature=%U, variant_level=%ld)",
                                         Py_TYPE(self)->tp_name, parent, sig_repr, level)
                  : PyUnicode_FromFormat("%s(%U, signature=%U)", Py_TYPE(self)->tp_name, parent,
                                         sig_repr);
    Py_DECREF(parent);
    Py_DECREF(sig_repr);
    return result;
}

// The positional arguments for the list or dict initialiser.
static PyObject *init_args(PyObject *iterable)
{
    // Both branches hand back a new reference, so Array_init and Dict_init can release the result
    // without asking which one ran. The empty tuple makes the base initialiser behave as for
    // list() or dict().
    if (!iterable) {
        Py_INCREF(dbus_py_empty_tuple);
        return dbus_py_empty_tuple;
    }
    return PyTuple_Pack(1, iterable);
}

// ---- Array ----

static PyMemberDef Array_members[] = {
    {"signature", T_OBJECT, offsetof(DBusPyArray, signature), READONLY,
     "The D-Bus signature of each element of this Array (a Signature instance)"},
    {"variant_level", T_LONG, offsetof(DBusPyArray, variant_level), READONLY,
     "The number of nested variants wrapping the real data. 0 if not in a variant."},
    {nullptr, 0, 0, 0, nullptr},
};

// Takes only the level from the arguments; Array_init receives the same arguments afterwards and
// deals with the contents and the signature. A subclass that overrides __init__ therefore still
// gets its level.
static PyObject *Array_new(PyTypeObject *cls, PyObject *, PyObject *kwargs)
{
    long level = container_level(kwargs);
    if (level < 0)
        return nullptr;
    PyObject *self = PyList_Type.tp_new(cls, dbus_py_empty_tuple, nullptr);
    if (!self)
        return nullptr;
    auto *array = reinterpret_cast<DBusPyArray *>(self);
    // The field starts as None rather than null because Py_SETREF in Array_init releases the old
    // value, which must be a real object.
    Py_INCREF(Py_None);
    array->signature = Py_None;
    array->variant_level = level;
    return self;
}

// Checks the signature before touching the list, so a bad signature leaves the contents as they
// were. The signature is stored last, once the list has been filled; if filling fails, the
// previous signature stays.
static int Array_init(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"iterable", "signature", "variant_level", nullptr};
    // level is parsed only so that the argument is accepted; Array_new has already read it from
    // the keywords.
    PyObject *iterable = nullptr, *signature = nullptr, *level = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO:__init__", const_cast<char **>(kwlist),
                                     &iterable, &signature, &level))
        return -1;
    PyObject *sig = to_signature(signature);
    if (!sig)
        return -1;
    if (sig != Py_None) {
        if (!PyUnicode_Check(sig)) {
            PyErr_SetString(PyExc_TypeError, "str expected");
            Py_DECREF(sig);
            return -1;
        }
        const char *text = PyUnicode_AsUTF8(sig);
        // A null text means that the conversion has set its own exception, which must not be
        // replaced. Otherwise "i" or "a{sv}" passes as one complete type, while "ii" holds two and
        // is refused.
        if (!text || !dbus_signature_validate_single(text, nullptr)) {
            if (text)
                PyErr_SetString(PyExc_ValueError,
                                "There must be exactly one complete type in an Array's "
                                "signature parameter");
            Py_DECREF(sig);
            return -1;
        }
    }
    PyObject *list_args = init_args(iterable);
    if (!list_args || PyList_Type.tp_init(self, list_args, nullptr) < 0) {
        Py_XDECREF(list_args);
        Py_DECREF(sig);
        return -1;
    }
    Py_DECREF(list_args);
    // The field takes over the reference held in sig, so there is no release of sig on this path.
    Py_SETREF(reinterpret_cast<DBusPyArray *>(self)->signature, sig);
    return 0;
}

// The base types guard their own destruction against deep recursion only
// when it is their own dealloc that runs, so Array, Dictionary and Struct
// do it themselves: a value nested a million deep is then released
// without exhausting the C stack.
static void Array_dealloc(PyObject *self)
{
    // The object leaves the garbage collector's lists before it is taken apart, so that a
    // collection cannot visit it half cleared. If the trashcan postpones the work, this function
    // runs again from the top; untracking twice is harmless.
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, Array_dealloc)
    Py_CLEAR(reinterpret_cast<DBusPyArray *>(self)->signature);
    // The list's dealloc frees the memory of the whole object, the signature field included, so
    // that field has to be cleared first.
    PyList_Type.tp_dealloc(self);
    Py_TRASHCAN_END
}

static PyObject *Array_repr(PyObject *self)
{
    auto *array = reinterpret_cast<DBusPyArray *>(self);
    // The list's slot is called directly, because PyObject_Repr on self would lead straight back
    // here.
    return container_repr(self, PyList_Type.tp_repr, array->signature, array->variant_level);
}

// The instance size covers the two fields added after the list. Slots left unset, garbage
// collection support among them, are inherited from list when PyType_Ready runs.
PyTypeObject DBusPyArray_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Array", sizeof(DBusPyArray), Py_TPFLAGS_BASETYPE,
                                &PyList_Type);
    t.tp_doc = "Array(iterable=(), signature=None, variant_level=0)\n--\n\n" "Array(iterable=(), signature=None, variant_level=0)\n\n"
               "A list sent as a D-Bus array; signature is its element type, or None\n"
               "to guess it from the first element.";
    t.tp_new = Array_new;
    t.tp_init = Array_init;
    t.tp_dealloc = Array_dealloc;
    t.tp_repr = Array_repr;
    t.tp_members = Array_members;
    return t;
}();

// ---- Dictionary ----

static PyMemberDef Dict_members[] = {
    {"signature", T_OBJECT, offsetof(DBusPyDict, signature), READONLY,
     "The D-Bus signature of each key in this Dictionary, followed by that of each value in "
     "this Dictionary, as a Signature instance."},
    {"variant_level", T_LONG, offsetof(DBusPyDict, variant_level), READONLY,
     "The number of nested variants wrapping the real data. 0 if not in a variant."},
    {nullptr, 0, 0, 0, nullptr},
};

static PyObject *Dict_new(PyTypeObject *cls, PyObject *, PyObject *kwargs)
{
    long level = container_level(kwargs);
    if (level < 0)
        return nullptr;
    PyObject *self = PyDict_Type.tp_new(cls, dbus_py_empty_tuple, nullptr);
    if (!self)
        return nullptr;
    auto *dict = reinterpret_cast<DBusPyDict *>(self);
    // As in Array_new, None gives Py_SETREF in Dict_init a real object to release.
    Py_INCREF(Py_None);
    dict->signature = Py_None;
    dict->variant_level = level;
    return self;
}

// Follows the order of Array_init: signature check, contents, then the signature field. A repeated
// call differs, however, since dict's initialiser adds to the items already there while list's
// replaces them.
static int Dict_init(PyObject *self, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"mapping_or_iterable", "signature", "variant_level", nullptr};
    PyObject *iterable = nullptr, *signature = nullptr, *level = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OOO:__init__", const_cast<char **>(kwlist),
                                     &iterable, &signature, &level))
        return -1;
    PyObject *sig = to_signature(signature);
    if (!sig)
        return -1;
    if (sig != Py_None) {
        if (!PyUnicode_Check(sig)) {
            PyErr_SetString(PyExc_TypeError, "str expected");
            Py_DECREF(sig);
            return -1;
        }
        const char *text = PyUnicode_AsUTF8(sig);
        if (!text) {
            Py_DECREF(sig);
            return -1;
        }
        // The explicit test for an empty text is needed because strchr also finds the terminating
        // null character. Each type in this set is a single character, which is why the value type
        // can be taken to start at text + 1.
        if (!text[0] || !strchr("bdghinoqstuxy", text[0])) {
            PyErr_SetString(PyExc_ValueError,
                            "The key type in a Dictionary's signature must be a primitive type");
            Py_DECREF(sig);
            return -1;
        }
        // For "sv" the rest is "v", one complete type, and passes; for "sii" it is "ii", two
        // types, and is refused.
        if (!dbus_signature_validate_single(text + 1, nullptr)) {
            PyErr_SetString(PyExc_ValueError,
                            "There must be exactly two complete types in a Dictionary's "
                            "signature parameter");
            Py_DECREF(sig);
            return -1;
        }
    }
    PyObject *dict_args = init_args(iterable);
    if (!dict_args || PyDict_Type.tp_init(self, dict_args, nullptr) < 0) {
        Py_XDECREF(dict_args);
        Py_DECREF(sig);
        return -1;
    }
    Py_DECREF(dict_args);
    Py_SETREF(reinterpret_cast<DBusPyDict *>(self)->signature, sig);
    return 0;
}

static void Dict_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    // The begin and end macros form a pair, so no return may be placed between them.
    Py_TRASHCAN_BEGIN(self, Dict_dealloc)
    Py_CLEAR(reinterpret_cast<DBusPyDict *>(self)->signature);
    PyDict_Type.tp_dealloc(self);
    Py_TRASHCAN_END
}

static PyObject *Dict_repr(PyObject *self)
{
    auto *dict = reinterpret_cast<DBusPyDict *>(self);
    return container_repr(self, PyDict_Type.tp_repr, dict->signature, dict->variant_level);
}

// Like Array, this adds two fields behind the base object and inherits the slots that are not set
// here.
PyTypeObject DBusPyDict_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Dictionary", sizeof(DBusPyDict), Py_TPFLAGS_BASETYPE,
                                &PyDict_Type);
    t.tp_doc = "Dictionary(mapping_or_iterable=(), signature=None, variant_level=0)\n--\n\n" "Dictionary(mapping_or_iterable=(), signature=None, variant_level=0)\n\n"
               "A dict sent as a D-Bus array of dict entries; signature is the key type\n"
               "followed by the value type, or None to guess both from one item.";
    t.tp_new = Dict_new;
    t.tp_init = Dict_init;
    t.tp_dealloc = Dict_dealloc;
    t.tp_repr = Dict_repr;
    t.tp_members = Dict_members;
    return t;
}();

// ---- Struct ----

static PyObject *Struct_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"signature", "variant_level", nullptr};
    PyObject *signature = nullptr;
    long level = 0;
    // The count is checked by hand because the keywords are then parsed against an empty tuple.
    // That makes signature and variant_level keyword-only, so Struct((1, 2), "ii") is refused
    // here.
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_SetString(PyExc_TypeError, "__new__ takes exactly one positional parameter");
        return nullptr;
    }
    if (!PyArg_ParseTupleAndKeywords(dbus_py_empty_tuple, kwargs, "|Ol:__new__",
                                     const_cast<char **>(kwlist), &signature, &level))
        return nullptr;
    if (level < 0) {
        PyErr_SetString(PyExc_ValueError, "variant_level must be non-negative");
        return nullptr;
    }
    // Since cls is never the plain tuple type, this builds a new object even when the argument is
    // already a tuple or a Struct. The registry entries made below thus belong to this object
    // alone.
    PyObject *self = PyTuple_Type.tp_new(cls, args, nullptr);
    if (!self)
        return nullptr;
    // The argument may be an iterator, whose length is known only once it has been consumed, so
    // the test comes after the tuple is built.
    if (PyTuple_GET_SIZE(self) < 1) {
        PyErr_SetString(PyExc_ValueError, "D-Bus structs may not be empty");
        Py_DECREF(self);
        return nullptr;
    }
    // From here on, dropping self on an error also runs Struct_dealloc, which clears whatever has
    // been registered so far.
    if (!dbus_py_variant_level_set(self, level)) {
        Py_DECREF(self);
        return nullptr;
    }
    PyObject *sig = to_signature(signature);
    if (!sig || !dbus_py_struct_signature_set(self, sig)) {
        Py_XDECREF(sig);
        Py_DECREF(self);
        return nullptr;
    }
    Py_DECREF(sig);
    return self;
}

// Level and signature live in registries outside the object, so these two names are answered here
// before the normal lookup. A Struct with no registered signature reports None.
static PyObject *Struct_getattro(PyObject *self, PyObject *name)
{
    if (PyUnicode_Check(name)) {
        if (PyUnicode_Compare(name, dbus_py_signature_const) == 0) {
            PyObject *sig = dbus_py_struct_signature_get(self);
            if (!sig)
                sig = Py_None;
            // The registry lends its reference, while an attribute lookup must return one that the
            // caller owns.
            Py_INCREF(sig);
            return sig;
        }
        if (PyUnicode_Compare(name, dbus_py_variant_level_const) == 0)
            return PyLong_FromLong(dbus_py_variant_level_get(self));
    }
    return PyObject_GenericGetAttr(self, name);
}

// This slot handles deletion as well as assignment, so both raise AttributeError.
static int Struct_setattro(PyObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_AttributeError, "Object is immutable");
    return -1;
}

static void Struct_dealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    Py_TRASHCAN_BEGIN(self, Struct_dealloc)
    dbus_py_variant_level_clear(self);
    // The registries are keyed by object address. Both entries must go before the memory is freed,
    // or a later object at the same address would be taken for this one and show its level and
    // signature.
    dbus_py_struct_signature_clear(self);
    PyTuple_Type.tp_dealloc(self);
    Py_TRASHCAN_END
}

static PyObject *Struct_repr(PyObject *self)
{
    return container_repr(self, PyTuple_Type.tp_repr, dbus_py_struct_signature_get(self),
                          dbus_py_variant_level_get(self));
}

// The size 0 means that tuple's own is inherited: the items follow the tuple header directly,
// which leaves no fixed place for extra fields. There is no tp_init, as a tuple's contents are
// settled in tp_new.
PyTypeObject DBusPyStruct_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Struct", 0, Py_TPFLAGS_BASETYPE, &PyTuple_Type);
    t.tp_doc = "Struct(iterable, /, *, signature=None, variant_level=0)\n--\n\n" "Struct(iterable, signature=None, variant_level=0)\n\n"
               "A tuple sent as a D-Bus struct; signature lists the member types\n"
               "without parentheses.";
    t.tp_new = Struct_new;
    t.tp_dealloc = Struct_dealloc;
    t.tp_repr = Struct_repr;
    t.tp_getattro = Struct_getattro;
    t.tp_setattro = Struct_setattro;
    return t;
}();

// Stops at the first type that fails, leaving its exception set for the caller.
bool dbus_py_init_container_types()
{
    return PyType_Ready(&DBusPyArray_Type) >= 0 && PyType_Ready(&DBusPyDict_Type) >= 0 &&
           PyType_Ready(&DBusPyStruct_Type) >= 0;
}

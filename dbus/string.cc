// String (a str with its level in a field) and ObjectPath (a validated
// str whose level is in the registry).
#include "ductwork.h"

#include <structmember.h>

#include <cstdio>

// Defines two str subclasses that differ in where the variant level lives. String extends the str
// object with a C field: its constructor builds the str first and then stores the level, which
// repr and the read-only member read back. ObjectPath adds no storage; it validates the text and
// leaves construction to the base type it shares with Signature. The init function must succeed
// before either type is used.
static PyMemberDef String_members[] = {
    {"variant_level", T_LONG, offsetof(DBusPyString, variant_level), READONLY,
     "The number of nested variants wrapping the real data. 0 if not in a variant"},
    {nullptr, 0, 0, 0, nullptr},
};

static PyObject *String_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    // Rules out the positional str(bytes, encoding) form, leaving at most the value itself.
    if (PyTuple_GET_SIZE(args) > 1) {
        PyErr_SetString(PyExc_TypeError, "__new__ takes at most one positional parameter");
        return nullptr;
    }
    // A negative level signals failure, so the check comes before any object exists to release.
    long level = dbus_py_parse_variant_level(kwargs);
    if (level < 0)
        return nullptr;
    // The keywords are held back because str's own constructor would reject variant_level.
    PyObject *self = PyUnicode_Type.tp_new(cls, args, nullptr);
    if (self)
        reinterpret_cast<DBusPyString *>(self)->variant_level = level;
    return self;
}

static PyObject *String_repr(PyObject *self)
{
    PyObject *parent = PyUnicode_Type.tp_repr(self);
    if (!parent)
        return nullptr;
    // Level 2 around 'a' gives dbus.String('a', variant_level=2); level 0 gives dbus.String('a').
    long level = reinterpret_cast<DBusPyString *>(self)->variant_level;
    PyObject *result =
        level > 0 ? PyUnicode_FromFormat("%s(%U, variant_level=%ld)", Py_TYPE(self)->tp_name,
                                         parent, level)
                  : PyUnicode_FromFormat("%s(%U)", Py_TYPE(self)->tp_name, parent);
    Py_DECREF(parent);
    return result;
}

// This slot serves both assignment and deletion, so both raise AttributeError.
static int String_setattro(PyObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_AttributeError, "Object is immutable");
    return -1;
}

PyTypeObject DBusPyString_Type = [] {
    PyTypeObject t = DBusPyType("dbus.String", sizeof(DBusPyString), Py_TPFLAGS_BASETYPE,
                                &PyUnicode_Type);
    t.tp_doc = "String(value='', /, *, variant_level=0)\n--\n\n" "String(value, variant_level=0)\n\nA D-Bus string: a str.";
    t.tp_new = String_new;
    t.tp_repr = String_repr;
    t.tp_members = String_members;
    t.tp_setattro = String_setattro;
    return t;
}();

static PyObject *ObjectPath_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"object_path", "variant_level", nullptr};
    const char *path;
    long level = 0;
    // The "l" format converts the level here, so a value that is not an integer fails before the
    // path is looked at.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|l:__new__", const_cast<char **>(kwlist),
                                     &path, &level))
        return nullptr;
    if (!dbus_py_validate_object_path(path))
        return nullptr;
    return DBusPyStrBase_Type.tp_new(cls, args, kwargs);
}

PyTypeObject DBusPyObjectPath_Type = [] {
    // Size 0 lets PyType_Ready take the instance size from the base, since no C field is added.
    PyTypeObject t = DBusPyType("dbus.ObjectPath", 0, Py_TPFLAGS_BASETYPE, &DBusPyStrBase_Type);
    t.tp_doc = "ObjectPath(object_path, /, *, variant_level=0)\n--\n\n" "ObjectPath(path, variant_level=0)\n\nA str that is a valid D-Bus object path.";
    t.tp_new = ObjectPath_new;
    return t;
}();

bool dbus_py_init_string_types()
{
    // String keeps a field after the str object header, which only works
    // while str objects of subclasses are fixed-size.
    if (PyUnicode_Type.tp_itemsize != 0) {
        fputs("wrenlet is not compatible with this version of Python (unicode objects are "
              "assumed to be fixed-size)",
              stderr);
        return false;
    }
    return PyType_Ready(&DBusPyString_Type) >= 0 && PyType_Ready(&DBusPyObjectPath_Type) >= 0;
}

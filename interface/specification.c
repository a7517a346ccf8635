/* SpecificationBase, the native base of every specification (interfaces
 * and declarations), and ClassProvidesBase, the descriptor base of the
 * specifications that classes provide directly. */
#include "coptimizations.h"

/* Whether decl (the result of implementedBy or providedBy) contains self:
 * dict membership for specifications, else whatever calling it says. */
static PyObject *spec_contains(PyObject *self, PyObject *decl)
{
    if (decl == NULL)
        return NULL;
    PyObject *result;
    if (PyObject_TypeCheck(decl, &SpecificationBase_Type)) {
        int found = implied_contains(decl, self);
        result = found < 0 ? NULL : PyBool_FromLong(found);
    } else {
        result = PyObject_CallOneArg(decl, self);
    }
    Py_DECREF(decl);
    return result;
}

static PyObject *SpecificationBase_isOrExtends(PyObject *self, PyObject *other)
{
    int found = implied_contains(self, other);
    if (found < 0)
        return NULL;
    return PyBool_FromLong(found);
}

static PyObject *SpecificationBase_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    if (kwargs != NULL && PyDict_GET_SIZE(kwargs) != 0) {
        PyErr_SetString(PyExc_TypeError, "specification call takes no keyword arguments");
        return NULL;
    }
    if (PyTuple_GET_SIZE(args) != 1) {
        PyErr_Format(PyExc_TypeError, "specification call takes exactly one argument (%zd given)",
                     PyTuple_GET_SIZE(args));
        return NULL;
    }
    return SpecificationBase_isOrExtends(self, PyTuple_GET_ITEM(args, 0));
}

static PyObject *SpecificationBase_implementedBy(PyObject *self, PyObject *cls)
{
    return spec_contains(self, implemented_by(cls));
}

static PyObject *SpecificationBase_providedBy(PyObject *self, PyObject *ob)
{
    return spec_contains(self, provided_by(ob));
}

static PyMethodDef SpecificationBase_methods[] = {
    {"providedBy", SpecificationBase_providedBy, METH_O,
     "providedBy($self, ob, /)\n--\n\n"
     "Test whether an interface is implemented by this declaration"},
    {"implementedBy", SpecificationBase_implementedBy, METH_O,
     "implementedBy($self, cls, /)\n--\n\n"
     "Test whether this declaration is implemented by a class or factory.\n"
     "Raise TypeError if argument is neither a class nor a callable."},
    {"isOrExtends", SpecificationBase_isOrExtends, METH_O,
     "isOrExtends($self, interface, /)\n--\n\n"
     "Test whether a specification is or extends another"},
    {NULL, NULL, 0, NULL},
};

PyTypeObject SpecificationBase_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_interface_coptimizations.SpecificationBase",
    .tp_basicsize = sizeof(PyObject),
    .tp_call = SpecificationBase_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "SpecificationBase()\n--\n\nBase type for Specification objects",
    .tp_methods = SpecificationBase_methods,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
};

/* __provides__ of a class that provides interfaces directly: on the class
 * itself the descriptor (a specification), on its instances what the
 * class implements, and on subclasses nothing. */
static PyObject *ClassProvidesBase_get(PyObject *self, PyObject *inst, PyObject *cls)
{
    if (inst == Py_None)
        inst = NULL;
    if (cls == Py_None)
        cls = NULL;
    if (cls == NULL && inst != NULL)
        cls = (PyObject *)Py_TYPE(inst);

    PyObject *mine = instance_dict_get(self, str__cls);
    if (mine == NULL)
        return NULL;
    int same = cls == mine;
    Py_DECREF(mine);
    if (!same) {
        /* Not inherited: a subclass declares its own provides. */
        PyErr_SetObject(PyExc_AttributeError, str__provides__);
        return NULL;
    }
    if (inst == NULL)
        return Py_NewRef(self);
    return instance_dict_get(self, str__implements);
}

PyTypeObject ClassProvidesBase_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_interface_coptimizations.ClassProvidesBase",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "ClassProvidesBase()\n--\n\nBase type for ClassProvides objects",
    .tp_base = &SpecificationBase_Type,
    .tp_descr_get = ClassProvidesBase_get,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
};

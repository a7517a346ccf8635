/* InterfaceBase: calling an interface adapts an object to it, through the
 * object's __conform__, what it provides, or the adapter hooks. */
#include "coptimizations.h"

/* Adapts an object in steps, each tried only when the one before gave None. Calling an interface
   first asks the object's __conform__, then runs adapt(), which returns the object itself if it
   already provides the interface and otherwise asks the adapter hooks in list order. After that
   comes the caller's alternate, and last a TypeError. An exception in a __conform__ call or a hook
   ends the search at once. */
static PyObject *adapt(PyObject *self, PyObject *obj)
{
    PyObject *decl = provided_by(obj);
    if (decl == NULL)
        return NULL;
    int provides;
    if (PyObject_TypeCheck(decl, &SpecificationBase_Type)) {
        provides = implied_contains(decl, self);
    } else {
        /* A declaration of another type is not assumed to have an _implied dictionary, so it is
           called with the interface and the truth of its answer counts. */
        PyObject *answer = PyObject_CallOneArg(decl, self);
        provides = answer == NULL ? -1 : PyObject_IsTrue(answer);
        Py_XDECREF(answer);
    }
    Py_DECREF(decl);
    if (provides < 0)
        return NULL;
    if (provides)
        return Py_NewRef(obj);

    Py_ssize_t n = PyList_GET_SIZE(adapter_hooks);
    if (n == 0)
        Py_RETURN_NONE;
    /* The hooks as they are now: a hook may change the list while the
     * loop runs (removing itself, say) without the loop noticing. */
    PyObject *hooks = PyList_GetSlice(adapter_hooks, 0, n);
    if (hooks == NULL)
        return NULL;
    PyObject *result = NULL;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(hooks); i++) {
        PyObject *args[] = {self, obj};
        result = PyObject_Vectorcall(PyList_GET_ITEM(hooks, i), args, 2, NULL);
        if (result == NULL || result != Py_None)
            break;
        Py_DECREF(result);
        result = NULL;
    }
    Py_DECREF(hooks);
    /* NULL here means either that a hook raised or that each hook returned None; only the pending
       exception tells them apart. */
    if (result == NULL && !PyErr_Occurred())
        Py_RETURN_NONE;
    return result;
}

static PyObject *InterfaceBase_adapt(PyObject *self, PyObject *obj)
{
    return adapt(self, obj);
}

static PyObject *InterfaceBase_call(PyObject *self, PyObject *args, PyObject *kwargs)
{
    PyObject *obj, *alternate = NULL;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    /* An empty keyword dictionary counts as none. Calls with zero or three arguments go to the
       parser, which raises the TypeError. */
    if ((kwargs == NULL || PyDict_GET_SIZE(kwargs) == 0) && nargs >= 1 && nargs <= 2) {
        obj = PyTuple_GET_ITEM(args, 0);
        if (nargs == 2)
            alternate = PyTuple_GET_ITEM(args, 1);
    } else {
        static char *kwlist[] = {"obj", "alternate", NULL};
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:__call__", kwlist, &obj, &alternate))
            return NULL;
    }

    PyObject *conform = lookup_attr_or_null(obj, str__conform__);
    if (conform != NULL) {
        PyObject *adapter = PyObject_CallMethodOneArg(self, str__call_conform, conform);
        Py_DECREF(conform);
        if (adapter == NULL || adapter != Py_None)
            return adapter;
        Py_DECREF(adapter);
    }

    PyObject *adapter = adapt(self, obj);
    if (adapter == NULL || adapter != Py_None)
        return adapter;
    Py_DECREF(adapter);

    /* Tests for NULL, not None: an alternate of None is returned as given, while leaving it out
       leads to the TypeError. */
    if (alternate != NULL)
        return Py_NewRef(alternate);

    /* TypeError("Could not adapt", obj, self): the tuple becomes its args. */
    PyObject *exc_args = Py_BuildValue("(sOO)", "Could not adapt", obj, self);
    if (exc_args != NULL) {
        PyErr_SetObject(PyExc_TypeError, exc_args);
        Py_DECREF(exc_args);
    }
    return NULL;
}

static PyMethodDef InterfaceBase_methods[] = {
    {"__adapt__", InterfaceBase_adapt, METH_O, "__adapt__($self, obj, /)\n--\n\n" "Adapt an object to the reciever"},
    {NULL, NULL, 0, NULL},
};

PyTypeObject InterfaceBase_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_orrery_interface_coptimizations.InterfaceBase",
    .tp_basicsize = sizeof(PyObject),
    .tp_call = InterfaceBase_call,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "InterfaceBase()\n--\n\nInterface base type providing __call__ and __adapt__",
    .tp_methods = InterfaceBase_methods,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
};

/* ObjectSpecificationDescriptor: the __providedBy__ that declared classes
 * carry, answering for the class and for its instances. */
#include "coptimizations.h"

/* Chooses the specification to report when the attribute is read through a class or an instance.
   Without an instance the class is treated as an object in its own right, by
   get_object_specification(). With one, the instance's __provides__ wins and implemented_by() on
   the class is the fallback. */
static PyObject *ObjectSpecificationDescriptor_get(PyObject *Py_UNUSED(self), PyObject *inst,
                                                   PyObject *cls)
{
    if (inst == Py_None)
        inst = NULL;
    if (cls == Py_None)
        cls = NULL;
    if (inst == NULL) {
        if (cls == NULL) {
            PyErr_SetString(PyExc_TypeError, "__get__(None, None) is invalid");
            return NULL;
        }
        return get_object_specification(cls);
    }
    /* d.__get__(instance) from Python passes no owner. */
    if (cls == NULL)
        cls = (PyObject *)Py_TYPE(inst);
    /* This lookup also sees class attributes, and whatever it finds is returned without a check of
       its type. */
    PyObject *provides = lookup_attr_or_null(inst, str__provides__);
    if (provides != NULL)
        return provides;
    return implemented_by(cls);
}

PyTypeObject ObjectSpecificationDescriptor_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_interface_coptimizations.ObjectSpecificationDescriptor",
    .tp_basicsize = sizeof(PyObject),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "ObjectSpecificationDescriptor()\n--\n\nObject Specification Descriptor",
    .tp_descr_get = ObjectSpecificationDescriptor_get,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
};

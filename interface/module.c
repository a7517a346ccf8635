/* The _orrery_interface_coptimizations module entry: attribute names, the
 * declarations state, the adapter hook list and the three module functions
 * implementedBy, getObjectSpecification and providedBy. */
#include "coptimizations.h"

/* Answers which interfaces a class implements and an object provides, from attributes already
   stored on them where possible and through the Python module orrery.interface.declarations
   otherwise. provided_by tries __providedBy__, then __provides__, then implemented_by for the
   class, whose last resort is the Python fallback. The decl_* objects are fetched on first need
   and may be read only after ensure_declarations has returned 0. The init function fills the
   attribute names and the hook list, readies the types and only then creates the module. */
PyObject *str__dict__, *str__implemented__, *str__provides__, *str__class__,
    *str__providedBy__, *str_extends, *str__implied, *str__implements, *str__cls,
    *str__conform__, *str__call_conform, *str__uncached_lookup, *str__uncached_lookupAll,
    *str__uncached_subscriptions, *str__registry, *str__generation, *str_ro, *str_changed;

/* The module attribute of the same name refers to this very list, so changing the list in place
   from Python is seen here, while rebinding the attribute is not. */
PyObject *adapter_hooks;

PyObject *decl_BuiltinImplementationSpecifications, *decl_empty, *decl_implementedByFallback,
    *decl_Implements;
static int declarations_filled;

/* Stores attribute name of module into *slot; what was fetched before a
 * failing step stays stored, so a retry only refreshes it. */
static int fetch_declaration(PyObject *module, const char *name, PyObject **slot)
{
    PyObject *value = PyObject_GetAttrString(module, name);
    if (value == NULL)
        return -1;
    Py_XSETREF(*slot, value);
    return 0;
}

/* Cheap once it has succeeded; a failed attempt is repeated by the next call. Returns 0 with the
   decl_* objects set, or -1 with an exception. */
int ensure_declarations(void)
{
    if (declarations_filled)
        return 0;
    PyObject *module = PyImport_ImportModule("orrery.interface.declarations");
    if (module == NULL) {
        declarations_filled = 0;
        return -1;
    }
    int ok = fetch_declaration(module, "BuiltinImplementationSpecifications",
                               &decl_BuiltinImplementationSpecifications) == 0
             && fetch_declaration(module, "_empty", &decl_empty) == 0
             && fetch_declaration(module, "implementedByFallback", &decl_implementedByFallback) == 0
             && fetch_declaration(module, "Implements", &decl_Implements) == 0;
    Py_DECREF(module);
    /* implemented_by hands decl_Implements to PyObject_TypeCheck as a type object, so anything
       else has to be refused here. */
    if (ok && !PyType_Check(decl_Implements)) {
        PyErr_SetString(PyExc_TypeError, "orrery.interface.declarations.Implements is not a type");
        ok = 0;
    }
    /* The import runs Python code, which may have filled the state in a
     * nested call; after a failure it counts as unfilled all the same, so
     * that no caller trusts a value this attempt replaced. */
    declarations_filled = ok;
    return ok ? 0 : -1;
}

/* Returns a new reference, or NULL with no exception set, both when the attribute is missing and
   when fetching it raised. Callers can therefore take NULL as absent without looking at the error
   state. */
PyObject *lookup_attr_or_null(PyObject *ob, PyObject *name)
{
    PyObject *value;
    /* The optional lookup does not build an AttributeError for the common
     * missing case, which dominates the cost of providedBy otherwise. */
#if PY_VERSION_HEX >= 0x030D0000
    if (PyObject_GetOptionalAttr(ob, name, &value) < 0)
#else
    if (_PyObject_LookupAttr(ob, name, &value) < 0)
#endif
        PyErr_Clear();
    return value;
}

/* Looks only in the object's own dictionary, so class attributes and descriptors for name are not
   consulted. An absent dictionary or key raises AttributeError; an error from the key lookup
   itself is passed on. */
PyObject *instance_dict_get(PyObject *ob, PyObject *name)
{
    PyObject *dict = NULL;
    /* Classes of 3.11 keep their instance dictionaries managed by the
     * interpreter: only the generic accessor reaches them. */
    if (Py_TYPE(ob)->tp_dictoffset != 0) {
        dict = PyObject_GenericGetDict(ob, NULL);
        if (dict == NULL) {
            if (!PyErr_ExceptionMatches(PyExc_AttributeError))
                return NULL;
            PyErr_Clear();
        }
    }
    if (dict == NULL) {
        PyErr_SetObject(PyExc_AttributeError, name);
        return NULL;
    }
    PyObject *value = PyDict_GetItemWithError(dict, name);
    Py_XINCREF(value);
    Py_DECREF(dict);
    if (value == NULL && !PyErr_Occurred())
        PyErr_SetObject(PyExc_AttributeError, name);
    return value;
}

/* Returns 1 or 0, or -1 with an exception set, so the result must not be used as a plain truth
   value. */
int implied_contains(PyObject *decl, PyObject *other)
{
    PyObject *implied = instance_dict_get(decl, str__implied);
    if (implied == NULL)
        return -1;
    int result;
    if (PyDict_Check(implied)) {
        result = PyDict_Contains(implied, other);
    } else {
        PyErr_Format(PyExc_TypeError, "_implied of %R is not a dict but %.200s", decl,
                     Py_TYPE(implied)->tp_name);
        result = -1;
    }
    Py_DECREF(implied);
    return result;
}

/* The specification stored for cls in BuiltinImplementationSpecifications,
 * or NULL with no exception when there is none.  A key that cannot be
 * hashed has no entry. */
static PyObject *builtin_specification(PyObject *cls)
{
    /* Held: hashing cls runs Python code, which may refill the state. */
    PyObject *mapping = Py_NewRef(decl_BuiltinImplementationSpecifications);
    PyObject *decl;
    if (PyDict_Check(mapping)) {
        decl = PyDict_GetItemWithError(mapping, cls);
        Py_XINCREF(decl);
    } else {
        decl = PyObject_GetItem(mapping, cls);
    }
    Py_DECREF(mapping);
    if (decl == NULL)
        PyErr_Clear();
    return decl;
}

#if PY_VERSION_HEX < 0x030C0000
/* implementedBy runs for a class on every providedBy of its instances,
 * and the search of the class's dictionary for "__implemented__" is most
 * of its cost.  This cache remembers what that search found in a
 * dictionary at one version of it: the interpreter gives a dictionary a
 * new version, unique in the process, on every change, before it lets
 * the old value go; so while the version stands the dictionary still
 * holds the value, and the cache needs no reference of its own (nor does
 * it keep a class or its specification alive). */
#define IMPLEMENTED_CACHE_SIZE 64
static struct {
    PyObject *dict;
    uint64_t version;
    PyObject *decl;
} implemented_cache[IMPLEMENTED_CACHE_SIZE];

static size_t implemented_slot(PyObject *dict)
{
    uintptr_t at = (uintptr_t)dict;
    return (size_t)((at >> 4) ^ (at >> 10)) % IMPLEMENTED_CACHE_SIZE;
}

/* dict["__implemented__"] of an exact dict, new reference, or NULL when
 * it has none (with an exception if the search raised one). */
static PyObject *own_implemented(PyObject *dict)
{
    size_t slot = implemented_slot(dict);
    uint64_t version = ((PyDictObject *)dict)->ma_version_tag;
    if (implemented_cache[slot].dict == dict && implemented_cache[slot].version == version)
        return Py_NewRef(implemented_cache[slot].decl);
    PyObject *decl = PyDict_GetItemWithError(dict, str__implemented__);
    if (decl == NULL)
        return NULL;
    /* Stored with the version from before the search: a search that ran
     * code which changed the dictionary leaves an entry that never hits. */
    implemented_cache[slot].dict = dict;
    implemented_cache[slot].version = version;
    implemented_cache[slot].decl = decl;
    return Py_NewRef(decl);
}
#else
static PyObject *own_implemented(PyObject *dict)
{
    PyObject *decl = PyDict_GetItemWithError(dict, str__implemented__);
    Py_XINCREF(decl);
    return decl;
}
#endif

PyObject *implemented_by(PyObject *cls)
{
    PyObject *dict;
    if (PyType_Check(cls)) {
#if PY_VERSION_HEX >= 0x030C0000
        dict = PyType_GetDict((PyTypeObject *)cls);
#else
        dict = ((PyTypeObject *)cls)->tp_dict;
        Py_XINCREF(dict);
#endif
    } else {
        dict = lookup_attr_or_null(cls, str__dict__);
    }

    if (dict != NULL) {
        PyObject *decl;
        if (PyDict_CheckExact(dict)) {
            decl = own_implemented(dict);
        } else {
            decl = PyObject_GetItem(dict, str__implemented__);
        }
        Py_DECREF(dict);
        if (decl == NULL)
            PyErr_Clear();
        if (ensure_declarations() < 0) {
            Py_XDECREF(decl);
            return NULL;
        }
        if (decl != NULL) {
            if (PyObject_TypeCheck(decl, (PyTypeObject *)decl_Implements))
                return decl;
            Py_DECREF(decl);
        } else {
            decl = builtin_specification(cls);
            if (decl != NULL)
                return decl;
        }
    }

    if (ensure_declarations() < 0)
        return NULL;
    PyObject *fallback = Py_NewRef(decl_implementedByFallback);
    PyObject *result = PyObject_CallOneArg(fallback, cls);
    Py_DECREF(fallback);
    return result;
}

/* Uses __provides__ only when it is a SpecificationBase instance; anything else there is ignored
   in favour of the class. An object whose __class__ cannot be read gets the empty declaration. */
PyObject *get_object_specification(PyObject *ob)
{
    PyObject *provides = lookup_attr_or_null(ob, str__provides__);
    if (provides != NULL) {
        if (PyObject_TypeCheck(provides, &SpecificationBase_Type))
            return provides;
        Py_DECREF(provides);
    }
    PyObject *cls = lookup_attr_or_null(ob, str__class__);
    if (cls != NULL) {
        PyObject *result = implemented_by(cls);
        Py_DECREF(cls);
        return result;
    }
    if (ensure_declarations() < 0)
        return NULL;
    return Py_NewRef(decl_empty);
}

PyObject *provided_by(PyObject *ob)
{
    PyObject *result = lookup_attr_or_null(ob, str__providedBy__);
    if (result == NULL)
        return get_object_specification(ob);
    if (PyObject_TypeCheck(result, &SpecificationBase_Type))
        return result;
    /* An object of another type that has an extends attribute is accepted as a specification too. */
    PyObject *extends = lookup_attr_or_null(result, str_extends);
    if (extends != NULL) {
        Py_DECREF(extends);
        return result;
    }
    Py_DECREF(result);

    /* __providedBy__ is not a specification: decide between the object's
     * own __provides__ and what its class implements. */
    PyObject *cls = PyObject_GetAttr(ob, str__class__);
    if (cls == NULL)
        return NULL;
    PyObject *provides = lookup_attr_or_null(ob, str__provides__);
    if (provides == NULL) {
        result = implemented_by(cls);
        Py_DECREF(cls);
        return result;
    }
    /* If the class holds P and the object has no __provides__ of its own, both lookups can give P,
       and the class decides. If the object carries Q, they differ and Q is returned. */
    PyObject *class_provides = lookup_attr_or_null(cls, str__provides__);
    if (class_provides == NULL) {
        Py_DECREF(cls);
        return provides;
    }
    /* Only the address is compared after this. provides is still held, so an equal address can
       only be the same object. */
    Py_DECREF(class_provides);
    if (class_provides == provides) {
        /* Inherited from the class, so it says nothing about the object. */
        Py_DECREF(provides);
        result = implemented_by(cls);
        Py_DECREF(cls);
        return result;
    }
    Py_DECREF(cls);
    return provides;
}

static PyObject *module_implementedBy(PyObject *Py_UNUSED(module), PyObject *cls)
{
    return implemented_by(cls);
}

static PyObject *module_getObjectSpecification(PyObject *Py_UNUSED(module), PyObject *ob)
{
    return get_object_specification(ob);
}

static PyObject *module_providedBy(PyObject *Py_UNUSED(module), PyObject *ob)
{
    return provided_by(ob);
}

static PyMethodDef module_methods[] = {
    {"implementedBy", module_implementedBy, METH_O,
     "implementedBy(cls, /)\n--\n\n"
     "Interfaces implemented by a class or factory.\n"
     "Raises TypeError if argument is neither a class nor a callable."},
    {"getObjectSpecification", module_getObjectSpecification, METH_O,
     "getObjectSpecification(ob, /)\n--\n\n"
     "Get an object's interfaces (internal api)"},
    {"providedBy", module_providedBy, METH_O, "providedBy(ob, /)\n--\n\n" "Get an object's interfaces"},
    {NULL, NULL, 0, NULL},
};

/* The size of -1 says that the module keeps its state in C globals and so cannot be set up
   separately for each subinterpreter. */
static struct PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT,
    "_orrery_interface_coptimizations",
    "Native optimisations for orrery.interface: specification, interface and\n"
    "adapter-lookup base types and the providedBy/implementedBy functions.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

/* Interned strings let dictionary lookups match a name by identity before comparing text. A new
   name needs both its variable and an entry in this table, or its slot stays NULL. */
static int intern_names(void)
{
    static const struct {
        PyObject **slot;
        const char *text;
    } names[] = {
        {&str__dict__, "__dict__"},
        {&str__implemented__, "__implemented__"},
        {&str__provides__, "__provides__"},
        {&str__class__, "__class__"},
        {&str__providedBy__, "__providedBy__"},
        {&str_extends, "extends"},
        {&str__implied, "_implied"},
        {&str__implements, "_implements"},
        {&str__cls, "_cls"},
        {&str__conform__, "__conform__"},
        {&str__call_conform, "_call_conform"},
        {&str__uncached_lookup, "_uncached_lookup"},
        {&str__uncached_lookupAll, "_uncached_lookupAll"},
        {&str__uncached_subscriptions, "_uncached_subscriptions"},
        {&str__registry, "_registry"},
        {&str__generation, "_generation"},
        {&str_ro, "ro"},
        {&str_changed, "changed"},
    };
    for (size_t i = 0; i < sizeof names / sizeof names[0]; i++) {
        /* Slots filled by an earlier initialisation that failed later are kept. */
        if (*names[i].slot == NULL) {
            *names[i].slot = PyUnicode_InternFromString(names[i].text);
            if (*names[i].slot == NULL)
                return -1;
        }
    }
    return 0;
}

PyMODINIT_FUNC PyInit__orrery_interface_coptimizations(void)
{
    if (intern_names() < 0)
        return NULL;
    if (adapter_hooks == NULL) {
        adapter_hooks = PyList_New(0);
        if (adapter_hooks == NULL)
            return NULL;
    }

    /* Matched by index with type_names below, so both arrays must keep the same order and length. */
    static PyTypeObject *const types[] = {
        &SpecificationBase_Type, &ObjectSpecificationDescriptor_Type, &ClassProvidesBase_Type,
        &InterfaceBase_Type,     &LookupBase_Type,                    &VerifyingBase_Type,
    };
    static const char *const type_names[] = {
        "SpecificationBase", "ObjectSpecificationDescriptor", "ClassProvidesBase",
        "InterfaceBase",     "LookupBase",                    "VerifyingBase",
    };
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
        if (PyType_Ready(types[i]) < 0)
            return NULL;
    }

    PyObject *module = PyModule_Create(&moduledef);
    if (module == NULL)
        return NULL;
    /* PyModule_AddObjectRef takes its own reference and leaves the caller's alone, so the global
       adapter_hooks keeps its list even if the module goes away. */
    for (size_t i = 0; i < sizeof types / sizeof types[0]; i++) {
        if (PyModule_AddObjectRef(module, type_names[i], (PyObject *)types[i]) < 0)
            goto error;
    }
    if (PyModule_AddObjectRef(module, "adapter_hooks", adapter_hooks) < 0)
        goto error;
    return module;

error:
    /* Releases what was already added along with the module; the globals stay, and a new attempt
       uses them again. */
    Py_DECREF(module);
    return NULL;
}

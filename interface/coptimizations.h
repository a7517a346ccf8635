/* Shared declarations of the _orrery_interface_coptimizations module: the
 * type objects, the attribute names created at import, the declarations
 * state read from orrery.interface.declarations and the algorithms that
 * several types call. */
#ifndef ORRERY_COPTIMIZATIONS_H
#define ORRERY_COPTIMIZATIONS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

extern PyTypeObject SpecificationBase_Type;
extern PyTypeObject ObjectSpecificationDescriptor_Type;
extern PyTypeObject ClassProvidesBase_Type;
extern PyTypeObject InterfaceBase_Type;
extern PyTypeObject LookupBase_Type;
extern PyTypeObject VerifyingBase_Type;

/* Attribute names, created once when the module is imported. */
extern PyObject *str__dict__, *str__implemented__, *str__provides__, *str__class__,
    *str__providedBy__, *str_extends, *str__implied, *str__implements, *str__cls,
    *str__conform__, *str__call_conform, *str__uncached_lookup, *str__uncached_lookupAll,
    *str__uncached_subscriptions, *str__registry, *str__generation, *str_ro, *str_changed;

/* The module list of adapter hooks, shared with the Python package. */
extern PyObject *adapter_hooks;

/* Filled from orrery.interface.declarations by ensure_declarations(). */
extern PyObject *decl_BuiltinImplementationSpecifications, *decl_empty,
    *decl_implementedByFallback, *decl_Implements;

/* 0 when the declarations state is filled, -1 with an exception set. */
int ensure_declarations(void);

/* name of ob by attribute lookup, or NULL with no exception set: the
 * algorithms treat every failed lookup as a missing attribute. */
PyObject *lookup_attr_or_null(PyObject *ob, PyObject *name);

/* name from ob's own instance dictionary (no descriptors, no class
 * attributes); AttributeError(name) when the dictionary or key is missing. */
PyObject *instance_dict_get(PyObject *ob, PyObject *name);

/* 1 when other is a key of spec's _implied, 0 when not, -1 on error. */
int implied_contains(PyObject *spec, PyObject *other);

/* The three module algorithms, each returning a new reference. */
PyObject *implemented_by(PyObject *cls);
PyObject *get_object_specification(PyObject *ob);
PyObject *provided_by(PyObject *ob);

#endif

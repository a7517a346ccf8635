// The bases of the value families (_LongBase, _StrBase, _BytesBase,
// _FloatBase) and the two registries.
//
// Built-in int, str, bytes and tuple objects have no room for another field,
// so the variant level of those families lives in a registry keyed by the
// object's address; only levels above 0 have an entry, and destruction
// removes it.  Structs keep their signature in a second registry the same
// way.
#include "ductwork.h"

#include <structmember.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>

// Keeps the variant level of D-Bus values and the signatures of structs, and supplies the
// construct, repr and destroy slots that the base types share. A level given as keyword is parsed,
// the built-in base type makes the value, and a level above 0 is then recorded under the object's
// address. Reads pass a bit filter before they reach the map. Deallocation drops the entry before
// the memory is freed, since a later object at the same address would otherwise inherit the level.
// Float values carry the level in a field and bypass the registry. The init function has to create
// the maps before a level or signature is stored.
static std::unordered_map<PyObject *, long> *variant_levels;
// The map holds one reference to each signature but none to the struct, so an entry has to be
// cleared while its struct is being destroyed.
static std::unordered_map<PyObject *, PyObject *> *struct_signatures;

// Every value of these families looks itself up on destruction, and most
// have no entry: a bit per address hash, set for each entry made and
// cleared only when the registry empties, answers most lookups without
// touching the map.
static constexpr size_t filter_bits = 1 << 16;
// 65536 bits in 1024 words, 8 KiB. A clear bit proves that an object has no entry; a set bit may
// come from another object with the same index, so the map still decides.
static uint64_t level_filter[filter_bits / 64];
// True from the first recorded level until the map is empty again.
static bool level_filter_used;

// Drops the low four address bits, which say little because objects are normally 16-byte aligned,
// and folds higher bits into the low 16. For address 0x7f0012345670 the shift gives 0x7f001234567
// and the fold leaves 0x4567 ^ 0x0123 = 0x4444, which is bit 4 of word 273.
static inline size_t filter_index(PyObject *obj)
{
    uintptr_t a = reinterpret_cast<uintptr_t>(obj) >> 4;
    return (a ^ (a >> 16)) & (filter_bits - 1);
}

static inline bool filter_may_hold(PyObject *obj)
{
    size_t i = filter_index(obj);
    return (level_filter[i / 64] >> (i % 64)) & 1;
}

// An object without an entry may get past the filter on another object's bit; erase then finds
// nothing and changes nothing. The bit is not cleared along with its entry, because a second
// object may share it and would then read as level 0.
static void forget_level(PyObject *obj)
{
    if (!level_filter_used || !filter_may_hold(obj))
        return;
    variant_levels->erase(obj);
    if (variant_levels->empty()) {
        memset(level_filter, 0, sizeof level_filter);
        level_filter_used = false;
    }
}

long dbus_py_variant_level_get(PyObject *obj)
{
    if (!level_filter_used || !filter_may_hold(obj))
        return 0;
    auto it = variant_levels->find(obj);
    return it == variant_levels->end() ? 0 : it->second;
}

// A level of 0 or below removes the entry, which keeps stored levels positive. Returns false with
// MemoryError set if the map cannot grow; the filter is changed after the insertion, so a failed
// call leaves it as it was.
bool dbus_py_variant_level_set(PyObject *obj, long level)
{
    if (level <= 0) {
        forget_level(obj);
        return true;
    }
    try {
        (*variant_levels)[obj] = level;
    }
    catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    // Each stored entry needs its bit: without it dbus_py_variant_level_get would answer 0 and
    // forget_level would leave the entry behind.
    size_t i = filter_index(obj);
    level_filter[i / 64] |= uint64_t(1) << (i % 64);
    level_filter_used = true;
    return true;
}

void dbus_py_variant_level_clear(PyObject *obj)
{
    forget_level(obj);
}

// Returns a borrowed reference, or null without an exception when the struct has no signature.
PyObject *dbus_py_struct_signature_get(PyObject *obj)
{
    auto it = struct_signatures->find(obj);
    return it == struct_signatures->end() ? nullptr : it->second;
}

bool dbus_py_struct_signature_set(PyObject *obj, PyObject *signature)
{
    try {
        auto [it, inserted] = struct_signatures->try_emplace(obj, signature);
        if (!inserted)
            Py_SETREF(it->second, signature);
        Py_INCREF(signature);
    }
    catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

void dbus_py_struct_signature_clear(PyObject *obj)
{
    auto it = struct_signatures->find(obj);
    if (it == struct_signatures->end())
        return;
    // The entry is erased before the reference is dropped, so the map no longer points at the
    // signature when its deallocator may run.
    PyObject *signature = it->second;
    struct_signatures->erase(it);
    Py_DECREF(signature);
}

// Finds the level wherever the object's type stores it, in a field or in the registry. The exact
// built-in types are tested first by pointer because they cannot carry a level; an instance of a
// subclass fails that test and goes on. An object of an unrelated type counts as level 0.
long dbus_py_variant_level_of(PyObject *obj)
{
    PyTypeObject *type = Py_TYPE(obj);
    if (type == &PyLong_Type || type == &PyUnicode_Type || type == &PyBool_Type ||
        type == &PyFloat_Type || type == &PyBytes_Type)
        return 0;
    if (PyObject_TypeCheck(obj, &DBusPyString_Type))
        return reinterpret_cast<DBusPyString *>(obj)->variant_level;
    if (PyObject_TypeCheck(obj, &DBusPyFloatBase_Type))
        return reinterpret_cast<DBusPyFloatBase *>(obj)->variant_level;
    if (PyObject_TypeCheck(obj, &DBusPyArray_Type))
        return reinterpret_cast<DBusPyArray *>(obj)->variant_level;
    if (PyObject_TypeCheck(obj, &DBusPyDict_Type))
        return reinterpret_cast<DBusPyDict *>(obj)->variant_level;
    if (PyObject_TypeCheck(obj, &DBusPyLongBase_Type) ||
        PyObject_TypeCheck(obj, &DBusPyStrBase_Type) ||
        PyObject_TypeCheck(obj, &DBusPyBytesBase_Type) ||
        PyObject_TypeCheck(obj, &DBusPyStruct_Type))
        return dbus_py_variant_level_get(obj);
    return 0;
}

// Returns -1 with an exception set on failure, so callers test for a negative result. The empty
// positional tuple leaves variant_level as the one accepted argument, and another keyword raises
// TypeError.
long dbus_py_parse_variant_level(PyObject *kwargs)
{
    static const char *kwlist[] = {"variant_level", nullptr};
    long level = 0;
    if (!kwargs)
        return 0;
    if (!PyArg_ParseTupleAndKeywords(dbus_py_empty_tuple, kwargs, "|l:__new__",
                                     const_cast<char **>(kwlist), &level))
        return -1;
    if (level < 0) {
        PyErr_SetString(PyExc_ValueError, "variant_level must be non-negative");
        return -1;
    }
    return level;
}

// ---- shared slots of the registry families ----

static PyObject *registry_getattro(PyObject *self, PyObject *name)
{
    // The identity test settles the case of the shared name object; the comparison catches an
    // equal string that is another object.
    if (PyUnicode_Check(name) &&
        (name == dbus_py_variant_level_const ||
         PyUnicode_Compare(name, dbus_py_variant_level_const) == 0))
        return PyLong_FromLong(dbus_py_variant_level_get(self));
    return PyObject_GenericGetAttr(self, name);
}

static int immutable_setattro(PyObject *, PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_AttributeError, "Object is immutable");
    return -1;
}

// "%s(%V)" or "%s(%V, variant_level=%ld)", the level read through the
// attribute so that subclasses may override it.
static PyObject *registry_repr(PyObject *self, reprfunc base_repr)
{
    PyObject *parent = base_repr(self);
    if (!parent)
        return nullptr;
    PyObject *result = nullptr;
    PyObject *level_obj = PyObject_GetAttr(self, dbus_py_variant_level_const);
    if (level_obj) {
        long level = PyLong_AsLong(level_obj);
        Py_DECREF(level_obj);
        // PyLong_AsLong returns -1 on error too, so the exception state decides. On error result
        // stays null and the exception goes to the caller.
        if (level == -1 && PyErr_Occurred())
            ;
        else if (level > 0)
            result = PyUnicode_FromFormat("%s(%U, variant_level=%ld)", Py_TYPE(self)->tp_name,
                                          parent, level);
        else
            result = PyUnicode_FromFormat("%s(%U)", Py_TYPE(self)->tp_name, parent);
    }
    Py_DECREF(parent);
    return result;
}

// The value made by the base type from the positional arguments only, the
// level then stored in the registry.
static PyObject *registry_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs,
                              PyTypeObject *base)
{
    // With one positional argument at most, forms such as int(text, base) and str(data, encoding)
    // are not available on these types.
    if (PyTuple_GET_SIZE(args) > 1) {
        PyErr_SetString(PyExc_TypeError, "__new__ takes at most one positional parameter");
        return nullptr;
    }
    long level = dbus_py_parse_variant_level(kwargs);
    if (level < 0)
        return nullptr;
    // The keywords are withheld from the base type, which would reject variant_level. Passing cls
    // makes the result an instance of the subclass. If the level cannot be recorded, the new value
    // is dropped and null returned.
    PyObject *self = base->tp_new(cls, args, nullptr);
    if (self && level > 0 && !dbus_py_variant_level_set(self, level))
        Py_CLEAR(self);
    return self;
}

// _LongBase

static PyObject *LongBase_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    return registry_new(cls, args, kwargs, &PyLong_Type);
}

static PyObject *LongBase_repr(PyObject *self)
{
    return registry_repr(self, PyLong_Type.tp_repr);
}

static void LongBase_dealloc(PyObject *self)
{
    dbus_py_variant_level_clear(self);
    PyLong_Type.tp_dealloc(self);
}

PyTypeObject DBusPyLongBase_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._LongBase", 0, Py_TPFLAGS_BASETYPE, &PyLong_Type);
    t.tp_doc = "_LongBase(value=0, /, *, variant_level=0)\n--\n\n"
               "The common base of the D-Bus types built on int; its instances\n"
               "carry a variant level.";
    t.tp_new = LongBase_new;
    t.tp_repr = LongBase_repr;
    // Derived types that leave this slot empty inherit it. One with its own deallocator has to end
    // up here as well, or its level entries would go stale.
    t.tp_dealloc = LongBase_dealloc;
    t.tp_getattro = registry_getattro;
    t.tp_setattro = immutable_setattro;
    return t;
}();

// _StrBase

static PyObject *StrBase_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    return registry_new(cls, args, kwargs, &PyUnicode_Type);
}

static PyObject *StrBase_repr(PyObject *self)
{
    return registry_repr(self, PyUnicode_Type.tp_repr);
}

static void StrBase_dealloc(PyObject *self)
{
    dbus_py_variant_level_clear(self);
    PyUnicode_Type.tp_dealloc(self);
}

PyTypeObject DBusPyStrBase_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._StrBase", 0, Py_TPFLAGS_BASETYPE, &PyUnicode_Type);
    t.tp_doc = "_StrBase(value='', /, *, variant_level=0)\n--\n\n"
               "The common base of the D-Bus types built on str; its instances\n"
               "carry a variant level.";
    t.tp_new = StrBase_new;
    t.tp_repr = StrBase_repr;
    t.tp_dealloc = StrBase_dealloc;
    t.tp_getattro = registry_getattro;
    t.tp_setattro = immutable_setattro;
    return t;
}();

// _BytesBase

static PyObject *BytesBase_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    return registry_new(cls, args, kwargs, &PyBytes_Type);
}

static PyObject *BytesBase_repr(PyObject *self)
{
    return registry_repr(self, PyBytes_Type.tp_repr);
}

static void BytesBase_dealloc(PyObject *self)
{
    dbus_py_variant_level_clear(self);
    PyBytes_Type.tp_dealloc(self);
}

PyTypeObject DBusPyBytesBase_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._BytesBase", 0, Py_TPFLAGS_BASETYPE, &PyBytes_Type);
    t.tp_doc = "_BytesBase(value=b'', /, *, variant_level=0)\n--\n\n"
               "The common base of the D-Bus types built on bytes; its instances\n"
               "carry a variant level.";
    t.tp_new = BytesBase_new;
    t.tp_repr = BytesBase_repr;
    t.tp_dealloc = BytesBase_dealloc;
    t.tp_getattro = registry_getattro;
    t.tp_setattro = immutable_setattro;
    return t;
}();

// _FloatBase: the level is a field of the object.

static PyMemberDef FloatBase_members[] = {
    {"variant_level", T_LONG, offsetof(DBusPyFloatBase, variant_level), READONLY,
     "The number of nested variants wrapping the real data. 0 if not in a variant."},
    {nullptr, 0, 0, 0, nullptr},
};

// Mirrors registry_new, but the level goes into the object itself, so storing it cannot fail and
// no deallocator is needed to remove it.
static PyObject *FloatBase_new(PyTypeObject *cls, PyObject *args, PyObject *kwargs)
{
    if (PyTuple_GET_SIZE(args) > 1) {
        PyErr_SetString(PyExc_TypeError, "__new__ takes at most one positional parameter");
        return nullptr;
    }
    long level = dbus_py_parse_variant_level(kwargs);
    if (level < 0)
        return nullptr;
    PyObject *self = PyFloat_Type.tp_new(cls, args, nullptr);
    if (self)
        reinterpret_cast<DBusPyFloatBase *>(self)->variant_level = level;
    return self;
}

static PyObject *FloatBase_repr(PyObject *self)
{
    PyObject *parent = PyFloat_Type.tp_repr(self);
    if (!parent)
        return nullptr;
    // Reads the field directly, where registry_repr goes through the attribute. A value 1.5 at
    // level 2 prints as the type name followed by (1.5, variant_level=2).
    long level = reinterpret_cast<DBusPyFloatBase *>(self)->variant_level;
    PyObject *result =
        level > 0 ? PyUnicode_FromFormat("%s(%U, variant_level=%ld)", Py_TYPE(self)->tp_name,
                                         parent, level)
                  : PyUnicode_FromFormat("%s(%U)", Py_TYPE(self)->tp_name, parent);
    Py_DECREF(parent);
    return result;
}

PyTypeObject DBusPyFloatBase_Type = [] {
    PyTypeObject t = DBusPyType("_ductwork._FloatBase", sizeof(DBusPyFloatBase),
                                Py_TPFLAGS_BASETYPE, &PyFloat_Type);
    t.tp_doc = "The common base of the D-Bus types built on float; its instances\n"
               "carry a variant level.";
    t.tp_new = FloatBase_new;
    t.tp_repr = FloatBase_repr;
    t.tp_members = FloatBase_members;
    return t;
}();

// Returns false with an exception set on failure; the && chain stops at the first type that cannot
// be readied.
bool dbus_py_init_abstract_types()
{
    variant_levels = new (std::nothrow) std::unordered_map<PyObject *, long>();
    struct_signatures = new (std::nothrow) std::unordered_map<PyObject *, PyObject *>();
    if (!variant_levels || !struct_signatures) {
        PyErr_NoMemory();
        return false;
    }
    return PyType_Ready(&DBusPyBytesBase_Type) >= 0 && PyType_Ready(&DBusPyFloatBase_Type) >= 0 &&
           PyType_Ready(&DBusPyLongBase_Type) >= 0 && PyType_Ready(&DBusPyStrBase_Type) >= 0;
}

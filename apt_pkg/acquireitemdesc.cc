// apt_pkg.AcquireItemDesc: the description of an item that progress
// callbacks and workers hand out (its URI and texts).
#include "acquire.h"

#include "typeobject.h"

namespace {

using Desc = pkgAcquire::ItemDesc;

CppHolder<Desc *> *Holder(PyObject *self)
{
    return static_cast<CppHolder<Desc *> *>(self);
}

Desc *DescOf(PyObject *self)
{
    Desc *desc = Holder(self)->value;
    if (desc == nullptr)
        PyErr_SetString(PyExc_ValueError, "Acquire has been shutdown");
    return desc;
}

// Copies made by the module are owned by their wrapper.
void DescDealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    CppHolder<Desc *> *h = Holder(self);
    if (!h->no_delete)
        delete h->value;
    h->value = nullptr;
    Py_CLEAR(h->owner);
    Py_TYPE(self)->tp_free(self);
}

enum class Field { URI, Description, ShortDesc };

PyObject *DescGetText(PyObject *self, void *closure)
{
    Desc *desc = DescOf(self);
    if (desc == nullptr)
        return nullptr;
    switch (static_cast<Field>(reinterpret_cast<intptr_t>(closure))) {
    case Field::URI:
        return LibText(desc->URI);
    case Field::Description:
        return LibText(desc->Description);
    case Field::ShortDesc:
        return LibText(desc->ShortDesc);
    }
    Py_RETURN_NONE;
}

void *FieldClosure(Field f)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(f));
}

PyObject *DescGetOwner(PyObject *self, void *)
{
    CppHolder<Desc *> *h = Holder(self);
    if (h->owner != nullptr)
        return Py_NewRef(h->owner);
    // A copy made here got its item wrapper at once: the item it names
    // may be gone once the collector dropped that wrapper.
    if (h->value == nullptr || h->value->Owner == nullptr || !h->no_delete)
        Py_RETURN_NONE;
    h->owner = NewItemObject(&PyAcquireItem_Type, h->value->Owner, false, nullptr);
    return Py_XNewRef(h->owner);
}

PyGetSetDef DescGetSet[] = {
    {"uri", Guard<DescGetText>, nullptr, "The URI of the item.", FieldClosure(Field::URI)},
    {"description", Guard<DescGetText>, nullptr, "The description of the item.",
     FieldClosure(Field::Description)},
    {"shortdesc", Guard<DescGetText>, nullptr, "The short description of the item.",
     FieldClosure(Field::ShortDesc)},
    {"owner", Guard<DescGetOwner>, nullptr, "The AcquireItem described.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char desc_doc[] =
    "AcquireItemDesc: the URI and descriptions of an item, as progress\n"
    "callbacks get them; owner is the AcquireItem.";

} // namespace

PyObject *NewItemDescCopy(const Desc &desc, PyObject *owner)
{
    // Field by field: the copy constructor of the WeakPointable base
    // would carry the original's weak pointers along.
    Desc *copy = new Desc();
    copy->URI = desc.URI;
    copy->Description = desc.Description;
    copy->ShortDesc = desc.ShortDesc;
    copy->Owner = desc.Owner;
    CppHolder<Desc *> *self = NewCppHolder<Desc *>(&PyAcquireItemDesc_Type, owner, copy);
    if (self == nullptr)
        delete copy;
    return self;
}

PyObject *PyAcquireItemDesc_FromCpp(Desc *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyAcquireItemDesc_Type, obj, Delete, Owner);
}

PyTypeObject PyAcquireItemDesc_Type = [] {
    PyTypeObject t =
        HolderType<Desc *>("apt_pkg.AcquireItemDesc", DescDealloc, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = desc_doc;
    t.tp_getset = DescGetSet;
    return t;
}();

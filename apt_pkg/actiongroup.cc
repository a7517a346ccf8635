// apt_pkg.ActionGroup: while one is active, libapt-pkg's dependency cache
// puts off the clean-up it does after every mark (the search for packages
// nothing needs any more) until the group is released.
#include "apt_pkg.h"

#include "cachemember.h"

#include "typeobject.h"

namespace {

using Group = pkgDepCache::ActionGroup;

CppHolder<Group *> *Holder(PyObject *self)
{
    return static_cast<CppHolder<Group *> *>(self);
}

// Releasing the group runs the dependency cache's clean-up, so it must
// happen while the DepCache (the owner) and its Cache still live.  The
// collector may clear this object while the group is active, and
// dropping the owner may free the DepCache and its Cache at once:
// deleting the group first keeps it from ever reaching a freed
// dependency cache.
void DeleteGroup(PyObject *self)
{
    CppHolder<Group *> *h = Holder(self);
    if (!h->no_delete) {
        delete h->value;
    }
    h->value = nullptr;
}

int ActionGroupClear(PyObject *self)
{
    DeleteGroup(self);
    return CppClear<Group *>(self);
}

PyObject *ActionGroupNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *depcache;
    pkgDepCache *dc = DepCacheArgument(args, kwds, &depcache);
    if (dc == nullptr)
        return nullptr;
    // Allocated before the group exists, so that a failed allocation
    // leaves the dependency cache's group count untouched.
    CppHolder<Group *> *self = NewCppHolder<Group *>(type, depcache, nullptr);
    if (self == nullptr)
        return nullptr;
    self->value = new Group(*dc);
    return HandleErrors(self);
}

const char release_doc[] =
    "release($self)\n--\n\n"
    "release()\n\n"
    "End the group: the dependency cache does the clean-up it put off.";

PyObject *ActionGroupRelease(PyObject *self, PyObject *)
{
    Group *group = Holder(self)->value;
    if (group != nullptr)
        group->release();
    return HandleErrors(Py_NewRef(Py_None));
}

const char enter_doc[] =
    "__enter__($self)\n--\n\n"
    "__enter__() -> ActionGroup\n\n"
    "The group itself; it is active from its creation.";

PyObject *ActionGroupEnter(PyObject *self, PyObject *)
{
    return Py_NewRef(self);
}

const char exit_doc[] =
    "__exit__($self, *excinfo)\n--\n\n"
    "__exit__(*excinfo) -> bool\n\n"
    "Release the group; exceptions raised in the block go on.";

PyObject *ActionGroupExit(PyObject *self, PyObject *)
{
    Group *group = Holder(self)->value;
    if (group != nullptr)
        group->release();
    return HandleErrors(Py_NewRef(Py_False));
}

PyMethodDef ActionGroupMethods[] = {
    {"release", Guard<ActionGroupRelease>, METH_NOARGS, release_doc},
    {"__enter__", Guard<ActionGroupEnter>, METH_NOARGS, enter_doc},
    {"__exit__", Guard<ActionGroupExit>, METH_VARARGS, exit_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char actiongroup_doc[] =
    "ActionGroup(depcache)\n--\n\n"
    "ActionGroup(depcache)\n\n"
    "Group many mark operations on depcache: the clean-up libapt-pkg does\n"
    "after each one waits until the group is released, by release(), at\n"
    "the end of a with block, or when the object goes.";

} // namespace

PyObject *PyActionGroup_FromCpp(pkgDepCache::ActionGroup *const &obj, bool Delete,
                                PyObject *Owner)
{
    return CppFromCpp(&PyActionGroup_Type, obj, Delete, Owner);
}

PyTypeObject PyActionGroup_Type = [] {
    PyTypeObject t = HolderType<Group *>("apt_pkg.ActionGroup", CppDeallocPtr<Group *>,
                                         Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE);
    t.tp_clear = ActionGroupClear;
    t.tp_doc = actiongroup_doc;
    t.tp_methods = ActionGroupMethods;
    t.tp_new = Guard<ActionGroupNew>;
    return t;
}();

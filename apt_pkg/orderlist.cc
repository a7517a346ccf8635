// apt_pkg.OrderList: libapt-pkg's installation ordering of packages
// (pkgOrderList) over the marks of a DepCache.
#include "apt_pkg.h"

#include "cachemember.h"
#include "typeobject.h"

#include <apt-pkg/orderlist.h>

// Wraps a pkgOrderList as a Python sequence that is filled with append, reordered in place by the
// order_* methods and read back as Package objects. Each list made from Python is owned by a
// DepCache object, itself owned by a Cache, and the helpers climb this chain to reach the library
// objects behind a call. Package arguments pass a same-cache check, and flag words a range check,
// before the library sees them. Apart from length and item access, methods pass their result
// through HandleErrors, which turns errors queued by libapt-pkg into Python exceptions.
PyObject *PyOrderList_FromCpp(pkgOrderList *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyOrderList_Type, obj, Delete, Owner);
}

namespace {

// The nine flag bits of pkgOrderList.
constexpr unsigned int FlagLimit = 511;

// OrderListNew stores the pointer before it hands the object out, so the methods use the result
// without a null check.
pkgOrderList *List(PyObject *self)
{
    return GetCpp<pkgOrderList *>(self);
}

// Reads the DepCache from the holder's owner, not from the list. A list wrapped through
// PyOrderList_FromCpp therefore needs a DepCache object as Owner too, since append, item access
// and the package check all come through here.
pkgDepCache *ListDepCache(PyObject *self)
{
    return GetCpp<pkgDepCache *>(GetOwner<pkgOrderList *>(self));
}

// The package argument: a Package of the list's cache, whose flag table
// is indexed by package ID.
const pkgCache::PkgIterator *ListPackage(PyObject *self, PyObject *pkg)
{
    const pkgCache::PkgIterator &it = GetCpp<pkgCache::PkgIterator>(pkg);
    if (!CheckSameCache(&ListDepCache(self)->GetCache(), it.Cache(), "OrderList"))
        return nullptr;
    // This points into the Python Package object and is no copy. It stays valid while pkg lives,
    // which the caller's argument tuple ensures for the length of the call.
    return &it;
}

// Parses the one Package argument of args and hands its iterator to f.
template <class F> PyObject *WithPackage(PyObject *self, PyObject *args, F f)
{
    PyObject *pkg;
    // The O! type check must come first: GetCpp in ListPackage relies on pkg really holding a
    // PkgIterator. The reference is borrowed, so no path has to release it.
    if (!PyArg_ParseTuple(args, "O!", &PyPackage_Type, &pkg))
        return nullptr;
    const pkgCache::PkgIterator *it = ListPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    return HandleErrors(f(*it));
}

// The limit is inclusive and zero passes: with FlagLimit, 511 is accepted and 512 raises
// ValueError. The text in what only names the argument in the message.
bool CheckFlags(const char *what, unsigned int value, unsigned int limit)
{
    if (value <= limit)
        return true;
    PyErr_Format(PyExc_ValueError, "%s (%u) is not a valid combination of flags.", what, value);
    return false;
}

PyObject *OrderListNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *depcache;
    pkgDepCache *dc = DepCacheArgument(args, kwds, &depcache);
    if (dc == nullptr)
        return nullptr;
    // The holder is made first, with a null pointer, so that no pkgOrderList is left over when
    // this allocation fails. Passing depcache as owner is what ListDepCache later depends on.
    CppHolder<pkgOrderList *> *self = NewCppHolder<pkgOrderList *>(type, depcache, nullptr);
    if (self == nullptr)
        return nullptr;
    self->value = new pkgOrderList(dc);
    return HandleErrors(self);
}

Py_ssize_t OrderListLength(PyObject *self)
{
    return List(self)->size();
}

PyObject *OrderListItem(PyObject *self, Py_ssize_t i)
{
    pkgOrderList *list = List(self);
    // Python has already added the length to a negative index, so with three entries -1 arrives as
    // 2 and is valid, while -4 arrives as -1 and is refused here. The IndexError also ends
    // iteration over the list.
    if (i < 0 || i >= static_cast<Py_ssize_t>(list->size())) {
        PyErr_Format(PyExc_IndexError, "Out of range: %zd", i);
        return nullptr;
    }
    pkgDepCache *dc = ListDepCache(self);
    // The list stores bare pointers to package records; the iterator pairs one with its cache
    // again, which is needed to follow the record's offsets.
    pkgCache::PkgIterator pkg(dc->GetCache(), *(list->begin() + i));
    // Packages hold the Cache their iterators point into.
    return PyPackage_FromCpp(pkg, true, GetOwner<pkgDepCache *>(GetOwner<pkgOrderList *>(self)));
}

// CPython takes the text before the line of two dashes as the method's __text_signature__ and
// shows only the rest as __doc__, hence the second, annotated signature.
const char append_doc[] =
    "append($self, pkg, /)\n--\n\n"
    "append(pkg: Package)\n\n"
    "Add pkg as the next entry of the list.";

PyObject *OrderListAppend(PyObject *self, PyObject *args)
{
    // With a cache of three packages, three appends succeed and the fourth raises OverflowError
    // before push_back can write past the array. Duplicates are not looked for, so a package added
    // twice uses two places. The return type is spelled out because nullptr and a PyObject pointer
    // would not deduce to one type.
    return WithPackage(self, args, [self](const pkgCache::PkgIterator &pkg) -> PyObject * {
        // The library sized the list for one entry per package of the cache.
        if (List(self)->size() >= ListDepCache(self)->GetCache().HeaderP->PackageCount) {
            PyErr_SetString(PyExc_OverflowError,
                            "the OrderList is full: it holds one entry per package of the "
                            "cache");
            return nullptr;
        }
        List(self)->push_back(pkg);
        return Py_NewRef(Py_None);
    });
}

const char score_doc[] =
    "score($self, pkg, /)\n--\n\n"
    "score(pkg: Package) -> int\n\n"
    "The library's ordering score of pkg.";

// Nothing here asks whether pkg was appended; any package of the same cache is accepted.
PyObject *OrderListScore(PyObject *self, PyObject *args)
{
    return WithPackage(self, args, [self](const pkgCache::PkgIterator &pkg) {
        return PyLong_FromLong(List(self)->Score(pkg));
    });
}

// order_critical, order_unpack and order_configure: the boolean results
// are not returned; errors the library queued are raised.
bool Critical(pkgOrderList *list)
{
    return list->OrderCritical();
}
bool Unpack(pkgOrderList *list)
{
    return list->OrderUnpack();
}
bool Configure(pkgOrderList *list)
{
    return list->OrderConfigure();
}

// The step is a template argument, so each instance is a plain function with the signature the
// method table needs. The second parameter is unused, as METH_NOARGS passes null there.
template <bool (*Order)(pkgOrderList *)> PyObject *Ordering(PyObject *self, PyObject *)
{
    Order(List(self));
    return HandleErrors(Py_NewRef(Py_None));
}

const char order_critical_doc[] =
    "order_critical($self)\n--\n\n"
    "order_critical()\n\n"
    "Order the entries so that essential packages and their\n"
    "pre-dependencies come first.";


const char order_unpack_doc[] =
    "order_unpack($self)\n--\n\n"
    "order_unpack()\n\n"
    "Order the entries for unpacking.";


const char order_configure_doc[] =
    "order_configure($self)\n--\n\n"
    "order_configure()\n\n"
    "Order the entries for configuring.";


const char flag_doc[] =
    "flag($self, pkg, flag, unset_flags=0, /)\n--\n\n"
    "flag(pkg: Package, flag: int[, unset_flags: int = 0])\n\n"
    "Clear unset_flags from the flags of pkg, then set flag.";

PyObject *OrderListFlag(PyObject *self, PyObject *args)
{
    PyObject *pkg;
    unsigned int flag, unset = 0;
    if (!PyArg_ParseTuple(args, "O!I|I", &PyPackage_Type, &pkg, &flag, &unset))
        return nullptr;
    // Both words are checked before the package is looked at and before anything is written, so a
    // refused call leaves the flags as they were.
    if (!CheckFlags("flags", flag, FlagLimit) || !CheckFlags("unset_flags", unset, FlagLimit))
        return nullptr;
    const pkgCache::PkgIterator *it = ListPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    // Clearing comes before setting, so a bit given in both words ends up set. With flags 6, flag
    // 1 and unset 2, the 2 is cleared to leave 4, and setting 1 gives 5.
    List(self)->Flag(*it, flag, unset);
    return HandleErrors(Py_NewRef(Py_None));
}

const char is_flag_doc[] =
    "is_flag($self, pkg, flag, /)\n--\n\n"
    "is_flag(pkg: Package, flag: int) -> bool\n\n"
    "Whether every bit of flag is set for pkg.";

PyObject *OrderListIsFlag(PyObject *self, PyObject *args)
{
    PyObject *pkg;
    unsigned int flag;
    if (!PyArg_ParseTuple(args, "O!I", &PyPackage_Type, &pkg, &flag))
        return nullptr;
    if (!CheckFlags("flags", flag, FlagLimit))
        return nullptr;
    const pkgCache::PkgIterator *it = ListPackage(self, pkg);
    if (it == nullptr)
        return nullptr;
    // All the bits asked for must be present: with flags 5, asking for 4 is true and asking for 6
    // is false. Asking for 0 is true for any package.
    return HandleErrors(PyBool_FromLong(List(self)->IsFlag(*it, flag)));
}

const char is_now_doc[] =
    "is_now($self, pkg, /)\n--\n\n"
    "is_now(pkg: Package) -> bool\n\n"
    "Whether pkg is neither unpacked nor configured yet.";

PyObject *OrderListIsNow(PyObject *self, PyObject *args)
{
    return WithPackage(self, args, [self](const pkgCache::PkgIterator &pkg) {
        return PyBool_FromLong(List(self)->IsNow(pkg));
    });
}

const char is_missing_doc[] =
    "is_missing($self, pkg, /)\n--\n\n"
    "is_missing(pkg: Package) -> bool\n\n"
    "Whether pkg is to be installed but has no archive.";

PyObject *OrderListIsMissing(PyObject *self, PyObject *args)
{
    return WithPackage(self, args, [self](const pkgCache::PkgIterator &pkg) {
        return PyBool_FromLong(List(self)->IsMissing(pkg));
    });
}

const char wipe_flags_doc[] =
    "wipe_flags($self, flags, /)\n--\n\n"
    "wipe_flags(flags: int)\n\n"
    "Clear flags for every package.";

PyObject *OrderListWipeFlags(PyObject *self, PyObject *args)
{
    unsigned int flags;
    if (!PyArg_ParseTuple(args, "I", &flags))
        return nullptr;
    if (!CheckFlags("flags", flags, FlagLimit))
        return nullptr;
    // This touches the flag table only; the entries of the list and their order stay.
    List(self)->WipeFlags(flags);
    return HandleErrors(Py_NewRef(Py_None));
}

// Having sq_length beside sq_item is what makes Python add the length to negative indexes before
// OrderListItem is called.
PySequenceMethods OrderListSequence = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<OrderListLength>;
    s.sq_item = Guard<OrderListItem>;
    return s;
}();

PyMethodDef OrderListMethods[] = {
    {"append", Guard<OrderListAppend>, METH_VARARGS, append_doc},
    {"score", Guard<OrderListScore>, METH_VARARGS, score_doc},
    {"order_critical", Guard<Ordering<Critical>>, METH_NOARGS, order_critical_doc},
    {"order_unpack", Guard<Ordering<Unpack>>, METH_NOARGS, order_unpack_doc},
    {"order_configure", Guard<Ordering<Configure>>, METH_NOARGS, order_configure_doc},
    {"flag", Guard<OrderListFlag>, METH_VARARGS, flag_doc},
    {"is_flag", Guard<OrderListIsFlag>, METH_VARARGS, is_flag_doc},
    {"is_now", Guard<OrderListIsNow>, METH_VARARGS, is_now_doc},
    {"is_missing", Guard<OrderListIsMissing>, METH_VARARGS, is_missing_doc},
    {"wipe_flags", Guard<OrderListWipeFlags>, METH_VARARGS, wipe_flags_doc},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The held value is a pointer, hence the pointer variant of the deallocator. No GC flag is passed,
// unlike for Package and PackageFile.
PyTypeObject PyOrderList_Type = [] {
    PyTypeObject t =
        HolderType<pkgOrderList *>("apt_pkg.OrderList", CppDeallocPtr<pkgOrderList *>, 0);
    t.tp_doc = "OrderList(depcache)\n--\n\n"
               "OrderList(depcache: DepCache)\n\n"
               "The installation order libapt-pkg gives the packages appended to\n"
               "it, with a word of flags per package of the cache.";
    t.tp_as_sequence = &OrderListSequence;
    t.tp_methods = OrderListMethods;
    t.tp_new = Guard<OrderListNew>;
    return t;
}();

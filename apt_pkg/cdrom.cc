// apt_pkg.Cdrom: adds installation media to the source list and
// identifies them, reporting to a Python CD-ROM progress object.
#include "apt_pkg.h"

#include "acquire.h"
#include "progress.h"
#include "typeobject.h"

namespace {

// Exposes pkgCdrom to Python as a type that holds the C++ object by value and has no owner. Each
// method wraps the caller's progress object in a bridge that lives for that one call, runs the
// library operation with it and converts the outcome to a Python object.
PyObject *CdromNew(PyTypeObject *type, PyObject *, PyObject *)
{
    return NewCppHolder<pkgCdrom>(type, nullptr);
}

const char add_doc[] =
    "add($self, progress, /)\n--\n\n"
    "add(progress) -> bool\n\n"
    "Scan the medium in the drive (Acquire::cdrom::mount), copy its\n"
    "indexes and add it to the source list, reporting to progress:\n"
    "update(text, current), change_cdrom() and ask_cdrom_name().";

PyObject *CdromAdd(PyObject *self, PyObject *args)
{
    PyObject *progress;
    if (!PyArg_ParseTuple(args, "O", &progress))
        return nullptr;
    PyCdromProgress bridge(progress);
    // A failed Add gives False only when the library queued no error; otherwise HandleErrors
    // raises it instead.
    bool ok = GetCpp<pkgCdrom>(self).Add(&bridge);
    return HandleErrors(PyBool_FromLong(ok));
}

const char ident_doc[] =
    "ident($self, progress, /)\n--\n\n"
    "ident(progress) -> str\n\n"
    "The identifier of the medium in the drive, as the CD-ROM database\n"
    "keys it; None (or apt_pkg.Error) when there is none.";

PyObject *CdromIdent(PyObject *self, PyObject *args)
{
    PyObject *progress;
    if (!PyArg_ParseTuple(args, "O", &progress))
        return nullptr;
    PyCdromProgress bridge(progress);
    std::string ident;
    if (GetCpp<pkgCdrom>(self).Ident(ident, &bridge))
        return LibText(ident);
    // Reached only when Ident reports failure: None is the answer unless a queued error turns it
    // into an exception.
    return HandleErrors(Py_NewRef(Py_None));
}

PyMethodDef CdromMethods[] = {
    {"add", Guard<CdromAdd>, METH_VARARGS, add_doc},
    {"ident", Guard<CdromIdent>, METH_VARARGS, ident_doc},
    {nullptr, nullptr, 0, nullptr},
};

const char cdrom_doc[] =
    "Cdrom()\n--\n\n"
    "Cdrom()\n\n"
    "Installation media: add() one to the source list, or ident() it.";

} // namespace

PyObject *PyCdrom_FromCpp(pkgCdrom const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyCdrom_Type, obj, Delete, Owner);
}

PyTypeObject PyCdrom_Type = [] {
    // CppDealloc, not the CppDeallocPtr used for Cache, since the holder contains the pkgCdrom
    // itself rather than a pointer to one.
    PyTypeObject t = HolderType<pkgCdrom>("apt_pkg.Cdrom", CppDealloc<pkgCdrom>,
                                          Py_TPFLAGS_BASETYPE);
    t.tp_doc = cdrom_doc;
    t.tp_methods = CdromMethods;
    // CdromNew allocates from the type it receives, so a Python subclass, allowed by
    // Py_TPFLAGS_BASETYPE, gets instances of its own class.
    t.tp_new = Guard<CdromNew>;
    return t;
}();

// apt_pkg.SourceRecords: a walk over the source-package records (Sources
// indexes) of the configured source list.
#include "apt_pkg.h"

#include "acquire.h"
#include "cacheobject.h"
#include "sourcelist.h"
#include "typeobject.h"

#include <memory>

namespace {

// The reader over its own source list, and the parser of the record
// last reached (null before).  Members go in reverse order: the reader
// before the list it reads.
struct PkgSrcRecordsStruct {
    pkgSourceList List;
    std::unique_ptr<pkgSrcRecords> Records;
    // Borrowed from Records, which owns the parsers. It reads whatever record the walk has
    // reached, so it must not be deleted here or used after Records is gone.
    pkgSrcRecords::Parser *Last = nullptr;
};

PkgSrcRecordsStruct &Struct(PyObject *self)
{
    return GetCpp<PkgSrcRecordsStruct>(self);
}

PyObject *SourceRecordsNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "", const_cast<char **>(kwlist)))
        return nullptr;
    CppHolder<PkgSrcRecordsStruct> *self = NewCppHolder<PkgSrcRecordsStruct>(type, nullptr);
    if (self == nullptr)
        return nullptr;
    PkgSrcRecordsStruct &s = self->value;
    // The list is read first because pkgSrcRecords builds its parsers from the sources that the
    // list holds at construction. Until this succeeds Records is null, so on failure the half-made
    // object is dropped and never reaches Python. Problems that the library only queues are left
    // to HandleErrors below.
    if (!CallLibrary([&] {
            s.List.ReadMainList();
            s.Records = std::make_unique<pkgSrcRecords>(s.List);
        })) {
        Py_DECREF(self);
        return nullptr;
    }
    return HandleErrors(self);
}

const char lookup_doc[] =
    "lookup($self, name, /)\n--\n\n"
    "lookup(name: str) -> bool\n\n"
    "Move to the next record of source package name (or of a source that\n"
    "builds a binary package of that name).  None after the last one;\n"
    "the walk then starts again.";

PyObject *SourceRecordsLookup(PyObject *self, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    PkgSrcRecordsStruct &s = Struct(self);
    // The false lets binary package names match as well as source names. The search goes on from
    // the current position: with two matching records, repeated calls give True, True, None and
    // then True for the first again. A lookup of another name also goes on from there, so call
    // restart() first to search from the beginning.
    s.Last = s.Records->Find(name, false);
    if (s.Last == nullptr)
        s.Records->Restart();
    return HandleErrors(Py_NewRef(s.Last != nullptr ? Py_True : Py_None));
}

const char step_doc[] =
    "step($self)\n--\n\n"
    "step() -> bool\n\n"
    "Move to the next record; None after the last one (the walk then\n"
    "starts again).";

PyObject *SourceRecordsStep(PyObject *self, PyObject *)
{
    PkgSrcRecordsStruct &s = Struct(self);
    // The cast is needed because Step returns a const parser, while the getters use Last through a
    // non-const pointer.
    s.Last = const_cast<pkgSrcRecords::Parser *>(s.Records->Step());
    if (s.Last == nullptr)
        s.Records->Restart();
    // After None the record getters raise AttributeError, since Last is null, until another step()
    // or lookup() reaches a record.
    return HandleErrors(Py_NewRef(s.Last != nullptr ? Py_True : Py_None));
}

const char restart_doc[] =
    "restart($self)\n--\n\n"
    "restart()\n\n"
    "Start the walk again from the first record.";

PyObject *SourceRecordsRestart(PyObject *self, PyObject *)
{
    Struct(self).Records->Restart();
    return HandleErrors(Py_NewRef(Py_None));
}

// The current parser, or null with AttributeError label.
pkgSrcRecords::Parser *Parser(PyObject *self, const char *label)
{
    // Null before the first step() or lookup() and after a walk has run out. Raising
    // AttributeError means hasattr() answers False then, and getattr() with a default returns the
    // default.
    pkgSrcRecords::Parser *p = Struct(self).Last;
    if (p == nullptr)
        PyErr_SetString(PyExc_AttributeError, label);
    return p;
}

// The values index the labels array in SourceRecordsGetField, so both must keep the same order.
enum class Field { Package, Version, Maintainer, Section, Record };

// One getter serves five attributes, with the closure carrying a Field number instead of an
// address. Example: "section" is registered with FieldClosure(Field::Section), the value 3, which
// selects the label "Section" and the call p->Section().
PyObject *SourceRecordsGetField(PyObject *self, void *closure)
{
    static const char *const labels[] = {"Package", "Version", "Maintainer", "Section",
                                         "Record"};
    Field f = static_cast<Field>(reinterpret_cast<intptr_t>(closure));
    pkgSrcRecords::Parser *p = Parser(self, labels[static_cast<int>(f)]);
    if (p == nullptr)
        return nullptr;
    std::string value;
    switch (f) {
    case Field::Package:
        value = p->Package();
        break;
    case Field::Version:
        value = p->Version();
        break;
    case Field::Maintainer:
        value = p->Maintainer();
        break;
    case Field::Section:
        value = p->Section();
        break;
    case Field::Record:
        value = p->AsStr();
        break;
    }
    return StringText(value);
}

// Going through intptr_t gives the number the width of a pointer, and SourceRecordsGetField
// reverses it the same way. Field::Package is 0 and so becomes a null closure, which is a valid
// value here.
void *FieldClosure(Field f)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(f));
}

PyObject *SourceRecordsGetBinaries(PyObject *self, void *)
{
    pkgSrcRecords::Parser *p = Parser(self, "Binaries");
    if (p == nullptr)
        return nullptr;
    const char **names = p->Binaries();
    // A null array means there are no names to list and gives an empty list, not an error.
    if (names == nullptr)
        return PyList_New(0);
    return CharCharToList(names);
}

// The view holds self, so it keeps the whole struct alive, list and reader included, even after
// the caller drops the SourceRecords.
PyObject *SourceRecordsGetIndex(PyObject *self, void *)
{
    pkgSrcRecords::Parser *p = Parser(self, "Index");
    if (p == nullptr)
        return nullptr;
    // The index file belongs to this object's own source list.
    return NewIndexFileView(const_cast<pkgIndexFile *>(&p->Index()), self);
}

// dict: dependency type name -> list of or-groups, each a list of
// (package, version, operator) tuples.
PyObject *SourceRecordsGetBuildDepends(PyObject *self, void *)
{
    pkgSrcRecords::Parser *p = Parser(self, "BuildDepends");
    if (p == nullptr)
        return nullptr;
    std::vector<pkgSrcRecords::Parser::BuildDepRec> deps;
    // The false asks for all build dependencies, not just those needed for an
    // architecture-dependent build; the true strips architecture qualifiers such as ":any" from
    // the package names.
    if (!p->BuildDepends(deps, false, true))
        return HandleErrors(nullptr);
    PyObject *dict = PyDict_New();
    // Declared ahead of the first goto, because C++ does not allow a jump past an initialisation.
    // It is non-null only while a group is being built, which is what the cleanup at fail relies
    // on.
    PyObject *group = nullptr;
    if (dict == nullptr)
        return nullptr;
    // There is no increment here, since the inner loop moves i past a whole or-group. Example:
    // records a (with the or flag), b and c of one type. The first round takes a and b and stops
    // because b has no flag; the second takes c, giving {type: [[a, b], [c]]}.
    for (size_t i = 0; i < deps.size();) {
        const char *type = pkgSrcRecords::Parser::BuildDepType(deps[i].Type);
        PyObject *key = PyUnicode_FromString(type != nullptr ? type : "");
        if (key == nullptr)
            goto fail;
        // The result is borrowed, and null without an exception just means that this type is new.
        // PyErr_Occurred tells that apart from a failed lookup.
        PyObject *groups = PyDict_GetItemWithError(dict, key);
        if (groups == nullptr) {
            if (PyErr_Occurred() || (groups = PyList_New(0)) == nullptr ||
                PyDict_SetItem(dict, key, groups) < 0) {
                // groups is null if the lookup or the list creation failed, and a new reference if
                // only the insertion failed; Py_XDECREF covers both.
                Py_XDECREF(groups);
                Py_DECREF(key);
                goto fail;
            }
            Py_DECREF(groups);  // the dict holds it
        }
        Py_DECREF(key);
        if ((group = PyList_New(0)) == nullptr)
            goto fail;
        // The group goes on while a record carries the or flag.
        for (bool more = true; more && i < deps.size(); i++) {
            const pkgSrcRecords::Parser::BuildDepRec &d = deps[i];
            PyObject *op = CompTypeString(d.Op);
            if (op == nullptr)
                goto fail;
            // The N code hands op over to the tuple, even when building it fails, so op is not
            // released here. An unversioned dependency gives "" and not None, because data() of an
            // empty string is not null.
            PyObject *item = Py_BuildValue("(s#s#N)", d.Package.data(),
                                           static_cast<Py_ssize_t>(d.Package.size()),
                                           d.Version.data(),
                                           static_cast<Py_ssize_t>(d.Version.size()), op);
            if (item == nullptr || PyList_Append(group, item) < 0) {
                Py_XDECREF(item);
                goto fail;
            }
            Py_DECREF(item);
            // Or is a flag bit stored together with the comparison operator, hence the mask. If
            // the last record carries it, the bound on i still ends the group.
            more = (d.Op & pkgCache::Dep::Or) == pkgCache::Dep::Or;
        }
        if (PyList_Append(groups, group) < 0)
            goto fail;
        // Resetting to null matters: if the next round fails before it makes a new group, the
        // cleanup at fail would otherwise release this one a second time.
        Py_CLEAR(group);
    }
    return dict;

// Releasing the dict also frees the groups already stored in it, so only the unfinished group
// needs a release of its own.
fail:
    Py_XDECREF(group);
    Py_DECREF(dict);
    return nullptr;
}

PyObject *SourceRecordsGetFiles(PyObject *self, void *)
{
    pkgSrcRecords::Parser *p = Parser(self, "Files");
    if (p == nullptr)
        return nullptr;
    std::vector<pkgSrcRecords::File> files;
    if (!p->Files(files))
        return HandleErrors(nullptr);
    return WrapperListOf(files, [](const pkgSrcRecords::File &f) -> PyObject * {
        // Each object gets its own copy of the File, so the list stays as it is when the walk
        // moves on, and no owner is needed.
        return NewCppHolder<pkgSrcRecords::File>(&PySourceRecordFiles_Type, nullptr, f);
    });
}

PyMethodDef SourceRecordsMethods[] = {
    {"lookup", Guard<SourceRecordsLookup>, METH_VARARGS, lookup_doc},
    {"restart", Guard<SourceRecordsRestart>, METH_NOARGS, restart_doc},
    {"step", Guard<SourceRecordsStep>, METH_NOARGS, step_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef SourceRecordsGetSet[] = {
    {"package", Guard<SourceRecordsGetField>, nullptr, "The source package name.",
     FieldClosure(Field::Package)},
    {"version", Guard<SourceRecordsGetField>, nullptr, "The version.", FieldClosure(Field::Version)},
    {"maintainer", Guard<SourceRecordsGetField>, nullptr, "The maintainer.",
     FieldClosure(Field::Maintainer)},
    {"section", Guard<SourceRecordsGetField>, nullptr, "The section.", FieldClosure(Field::Section)},
    {"record", Guard<SourceRecordsGetField>, nullptr, "The whole stanza.",
     FieldClosure(Field::Record)},
    {"binaries", Guard<SourceRecordsGetBinaries>, nullptr,
     "A list of the binary packages built from the source.", nullptr},
    {"index", Guard<SourceRecordsGetIndex>, nullptr, "The IndexFile the record was read from.",
     nullptr},
    {"build_depends", Guard<SourceRecordsGetBuildDepends>, nullptr,
     "A dict mapping each build dependency type (such as 'Build-Depends') to\n"
     "a list of or-groups, each a list of (package, version, operator).",
     nullptr},
    {"files", Guard<SourceRecordsGetFiles>, nullptr,
     "A list of SourceRecordFiles: the files of the source package.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char sourcerecords_doc[] =
    "SourceRecords()\n--\n\n"
    "SourceRecords()\n\n"
    "The source-package records of the configured source list (its deb-src\n"
    "entries).  lookup() or step() to a record, then read its fields.";

} // namespace

// CppDealloc destroys the struct held by value, and with it the reader and the list. Last needs no
// release, since its parser goes with the reader.
PyTypeObject PySourceRecords_Type = [] {
    PyTypeObject t = HolderType<PkgSrcRecordsStruct>(
        "apt_pkg.SourceRecords", CppDealloc<PkgSrcRecordsStruct>, Py_TPFLAGS_BASETYPE);
    t.tp_doc = sourcerecords_doc;
    t.tp_methods = SourceRecordsMethods;
    t.tp_getset = SourceRecordsGetSet;
    t.tp_new = Guard<SourceRecordsNew>;
    return t;
}();

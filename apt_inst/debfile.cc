// DebFile: a package archive, an ar archive with a debian-binary member
// and compressed control.tar and data.tar members.
#include "apt_inst.h"

#include <apt-pkg/aptconfiguration.h>

#include "typeobject.h"

// The tar reader of member base + the extension of a known compressor, the
// first one found in the library's order of compressors; null with an
// exception set or a library error queued.
static PyObject *FindTar(PyArArchiveObject *self, const char *base)
{
    ARArchive *archive = self->value;
    // Kept in a local variable because the error message below goes through the same list again.
    std::vector<APT::Configuration::Compressor> compressors =
        APT::Configuration::getCompressors();
    // With base "control.tar" and an extension ".xz", the member looked for is "control.tar.xz".
    // The first hit ends the search, and that compressor's name goes to the tar reader.
    for (const APT::Configuration::Compressor &c : compressors) {
        std::string name = std::string(base) + c.Extension;
        if (const ARArchive::Member *m = archive->FindMember(name.c_str()))
            return NewArchiveTarFile(self->file, m->Start, m->Size, c.Name.c_str());
    }
    // The bare name is tried last, with an empty compressor name.
    if (const ARArchive::Member *m = archive->FindMember(base))
        return NewArchiveTarFile(self->file, m->Start, m->Size, "");

    std::string wanted = std::string(base) + ".{";
    for (const APT::Configuration::Compressor &c : compressors)
        if (!c.Extension.empty())
            wanted += c.Extension.substr(1);
    wanted += "}";
    _error->Error("Internal error, could not locate member %s", wanted.c_str());
    return nullptr;
}

// Returns the member's content as a new bytes object. On failure either a Python exception is set
// or a library error is queued, and DebFile_new sorts out which.
static PyObject *ReadDebianBinary(PyArArchiveObject *self)
{
    const ARArchive::Member *m = self->value->FindMember("debian-binary");
    if (m == nullptr) {
        _error->Error("No debian archive, missing %s", "debian-binary");
        return nullptr;
    }
    FileFd &fd = GetCpp<FileFd>(self->file);
    // Puts the shared offset back on return, including the early returns below.
    OffsetGuard guard(fd.Fd());
    if (!fd.Seek(m->Start))
        return nullptr;
    PyObject *data = nullptr;
    if (m->Size <= static_cast<unsigned long long>(PY_SSIZE_T_MAX))
        data = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(m->Size));
    // Covers both a size beyond the limit of a bytes object and a failed allocation.
    if (data == nullptr) {
        PyErr_Format(PyExc_MemoryError, "Member '%s' is too large to read into memory",
                     "debian-binary");
        return nullptr;
    }
    if (!fd.Read(PyBytes_AS_STRING(data), m->Size)) {
        Py_DECREF(data);
        return nullptr;
    }
    return data;
}

// Opens the file as an ar archive first, then fills the three extra fields from its members. An ar
// archive that lacks one of them is refused as a whole, so a finished DebFile starts with all
// three set.
static PyObject *DebFile_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *file;
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "DebFile() takes no keyword arguments");
        return nullptr;
    }
    if (!PyArg_ParseTuple(args, "O:__new__", &file))
        return nullptr;
    // The cast down is valid because type carries the instance size of a DebFile, which the
    // allocation in ArArchiveOpen goes by.
    auto *self = static_cast<PyDebFileObject *>(ArArchiveOpen(type, file));
    if (self == nullptr)
        return nullptr;

    // The steps run in this order and stop at the first failure, so a missing control member is
    // reported before a missing data member. Fields not reached stay null, which the deallocator
    // accepts.
    if ((self->control = FindTar(self, "control.tar")) == nullptr ||
        (self->data = FindTar(self, "data.tar")) == nullptr ||
        (self->debian_binary = ReadDebianBinary(self)) == nullptr ||
        _error->PendingError()) {
        Py_DECREF(self);
        // A Python exception takes precedence. The library's queue is emptied then, so that its
        // messages do not surface in a later, unrelated call.
        if (PyErr_Occurred()) {
            _error->Discard();
            return nullptr;
        }
        return HandleErrors();
    }
    return self;
}

// Does the whole teardown itself, in place of the base type's deallocator: the tar readers go
// first, then the archive and the file they read from.
static void DebFile_dealloc(PyObject *obj)
{
    auto *self = static_cast<PyDebFileObject *>(obj);
    PyObject_GC_UnTrack(obj);
    Py_CLEAR(self->data);
    Py_CLEAR(self->control);
    Py_CLEAR(self->debian_binary);
    ArArchiveRelease(self);
    Py_TYPE(obj)->tp_free(obj);
}

static int DebFile_traverse(PyObject *obj, visitproc visit, void *arg)
{
    auto *self = static_cast<PyDebFileObject *>(obj);
    Py_VISIT(self->data);
    Py_VISIT(self->control);
    Py_VISIT(self->debian_binary);
    // The base type's function reports file and owner, which the loop over the fields here would
    // otherwise miss.
    return PyArArchive_Type.tp_traverse(obj, visit, arg);
}

// Drops the extra fields but leaves file alone, since the ARArchive still reads through it until
// deallocation.
static int DebFile_clear(PyObject *obj)
{
    auto *self = static_cast<PyDebFileObject *>(obj);
    Py_CLEAR(self->data);
    Py_CLEAR(self->control);
    Py_CLEAR(self->debian_binary);
    return 0;
}

// Returns a new reference, as a getter must. A field that DebFile_clear has emptied reads as None.
static PyObject *DebFile_get(PyObject *value)
{
    if (value == nullptr)
        value = Py_None;
    Py_INCREF(value);
    return value;
}

static PyObject *DebFile_get_control(PyObject *self, void *)
{
    return DebFile_get(static_cast<PyDebFileObject *>(self)->control);
}

static PyObject *DebFile_get_data(PyObject *self, void *)
{
    return DebFile_get(static_cast<PyDebFileObject *>(self)->data);
}

static PyObject *DebFile_get_debian_binary(PyObject *self, void *)
{
    return DebFile_get(static_cast<PyDebFileObject *>(self)->debian_binary);
}

static PyGetSetDef DebFile_getset[] = {
    {"control", Guard<DebFile_get_control>, nullptr,
     "The TarFile of the control.tar member.", nullptr},
    {"data", Guard<DebFile_get_data>, nullptr, "The TarFile of the data.tar member.", nullptr},
    {"debian_binary", Guard<DebFile_get_debian_binary>, nullptr,
     "The content of the debian-binary member (the format version line).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Indexing, iteration and the extraction methods are inherited from ArArchive when Python readies
// the type.
PyTypeObject PyDebFile_Type = [] {
    PyTypeObject t = BasicType("apt_inst.DebFile", sizeof(PyDebFileObject), DebFile_dealloc,
                               Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "DebFile(file: str/int/file)\n\n"
               "A package archive: an ArArchive whose control and data members are\n"
               "ready as TarFile objects in the attributes control and data, and\n"
               "whose debian-binary member is read into debian_binary.";
    // Just the address of the base type is taken here, so it does not matter which of the two type
    // objects is initialized first.
    t.tp_base = &PyArArchive_Type;
    t.tp_traverse = DebFile_traverse;
    t.tp_clear = DebFile_clear;
    t.tp_getset = DebFile_getset;
    t.tp_new = Guard<DebFile_new>;
    return t;
}();

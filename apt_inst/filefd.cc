// __FileFd: the FileFd an archive and its tar readers read from, and the
// helpers that open files for the module's constructors.
#include "apt_inst.h"

#include <fcntl.h>
#include <unistd.h>

#include "typeobject.h"

bool OpenFileFd(FileFd &fd, PyObject *file, bool &is_descriptor)
{
    PyApt_Filename name;
    if (name.init(file)) {
        is_descriptor = false;
        return fd.Open(name.path, FileFd::ReadOnly, FileFd::None, 0666);
    }
    if (PyErr_Occurred())
        return false;

    int caller_fd = PyObject_AsFileDescriptor(file);
    if (caller_fd < 0)
        return false;
    int own = fcntl(caller_fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) {
        PyErr_SetFromErrno(PyExc_OSError);
        return false;
    }
    is_descriptor = true;
    return fd.OpenDescriptor(own, FileFd::ReadOnly, FileFd::None, true);
}

PyObject *NewFileFdObject(PyObject *file)
{
    CppHolder<FileFd> *self = NewCppHolder<FileFd>(&PyFileFd_Type, nullptr);
    if (self == nullptr)
        return nullptr;
    bool is_descriptor = false;
    bool ok = OpenFileFd(self->value, file, is_descriptor);
    if (ok && is_descriptor) {
        // The caller's object stays alive as long as the archive reads its
        // file, as it would if the descriptor were used directly.
        Py_INCREF(file);
        self->owner = file;
    }
    if (!ok || _error->PendingError()) {
        Py_DECREF(self);
        return PyErr_Occurred() ? nullptr : HandleErrors();
    }
    return self;
}

OffsetGuard::OffsetGuard(int fd) : fd(fd), saved(lseek(fd, 0, SEEK_CUR)) {}

OffsetGuard::~OffsetGuard()
{
    if (saved >= 0)
        lseek(fd, saved, SEEK_SET);
}

PyObject *FsString(const char *text)
{
    return PyUnicode_DecodeFSDefault(text != nullptr ? text : "");
}

PyObject *RaiseNamed(PyObject *type, const char *format, const char *name)
{
    PyObject *text = FsString(name);
    if (text != nullptr) {
        PyErr_Format(type, format, text);
        Py_DECREF(text);
    }
    return nullptr;
}

PyTypeObject PyFileFd_Type = [] {
    PyTypeObject t = HolderType<FileFd>("apt_inst.__FileFd", CppDealloc<FileFd>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "The file an archive and its tar readers read from.";
    return t;
}();

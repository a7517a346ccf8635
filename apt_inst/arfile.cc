// ArArchive and ArMember: the members of an ar archive, their data, and
// writing them to files.
#include "apt_inst.h"

#include <apt-pkg/fileutl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "typeobject.h"

// Gives the FileFd inside the archive's __FileFd object. Archive methods and the TarFile objects
// taken from the archive share it, so a method here that seeks on it sets up an OffsetGuard first.
static FileFd &ArchiveFile(PyObject *self)
{
    return GetCpp<FileFd>(static_cast<PyArArchiveObject *>(self)->file);
}

// The library keeps its member list newest first; callers see the members
// in the order they are stored, whichever way a library version links them.
static std::vector<const ARArchive::Member *> MembersInOrder(PyObject *self)
{
    // These are borrowed pointers into the ARArchive's own list, good for as long as the ARArchive
    // lives.
    std::vector<const ARArchive::Member *> members;
    for (const ARArchive::Member *m = GetCpp<ARArchive *>(self)->Members(); m != nullptr;
         m = m->Next)
        members.push_back(m);
    // Ordering by data offset gives the stored order: members linked with starts 132 and 68 come
    // out as 68, 132.
    std::stable_sort(members.begin(), members.end(),
                     [](const ARArchive::Member *a, const ARArchive::Member *b) {
                         return a->Start < b->Start;
                     });
    return members;
}

// The member called name (a str or bytes object), or null with LookupError
// set (TypeError or ValueError for a name that is no file name).
static const ARArchive::Member *FindMember(PyObject *self, const char *name)
{
    const ARArchive::Member *m = GetCpp<ARArchive *>(self)->FindMember(name);
    // The lookup reports an absent name by null alone, so the Python exception is set here and
    // callers can simply return.
    if (m == nullptr)
        RaiseNamed(PyExc_LookupError, "No member named '%U'", name);
    return m;
}

// Wraps m with the archive as owner, which keeps the list that m points into alive while the
// ArMember exists.
static PyObject *NewArMember(PyObject *archive, const ARArchive::Member *m)
{
    CppHolder<const ARArchive::Member *> *member =
        NewCppHolder<const ARArchive::Member *>(&PyArMember_Type, archive, m);
    // The ARArchive frees its members itself; without this flag the holder would delete m as well.
    if (member != nullptr)
        member->no_delete = true;
    return member;
}

// Builds the object in stages: an empty holder, then the __FileFd, then the ARArchive that reads
// from it. A failure part-way drops self, so ArArchiveRelease has to cope with a null value and a
// null file. DebFile_new passes its own type and fills in the extra fields afterwards.
PyArArchiveObject *ArArchiveOpen(PyTypeObject *type, PyObject *file)
{
    auto *self = reinterpret_cast<PyArArchiveObject *>(
        NewCppHolder<ARArchive *>(type, nullptr, nullptr));
    if (self == nullptr)
        return nullptr;
    self->file = NewFileFdObject(file);
    if (self->file == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    FileFd &fd = ArchiveFile(self);
    {
        // The headers are read from the start of the file, wherever a
        // caller's descriptor stood, and its offset is left as it was.
        OffsetGuard guard(fd.Fd());
        // A failed seek leaves value null, which the check after this block picks up.
        if (fd.Seek(0))
            self->value = new ARArchive(fd);
    }
    // Bad headers show up as a queued library error although the constructor has produced an
    // object, so both conditions are tested. The guard's block has ended by now, which puts the
    // offset back before Py_DECREF can let go of the descriptor.
    if (self->value == nullptr || _error->PendingError()) {
        Py_DECREF(self);
        HandleErrors();
        return nullptr;
    }
    return self;
}

static PyObject *ArArchive_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *file;
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "ArArchive() takes no keyword arguments");
        return nullptr;
    }
    if (!PyArg_ParseTuple(args, "O:__new__", &file))
        return nullptr;
    return ArArchiveOpen(type, file);
}

// Serves both getmember() and indexing, so archive[name] for an absent member raises LookupError
// itself and not its subclass KeyError.
static PyObject *ArArchive_getmember(PyObject *self, PyObject *arg)
{
    PyApt_Filename name;
    if (!PyApt_Filename::Converter(arg, &name))
        return nullptr;
    const ARArchive::Member *m = FindMember(self, name.path);
    return m == nullptr ? nullptr : NewArMember(self, m);
}

// Gives 1 or 0, or -1 with an exception set if arg cannot be converted to a file name. An absent
// member is a plain 0 and raises nothing.
static int ArArchive_contains(PyObject *self, PyObject *arg)
{
    PyApt_Filename name;
    if (!PyApt_Filename::Converter(arg, &name))
        return -1;
    return GetCpp<ARArchive *>(self)->FindMember(name.path) != nullptr;
}

// Creates new ArMember objects on each call, so two calls give distinct wrappers around the same
// library members.
static PyObject *ArArchive_getmembers(PyObject *self, PyObject *)
{
    std::vector<const ARArchive::Member *> members = MembersInOrder(self);
    PyObject *list = PyList_New(members.size());
    if (list == nullptr)
        return nullptr;
    for (size_t i = 0; i < members.size(); i++) {
        PyObject *member = NewArMember(self, members[i]);
        if (member == nullptr) {
            // Slots not filled yet are null, which the list's deallocation accepts.
            Py_DECREF(list);
            return nullptr;
        }
        // PyList_SET_ITEM takes over the reference, so member is not released here.
        PyList_SET_ITEM(list, i, member);
    }
    return list;
}

static PyObject *ArArchive_getnames(PyObject *self, PyObject *)
{
    std::vector<const ARArchive::Member *> members = MembersInOrder(self);
    PyObject *list = PyList_New(members.size());
    if (list == nullptr)
        return nullptr;
    for (size_t i = 0; i < members.size(); i++) {
        const std::string &n = members[i]->Name;
        PyObject *name = FsString(n.c_str());
        if (name == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, name);
    }
    return list;
}

static PyObject *ArArchive_iter(PyObject *self)
{
    PyObject *list = ArArchive_getmembers(self, nullptr);
    if (list == nullptr)
        return nullptr;
    PyObject *iter = PyObject_GetIter(list);
    // The iterator holds its own reference to the list.
    Py_DECREF(list);
    return iter;
}

static PyObject *ArArchive_extractdata(PyObject *self, PyObject *args)
{
    PyApt_Filename name;
    if (!PyArg_ParseTuple(args, "O&:extractdata", PyApt_Filename::Converter, &name))
        return nullptr;
    const ARArchive::Member *m = FindMember(self, name.path);
    if (m == nullptr)
        return nullptr;

    // The guard must be in place before the seek: a callback may call this while a tar walk is
    // reading through the same descriptor.
    FileFd &fd = ArchiveFile(self);
    OffsetGuard guard(fd.Fd());
    if (!fd.Seek(m->Start))
        return HandleErrors();
    PyObject *data = nullptr;
    // Size is unsigned and can exceed what a bytes object holds, so it is tested before the cast
    // could turn it negative. On a 64-bit system the limit is 2^63 - 1.
    if (m->Size <= static_cast<unsigned long long>(PY_SSIZE_T_MAX))
        data = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(m->Size));
    // Data is null either because the size was over the limit, with no exception set yet, or
    // because the allocation failed. Both end in the same MemoryError, which names the member.
    if (data == nullptr) {
        return RaiseNamed(PyExc_MemoryError, "Member '%U' is too large to read into memory",
                          name.path);
    }
    // The new bytes object is filled in place, which is allowed while nothing else refers to it.
    // Read without a count argument treats an early end of file as an error, so a truncated member
    // is not returned short.
    if (!fd.Read(PyBytes_AS_STRING(data), m->Size)) {
        Py_DECREF(data);
        return HandleErrors();
    }
    return HandleErrors(data);
}

static PyObject *ArArchive_gettar(PyObject *self, PyObject *args)
{
    PyApt_Filename name;
    const char *comp;
    if (!PyArg_ParseTuple(args, "O&s:gettar", PyApt_Filename::Converter, &name, &comp))
        return nullptr;
    const ARArchive::Member *m = FindMember(self, name.path);
    if (m == nullptr)
        return nullptr;
    PyObject *tar = NewArchiveTarFile(static_cast<PyArArchiveObject *>(self)->file, m->Start,
                                      m->Size, comp);
    // A null tar means one of two things: a Python exception, which is passed on as it is, or a
    // queued library error, which HandleErrors has to turn into one.
    if (tar == nullptr && PyErr_Occurred())
        return nullptr;
    return HandleErrors(tar);
}

// An ar member name is a plain file name: anything that would put the file
// elsewhere than directly in the target directory is refused.
static bool IsPlainName(const std::string &name)
{
    // For example, "data.tar.xz" passes, while "../x", "/x" and "a/b" fail on the slash. The names
    // "." and ".." contain none and need tests of their own.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

// Reads errno, so it must be called before another call can change it.
static PyObject *RaiseForPath(const std::string &path)
{
    return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
}

// Writes member m into the directory target ("" for the current one).
static bool WriteMember(PyObject *self, const ARArchive::Member *m, const char *target)
{
    // This joined path is for error messages; the file itself is opened by member name relative to
    // a directory descriptor.
    std::string path = flCombine(target, m->Name);
    if (!IsPlainName(m->Name)) {
        // The N format gives the string's reference away. If FsString fails, the call fails too
        // and leaves an exception set, so a null exc needs no further handling.
        PyObject *exc = PyObject_CallFunction(
            PyExc_OSError, "isN", EINVAL,
            "Refusing to write an archive member outside the target directory",
            FsString(path.c_str()));
        if (exc != nullptr) {
            PyErr_SetObject(PyExc_OSError, exc);
            Py_DECREF(exc);
        }
        return false;
    }

    FileFd &fd = ArchiveFile(self);
    OffsetGuard guard(fd.Fd());
    // The offset is set once; the copy loop below relies on successive reads moving it forward.
    if (!fd.Seek(m->Start)) {
        HandleErrors();
        return false;
    }

    // With an empty target, openat resolves the name against the current directory. Otherwise the
    // directory is opened with O_PATH, which needs no read permission on it.
    int dir = AT_FDCWD;
    if (target[0] != '\0') {
        dir = open(target, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            PyErr_SetFromErrnoWithFilename(PyExc_OSError, target);
            return false;
        }
    }
    // Keeps the permission, set-ID and sticky bits and drops the file type: 0100644 becomes 0644.
    mode_t mode = m->Mode & 07777;
    // An existing regular file is truncated and rewritten. O_NOFOLLOW makes the open fail if the
    // name is a symbolic link, and O_NONBLOCK makes it fail at once, instead of waiting, on a FIFO
    // that has no reader.
    int out = openat(dir, m->Name.c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC,
                     mode);
    if (dir != AT_FDCWD)
        close(dir);
    if (out < 0) {
        RaiseForPath(path);
        return false;
    }

    // The mode comes last: changing the owner, and writing without the
    // right to keep them, clear the set-user-ID and set-group-ID bits.
    bool ok = false;
    // EPERM is tolerated so that a caller without the right to give files away can still extract
    // and keeps its own ownership. Another error ends the work on this member.
    if (fchown(out, m->UID, m->GID) != 0 && errno != EPERM) {
        RaiseForPath(path);
    } else {
        char buffer[4096];
        unsigned long long left = m->Size;
        ok = true;
        // Copies in pieces of at most 4096 bytes: a member of 10000 bytes goes as 4096, 4096 and
        // 1808. An empty member skips the loop.
        while (left > 0) {
            size_t n = std::min<unsigned long long>(left, sizeof(buffer));
            if (!fd.Read(buffer, n)) {
                HandleErrors();
                ok = false;
                break;
            }
            ssize_t written = write(out, buffer, n);
            if (written != static_cast<ssize_t>(n)) {
                // A short write returns a count and sets no errno, so EIO is supplied for the
                // exception.
                if (written >= 0)
                    errno = EIO;
                RaiseForPath(path);
                ok = false;
                break;
            }
            left -= n;
        }
        // Access and modification time both get the member's time in whole seconds. They are set
        // after the last write, which would otherwise move the modification time again.
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = m->MTime;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        // The mode given to openat is reduced by the umask and ignored for a file that exists;
        // this call is not. With umask 022, a mode of 0664 creates the file as 0644, and this
        // makes it 0664.
        if (ok && fchmod(out, mode) != 0) {
            RaiseForPath(path);
            ok = false;
        }
        if (ok && futimens(out, times) != 0) {
            RaiseForPath(path);
            ok = false;
        }
    }
    // The descriptor is closed on failure too, but a close error is raised only if nothing failed
    // before, so that the first cause is the one reported.
    if (close(out) != 0 && ok) {
        RaiseForPath(path);
        ok = false;
    }
    return ok;
}

static PyObject *ArArchive_extract(PyObject *self, PyObject *args)
{
    PyApt_Filename name, target;
    if (!PyArg_ParseTuple(args, "O&|O&:extract", PyApt_Filename::Converter, &name,
                          PyApt_Filename::Converter, &target))
        return nullptr;
    const ARArchive::Member *m = FindMember(self, name.path);
    if (m == nullptr)
        return nullptr;
    // An omitted target leaves path null, which becomes "" and so the current directory.
    if (!WriteMember(self, m, target.path != nullptr ? target.path : ""))
        return nullptr;
    Py_RETURN_TRUE;
}

// Stops at the first member that fails and leaves the files already written in place. Two members
// of the same name go to the same file, the later one replacing the content.
static PyObject *ArArchive_extractall(PyObject *self, PyObject *args)
{
    PyApt_Filename target;
    if (!PyArg_ParseTuple(args, "|O&:extractall", PyApt_Filename::Converter, &target))
        return nullptr;
    for (const ARArchive::Member *m : MembersInOrder(self))
        if (!WriteMember(self, m, target.path != nullptr ? target.path : ""))
            return nullptr;
    Py_RETURN_TRUE;
}

// The ARArchive goes before the reference to file, because it reads the FileFd in there. Null
// fields are accepted, so this also serves for an archive whose opening failed.
void ArArchiveRelease(PyArArchiveObject *self)
{
    if (!self->no_delete) {
        delete self->value;
        self->value = nullptr;
    }
    Py_CLEAR(self->file);
    Py_CLEAR(self->owner);
}

static void ArArchive_dealloc(PyObject *self)
{
    // Untracking comes first, so that the collector does not traverse an object whose fields are
    // being torn down.
    PyObject_GC_UnTrack(self);
    ArArchiveRelease(static_cast<PyArArchiveObject *>(self));
    Py_TYPE(self)->tp_free(self);
}

// Reports both references although ArArchive_clear drops neither: the collector needs them to
// recognise a cycle that is broken at another object.
static int ArArchive_traverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(static_cast<PyArArchiveObject *>(self)->file);
    Py_VISIT(static_cast<PyArArchiveObject *>(self)->owner);
    return 0;
}

// The ARArchive reads the FileFd of file: the reference stays until the
// archive itself goes.  Any cycle through it is broken at the __FileFd,
// which lets go of the caller's file object.
static int ArArchive_clear(PyObject *)
{
    return 0;
}

static PyMethodDef ArArchive_methods[] = {
    {"getmember", Guard<ArArchive_getmember>, METH_O,
     "getmember($self, name, /)\n--\n\n"
     "getmember(name: str) -> ArMember\n\n"
     "Return the member called name; LookupError if there is none."},
    {"getmembers", Guard<ArArchive_getmembers>, METH_NOARGS,
     "getmembers($self)\n--\n\n"
     "getmembers() -> list\n\nAll members, in the order they are stored."},
    {"getnames", Guard<ArArchive_getnames>, METH_NOARGS,
     "getnames($self)\n--\n\n"
     "getnames() -> list\n\nThe names of all members, in the order they are stored."},
    {"extractdata", Guard<ArArchive_extractdata>, METH_VARARGS,
     "extractdata($self, name, /)\n--\n\n"
     "extractdata(name: str) -> bytes\n\nReturn the whole content of the member name."},
    {"gettar", Guard<ArArchive_gettar>, METH_VARARGS,
     "gettar($self, name, comp, /)\n--\n\n"
     "gettar(name: str, comp: str) -> TarFile\n\n"
     "Return a TarFile reading the member name, decompressed with the\n"
     "compressor comp (for instance 'gzip', 'xz', 'zstd' or '.' for none)."},
    {"extract", Guard<ArArchive_extract>, METH_VARARGS,
     "extract($self, name, target=..., /)\n--\n\n"
     "extract(name: str[, target: str]) -> True\n\n"
     "Write the member name into the directory target (default: the current\n"
     "one), with its mode, owner (where permitted) and modification time."},
    {"extractall", Guard<ArArchive_extractall>, METH_VARARGS,
     "extractall($self, target=..., /)\n--\n\n"
     "extractall([target: str]) -> True\n\n"
     "Write every member into the directory target, in archive order."},
    {nullptr, nullptr, 0, nullptr},
};

// Built by a lambda so that the one slot in use can be set by name; the others stay null.
static PySequenceMethods ArArchive_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_contains = Guard<ArArchive_contains>;
    return s;
}();

// The null slots are length and item assignment: this table offers lookup alone.
static PyMappingMethods ArArchive_as_mapping = {nullptr, Guard<ArArchive_getmember>, nullptr};

// The size is passed explicitly because the instance has the field file after the plain holder.
PyTypeObject PyArArchive_Type = [] {
    PyTypeObject t = HolderType<ARArchive *>("apt_inst.ArArchive", ArArchive_dealloc,
                                             Py_TPFLAGS_HAVE_GC, nullptr,
                                             sizeof(PyArArchiveObject));
    t.tp_doc = "ArArchive(file, /)\n--\n\n" "ArArchive(file: str/int/file)\n\n"
               "An ar archive, opened from a path, a file descriptor or an object\n"
               "with a fileno() method.  Members can be looked up by name with\n"
               "indexing and 'in'; iterating gives the members in archive order.";
    t.tp_traverse = ArArchive_traverse;
    t.tp_clear = ArArchive_clear;
    t.tp_methods = ArArchive_methods;
    t.tp_as_sequence = &ArArchive_as_sequence;
    t.tp_as_mapping = &ArArchive_as_mapping;
    t.tp_iter = Guard<ArArchive_iter>;
    t.tp_new = Guard<ArArchive_new>;
    return t;
}();

// ArMember

static const ARArchive::Member *Member(PyObject *self)
{
    return GetCpp<const ARArchive::Member *>(self);
}

static PyObject *ArMember_get_name(PyObject *self, void *)
{
    return FsString(Member(self)->Name.c_str());
}

static PyObject *ArMember_get_mtime(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Member(self)->MTime);
}

static PyObject *ArMember_get_uid(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Member(self)->UID);
}

static PyObject *ArMember_get_gid(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Member(self)->GID);
}

static PyObject *ArMember_get_mode(PyObject *self, void *)
{
    return PyLong_FromUnsignedLong(Member(self)->Mode);
}

// Size and offset go through unsigned long long, since unsigned long has 32 bits on some platforms
// and would cut off large values.
static PyObject *ArMember_get_size(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(Member(self)->Size);
}

static PyObject *ArMember_get_start(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(Member(self)->Start);
}

static PyObject *ArMember_repr(PyObject *self)
{
    PyObject *name = FsString(Member(self)->Name.c_str());
    if (name == nullptr)
        return nullptr;
    // The %U format takes a str object, not a C string, hence the conversion beforehand.
    PyObject *repr = PyUnicode_FromFormat("<%s object: name:'%U'>", Py_TYPE(self)->tp_name, name);
    Py_DECREF(name);
    return repr;
}

// The member lives in its archive's list: the archive stays until the
// member goes.  Cycles through it are broken elsewhere (see ArArchive).
static int ArMember_clear(PyObject *)
{
    return 0;
}

static PyGetSetDef ArMember_getset[] = {
    {"name", Guard<ArMember_get_name>, nullptr, "The name of the member.", nullptr},
    {"mtime", Guard<ArMember_get_mtime>, nullptr,
     "The modification time, in seconds since the epoch.", nullptr},
    {"uid", Guard<ArMember_get_uid>, nullptr, "The user ID of the owner.", nullptr},
    {"gid", Guard<ArMember_get_gid>, nullptr, "The group ID of the owner.", nullptr},
    {"mode", Guard<ArMember_get_mode>, nullptr, "The file mode.", nullptr},
    {"size", Guard<ArMember_get_size>, nullptr, "The size of the member's data in bytes.", nullptr},
    {"start", Guard<ArMember_get_start>, nullptr, "The offset of the member's data in the archive.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Instances come from NewArMember, which supplies the owner that the getters depend on.
PyTypeObject PyArMember_Type = [] {
    PyTypeObject t = HolderType<const ARArchive::Member *>(
        "apt_inst.ArMember", CppDealloc<const ARArchive::Member *>, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "A member of an ArArchive: its name, times, owner, mode, size and\n"
               "the offset of its data in the archive.";
    t.tp_clear = ArMember_clear;
    t.tp_getset = ArMember_getset;
    t.tp_repr = Guard<ArMember_repr>;
    return t;
}();

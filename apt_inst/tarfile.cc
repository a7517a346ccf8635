// TarFile and TarMember: walking the entries of a tar stream with a Python
// callback, reading one entry's data and extracting the whole stream.
#include "apt_inst.h"

#include <apt-pkg/aptconfiguration.h>

#include <fcntl.h>
#include <lzma.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "typeobject.h"

// TarMember

static PyObject *NewTarMember(const pkgDirStream::Item &item)
{
    PyTarMemberObject *self = NewCppHolder<pkgDirStream::Item>(&PyTarMember_Type, nullptr, item);
    if (self == nullptr)
        return nullptr;
    // The item's strings belong to the walk; the member keeps its own (and
    // frees only those, so neither may point at the walk's while copying).
    self->value.Name = self->value.LinkTarget = nullptr;
    self->value.Name = strdup(item.Name != nullptr ? item.Name : "");
    self->value.LinkTarget = strdup(item.LinkTarget != nullptr ? item.LinkTarget : "");
    if (self->value.Name == nullptr || self->value.LinkTarget == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    return self;
}

static void TarMember_dealloc(PyObject *self)
{
    pkgDirStream::Item &item = GetCpp<pkgDirStream::Item>(self);
    free(item.Name);
    free(item.LinkTarget);
    item.Name = item.LinkTarget = nullptr;
    CppDealloc<pkgDirStream::Item>(self);
}

static const pkgDirStream::Item &Item(PyObject *self)
{
    return GetCpp<pkgDirStream::Item>(self);
}

static PyObject *TarMember_get_name(PyObject *self, void *)
{
    return FsString(Item(self).Name);
}

static PyObject *TarMember_get_linkname(PyObject *self, void *)
{
    return FsString(Item(self).LinkTarget);
}

#define TAR_MEMBER_ULONG(field, member)                                                     \
    static PyObject *TarMember_get_##field(PyObject *self, void *)                          \
    {                                                                                       \
        return PyLong_FromUnsignedLong(Item(self).member);                                  \
    }
TAR_MEMBER_ULONG(mode, Mode)
TAR_MEMBER_ULONG(uid, UID)
TAR_MEMBER_ULONG(gid, GID)
TAR_MEMBER_ULONG(mtime, MTime)
TAR_MEMBER_ULONG(major, Major)
TAR_MEMBER_ULONG(minor, Minor)
#undef TAR_MEMBER_ULONG

static PyObject *TarMember_get_size(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(Item(self).Size);
}

static PyObject *TypeIs(PyObject *self, std::initializer_list<pkgDirStream::Item::Type_t> types)
{
    for (pkgDirStream::Item::Type_t t : types)
        if (Item(self).Type == t)
            Py_RETURN_TRUE;
    Py_RETURN_FALSE;
}

using Type = pkgDirStream::Item;

static PyObject *TarMember_isreg(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::File});
}

static PyObject *TarMember_islnk(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::HardLink});
}

static PyObject *TarMember_issym(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::SymbolicLink});
}

static PyObject *TarMember_ischr(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::CharDevice});
}

static PyObject *TarMember_isblk(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::BlockDevice});
}

static PyObject *TarMember_isdir(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::Directory});
}

static PyObject *TarMember_isfifo(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::FIFO});
}

static PyObject *TarMember_isdev(PyObject *self, PyObject *)
{
    return TypeIs(self, {Type::CharDevice, Type::BlockDevice, Type::FIFO});
}

static PyObject *TarMember_repr(PyObject *self)
{
    PyObject *name = FsString(Item(self).Name);
    if (name == nullptr)
        return nullptr;
    PyObject *repr = PyUnicode_FromFormat("<%s object: name:'%U'>", Py_TYPE(self)->tp_name, name);
    Py_DECREF(name);
    return repr;
}

static PyMethodDef TarMember_methods[] = {
    {"isfile", Guard<TarMember_isreg>, METH_NOARGS,
     "isfile($self)\n--\n\n"
     "isfile() -> bool\n\nWhether it is a regular file."},
    {"isreg", Guard<TarMember_isreg>, METH_NOARGS,
     "isreg($self)\n--\n\n"
     "isreg() -> bool\n\nWhether it is a regular file."},
    {"islnk", Guard<TarMember_islnk>, METH_NOARGS,
     "islnk($self)\n--\n\n"
     "islnk() -> bool\n\nWhether it is a hard link."},
    {"issym", Guard<TarMember_issym>, METH_NOARGS,
     "issym($self)\n--\n\n"
     "issym() -> bool\n\nWhether it is a symbolic link."},
    {"ischr", Guard<TarMember_ischr>, METH_NOARGS,
     "ischr($self)\n--\n\n"
     "ischr() -> bool\n\nWhether it is a character device."},
    {"isblk", Guard<TarMember_isblk>, METH_NOARGS,
     "isblk($self)\n--\n\n"
     "isblk() -> bool\n\nWhether it is a block device."},
    {"isdir", Guard<TarMember_isdir>, METH_NOARGS,
     "isdir($self)\n--\n\n"
     "isdir() -> bool\n\nWhether it is a directory."},
    {"isfifo", Guard<TarMember_isfifo>, METH_NOARGS,
     "isfifo($self)\n--\n\n"
     "isfifo() -> bool\n\nWhether it is a FIFO."},
    {"isdev", Guard<TarMember_isdev>, METH_NOARGS,
     "isdev($self)\n--\n\n"
     "isdev() -> bool\n\nWhether it is a character device, a block device or a FIFO."},
    {nullptr, nullptr, 0, nullptr},
};

static PyGetSetDef TarMember_getset[] = {
    {"name", Guard<TarMember_get_name>, nullptr, "The name of the entry.", nullptr},
    {"linkname", Guard<TarMember_get_linkname>, nullptr, "The target of a link, else ''.", nullptr},
    {"mode", Guard<TarMember_get_mode>, nullptr, "The permission bits.", nullptr},
    {"uid", Guard<TarMember_get_uid>, nullptr, "The user ID of the owner.", nullptr},
    {"gid", Guard<TarMember_get_gid>, nullptr, "The group ID of the owner.", nullptr},
    {"mtime", Guard<TarMember_get_mtime>, nullptr,
     "The modification time, in seconds since the epoch.", nullptr},
    {"major", Guard<TarMember_get_major>, nullptr, "The major number of a device.", nullptr},
    {"minor", Guard<TarMember_get_minor>, nullptr, "The minor number of a device.", nullptr},
    {"size", Guard<TarMember_get_size>, nullptr, "The size of the entry's data in bytes.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject PyTarMember_Type = [] {
    PyTypeObject t = HolderType<pkgDirStream::Item>("apt_inst.TarMember", TarMember_dealloc,
                                                    Py_TPFLAGS_HAVE_GC);
    t.tp_doc = "An entry of a tar stream, as handed to the callback of TarFile.go().";
    t.tp_methods = TarMember_methods;
    t.tp_getset = TarMember_getset;
    t.tp_repr = Guard<TarMember_repr>;
    return t;
}();

// PyDirStream: hands each entry and its data to Python.

namespace {
class PyDirStream : public pkgDirStream {
  public:
    PyObject *callback;   // borrowed from the caller's arguments, or null
    PyObject *data = nullptr;  // the data of the last entry delivered
    const char *member;   // only this entry, or null for all
    bool error = false;   // a Python exception is set
    bool found = false;   // an entry passed the filter

    PyDirStream(PyObject *callback, const char *member) : callback(callback), member(member) {}
    ~PyDirStream() override
    {
        Py_XDECREF(data);
        free(buffer);
    }

    bool DoItem(Item &Itm, int &Fd) override;
    bool Process(Item &Itm, const unsigned char *Data, unsigned long long Size,
                 unsigned long long Pos) override;
    bool FinishedFile(Item &Itm, int Fd) override;

  private:
    // Reused across entries; grows only when a larger entry comes.
    char *buffer = nullptr;
    unsigned long long buffer_size = 0;
    bool have_buffer = false;  // the entry's data goes into buffer

    bool Skipped(const Item &Itm) const
    {
        return member != nullptr && strcmp(member, Itm.Name) != 0;
    }
};

bool PyDirStream::DoItem(Item &Itm, int &Fd)
{
    if (Skipped(Itm)) {
        Fd = -1;
        return true;
    }
    if (buffer == nullptr || buffer_size < Itm.Size) {
        free(buffer);
        buffer = nullptr;
        buffer_size = 0;
        if (Itm.Size < SIZE_MAX)
            buffer = static_cast<char *>(malloc(Itm.Size > 0 ? Itm.Size : 1));
        if (buffer != nullptr)
            buffer_size = Itm.Size;
    }
    have_buffer = buffer != nullptr;
    if (!have_buffer) {
        if (member != nullptr) {
            error = true;
            RaiseNamed(PyExc_MemoryError, "The member %U was too large to read into memory",
                       Itm.Name);
            return false;
        }
        Fd = -1;
        return true;
    }
    Fd = -2;
    return true;
}

bool PyDirStream::Process(Item &, const unsigned char *Data, unsigned long long Size,
                          unsigned long long Pos)
{
    if (have_buffer && Pos <= buffer_size && Size <= buffer_size - Pos)
        memcpy(buffer + Pos, Data, Size);
    return true;
}

bool PyDirStream::FinishedFile(Item &Itm, int)
{
    if (Skipped(Itm))
        return true;
    found = true;
    PyObject *value;
    if (have_buffer) {
        value = PyBytes_FromStringAndSize(buffer, static_cast<Py_ssize_t>(Itm.Size));
        if (value == nullptr) {
            error = true;
            return false;
        }
    } else {
        value = Py_None;
        Py_INCREF(value);
    }
    Py_XSETREF(data, value);
    if (callback == nullptr)
        return true;

    PyObject *item = NewTarMember(Itm);
    if (item == nullptr) {
        error = true;
        return false;
    }
    PyObject *res = PyObject_CallFunctionObjArgs(callback, item, data, nullptr);
    Py_DECREF(item);
    if (res == nullptr) {
        error = true;
        return false;
    }
    Py_DECREF(res);
    return true;
}
} // namespace

// TarFile

static void TarFileTeardown(PyTarFileObject *self)
{
    // The ExtractTar reads the owner's FileFd: it goes first.
    delete self->value;
    self->value = nullptr;
    delete self->fd;
    self->fd = nullptr;
    self->input = nullptr;
    free(self->comp);
    self->comp = nullptr;
}

// The rest of the set-up of a TarFile whose fd and input are open.
static PyObject *TarFileFinish(PyTarFileObject *self, long long start, unsigned long long max,
                               const char *comp)
{
    self->start = start;
    self->max = max;
    self->comp = strdup(comp);
    if (self->comp == nullptr) {
        Py_DECREF(self);
        return PyErr_NoMemory();
    }
    self->value = new ExtractTar(*self->input, max, comp);
    if (_error->PendingError()) {
        Py_DECREF(self);
        return HandleErrors();
    }
    return self;
}

PyObject *NewArchiveTarFile(PyObject *file, unsigned long long start, unsigned long long size,
                            const char *comp)
{
    auto *self = static_cast<PyTarFileObject *>(
        NewCppHolder<ExtractTar *>(&PyTarFile_Type, file, nullptr));
    if (self == nullptr)
        return nullptr;
    FileFd &archive = GetCpp<FileFd>(file);
    self->fd = new FileFd();
    if (!self->fd->OpenDescriptor(archive.Fd(), FileFd::ReadOnly, FileFd::None, false)) {
        Py_DECREF(self);
        return HandleErrors();
    }
    self->input = &archive;
    if (start > static_cast<unsigned long long>(LLONG_MAX)) {
        Py_DECREF(self);
        PyErr_SetString(PyExc_OverflowError, "member offset out of range");
        return nullptr;
    }
    return TarFileFinish(self, static_cast<long long>(start), size, comp);
}

static PyObject *TarFile_new(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"file", "min", "max", "comp", nullptr};
    PyObject *file;
    long long min = 0;
    long long max = -1;
    const char *comp = "gzip";
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|LLs", const_cast<char **>(kwlist), &file,
                                     &min, &max, &comp))
        return nullptr;

    auto *self =
        static_cast<PyTarFileObject *>(NewCppHolder<ExtractTar *>(type, file, nullptr));
    if (self == nullptr)
        return nullptr;
    self->fd = new FileFd();
    bool is_descriptor;
    if (!OpenFileFd(*self->fd, file, is_descriptor) || _error->PendingError()) {
        Py_DECREF(self);
        return PyErr_Occurred() ? nullptr : HandleErrors();
    }
    self->input = self->fd;
    // -1, the default, becomes the largest size: no limit.
    return TarFileFinish(self, min, static_cast<unsigned long long>(max), comp);
}

static bool CheckOpen(PyTarFileObject *self)
{
    if (self->value != nullptr)
        return true;
    PyErr_SetString(PyExc_ValueError, "the TarFile has been cleared");
    return false;
}

namespace {
// libapt-pkg's extractor does not stop at the size limit it is given: an
// uncompressed stream without end blocks would run on into whatever
// follows it in the file, such as the next member of an archive.  This
// stream stands in front of the real one and refuses every entry whose
// header or data lies past the limit.  Only uncompressed input is checked:
// there the descriptor's offset is exactly the extractor's position in the
// stream, while a decompressor reads ahead as it likes.
class BoundedStream : public pkgDirStream {
    pkgDirStream &inner;
    int fd;
    unsigned long long end;

  public:
    BoundedStream(pkgDirStream &inner, int fd, unsigned long long end)
        : inner(inner), fd(fd), end(end)
    {
    }

    bool DoItem(Item &Itm, int &Fd) override
    {
        off_t pos = lseek(fd, 0, SEEK_CUR);
        unsigned long long blocks = Itm.Size / 512 + (Itm.Size % 512 != 0);
        if (pos < 0 || static_cast<unsigned long long>(pos) > end ||
            blocks > (end - pos) / 512) {
            Fd = -1;
            return _error->Error("The tar entry %s runs past the end of its stream", Itm.Name);
        }
        return inner.DoItem(Itm, Fd);
    }
    bool Fail(Item &Itm, int Fd) override { return inner.Fail(Itm, Fd); }
    bool FinishedFile(Item &Itm, int Fd) override { return inner.FinishedFile(Itm, Fd); }
    bool Process(Item &Itm, const unsigned char *Data, unsigned long long Size,
                 unsigned long long Pos) override
    {
        return inner.Process(Itm, Data, Size, Pos);
    }
};

// The extractor skips the data of entries that a stream does not take by
// seeking, which a pipe cannot do: this stream takes every entry's data
// and drops what the real stream did not ask for.
class PipeStream : public pkgDirStream {
    pkgDirStream &inner;
    bool dropping = false;

  public:
    explicit PipeStream(pkgDirStream &inner) : inner(inner) {}

    bool DoItem(Item &Itm, int &Fd) override
    {
        if (!inner.DoItem(Itm, Fd))
            return false;
        dropping = Fd == -1;
        if (dropping)
            Fd = -2;
        return true;
    }
    bool Fail(Item &Itm, int Fd) override { return inner.Fail(Itm, dropping ? -1 : Fd); }
    bool FinishedFile(Item &Itm, int Fd) override
    {
        return inner.FinishedFile(Itm, dropping ? -1 : Fd);
    }
    bool Process(Item &Itm, const unsigned char *Data, unsigned long long Size,
                 unsigned long long Pos) override
    {
        return dropping || inner.Process(Itm, Data, Size, Pos);
    }
};

bool Uncompressed(const char *comp)
{
    return comp[0] == '\0' || strcmp(comp, ".") == 0;
}

// Walks the plain tar stream that a worker thread writes into the socket
// from, which is closed afterwards.  After a whole walk the rest of the
// stream is read, so that the worker reaches the end of its input and
// reports bad data there.  The socket is shut down before it is closed: a
// process forked by a callback may hold a copy of it, and the worker must
// still see that its reader has gone.
bool WalkPlainStream(PyTarFileObject *self, int from, pkgDirStream &stream)
{
    FileFd plain;
    plain.OpenDescriptor(from, FileFd::ReadOnly, FileFd::None, true);
    ExtractTar tar(plain, ULLONG_MAX, "");
    PipeStream through(stream);
    self->walks++;
    bool ok = tar.Go(through);
    self->walks--;
    if (ok) {
        char sink[65536];
        while (read(from, sink, sizeof(sink)) > 0)
            ;
    }
    shutdown(from, SHUT_RDWR);
    return ok;
}

// Members of this size and more are decompressed by a thread of their own
// while the walk writes files: the two then overlap, as they do when a
// decompressing process feeds tar.
constexpr unsigned long long InflaterMinSize = 1 << 20;

// The configured compressor called name, other than the identity one.
bool FindCompressor(const char *name, APT::Configuration::Compressor &out)
{
    if (Uncompressed(name))
        return false;
    for (const APT::Configuration::Compressor &c : APT::Configuration::getCompressors())
        if (c.Name == name) {
            out = c;
            return true;
        }
    return false;
}

bool WantInflater(PyTarFileObject *self)
{
    unsigned long long size = self->max;
    if (size == ULLONG_MAX) {
        struct stat st;
        if (fstat(self->fd->Fd(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        size = st.st_size;
    }
    return size >= InflaterMinSize;
}

// Sends size bytes into a socket; false once its reader has gone.  No
// SIGPIPE: the process may not ignore it as the interpreter does.
bool SendAll(int out, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = send(out, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= n;
    }
    return true;
}

void CloseFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Ends the writing side of a socket for every copy of it, then closes it.
void FinishSending(int &fd)
{
    if (fd >= 0)
        shutdown(fd, SHUT_WR);
    CloseFd(fd);
}

// The workers of a walk over a large compressed stream.  They read exactly
// the stream's compressed bytes, and not one more, from an open file of
// their own: the decompressor must not take the padding or the next member
// of an archive for more of its input, and what Python callbacks do with
// the shared descriptor cannot move them.  The plain stream goes into a
// socket that the walk reads.
//
// xz streams are decoded by liblzma's multithreaded decoder on one worker
// (package builders compress large streams in blocks that decode in
// parallel).  Other compressions are read through libapt-pkg's FileFd,
// which reads a descriptor: a feeder copies the compressed bytes into a
// socket for it.
//
// No worker touches a Python object; the library's error queue is per
// thread, and the workers' messages are kept for the caller.  Every
// descriptor here is the Inflater's own, closed by the workers when they
// finish (so that their readers see the end) or else by the destructor.
struct Inflater {
    int source = -1;
    unsigned long long left = 0;  // compressed bytes still to read
    int out = -1;
    // libapt-pkg decompression: the feeder writes to_inflater, in reads it.
    int to_inflater = -1;
    FileFd in;
    // xz decompression.
    lzma_stream xz = LZMA_STREAM_INIT;
    bool xz_ready = false;
    std::vector<std::pair<bool, std::string>> messages;

    Inflater() = default;
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    ~Inflater()
    {
        for (int *fd : {&source, &out, &to_inflater})
            CloseFd(*fd);
        in.Close();
        // Joins the decoder's own threads.
        if (xz_ready)
            lzma_end(&xz);
    }

    // Up to size bytes of the compressed stream: 0 at its end, -1 on error.
    ssize_t ReadSource(void *buffer, size_t size)
    {
        for (;;) {
            ssize_t n = read(source, buffer, std::min<unsigned long long>(left, size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n > 0)
                left -= n;
            return n;
        }
    }

    // Set-up on the caller's thread, before the workers start.
    bool OpenXz()
    {
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = std::max<uint32_t>(1, lzma_cputhreads());
        mt.timeout = 0;
        // Beyond this the decoder goes on with one thread; it never stops.
        uint64_t physmem = lzma_physmem();
        mt.memlimit_threading = physmem != 0 ? physmem / 4 : uint64_t(1) << 30;
        mt.memlimit_stop = UINT64_MAX;
        xz_ready = lzma_stream_decoder_mt(&xz, &mt) == LZMA_OK;
        return xz_ready;
    }

    // Opening may read the configuration: it is done on the caller's thread.
    bool OpenLibrary(const APT::Configuration::Compressor &comp)
    {
        int feed[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, feed) != 0)
            return false;
        to_inflater = feed[1];
        if (in.OpenDescriptor(feed[0], FileFd::ReadOnly, comp, true))
            return true;
        // A descriptor the FileFd does not hold is still ours to close.
        if (in.Fd() != feed[0])
            close(feed[0]);
        return false;
    }

    void Feed()
    {
        char buffer[1 << 16];
        ssize_t n;
        while ((n = ReadSource(buffer, sizeof(buffer))) > 0)
            if (!SendAll(to_inflater, buffer, n))
                break;
        CloseFd(source);
        FinishSending(to_inflater);
    }

    void Inflate()
    {
        char buffer[1 << 16];
        unsigned long long got;
        while (in.Read(buffer, sizeof(buffer), &got) && got > 0)
            if (!SendAll(out, buffer, got))
                break;
        // The feeder stops once its reader has gone, whoever holds a copy.
        shutdown(in.Fd(), SHUT_RDWR);
        in.Close();
        FinishSending(out);
        KeepMessages();
    }

    void InflateXz()
    {
        uint8_t input[1 << 16];
        uint8_t output[1 << 18];
        lzma_action action = LZMA_RUN;
        xz.next_out = output;
        xz.avail_out = sizeof(output);
        for (;;) {
            if (xz.avail_in == 0 && action == LZMA_RUN) {
                ssize_t n = ReadSource(input, sizeof(input));
                if (n < 0) {
                    _error->Errno("read", "Reading the compressed stream failed");
                    break;
                }
                if (n == 0)
                    action = LZMA_FINISH;
                xz.next_in = input;
                xz.avail_in = n;
            }
            lzma_ret ret = lzma_code(&xz, action);
            if (ret != LZMA_OK && ret != LZMA_STREAM_END) {
                _error->Error("Decompressing the xz stream failed: %s", XzErrorText(ret));
                break;
            }
            if (xz.avail_out == 0 || ret == LZMA_STREAM_END) {
                if (!SendAll(out, output, sizeof(output) - xz.avail_out))
                    break;  // the walk has stopped
                xz.next_out = output;
                xz.avail_out = sizeof(output);
            }
            if (ret == LZMA_STREAM_END)
                break;
        }
        CloseFd(source);
        FinishSending(out);
        KeepMessages();
    }

    static const char *XzErrorText(lzma_ret ret)
    {
        switch (ret) {
        case LZMA_DATA_ERROR:
            return "the compressed data is corrupt";
        case LZMA_BUF_ERROR:
            return "the compressed data is cut short";
        case LZMA_FORMAT_ERROR:
            return "the data is not in the xz format";
        case LZMA_OPTIONS_ERROR:
            return "the stream uses unsupported options";
        case LZMA_MEM_ERROR:
            return "out of memory";
        case LZMA_MEMLIMIT_ERROR:
            return "the memory limit was reached";
        default:
            return "internal decoder error";
        }
    }

    void KeepMessages()
    {
        while (!_error->empty()) {
            std::string text;
            bool is_error = _error->PopMessage(text);
            messages.emplace_back(is_error, text);
        }
    }
};

// Walks the stream with workers decompressing it, so that decompression and
// the writing of files overlap.  If the workers cannot be started, started
// is false and nothing was done.
bool WalkWithInflater(PyTarFileObject *self, const APT::Configuration::Compressor &comp,
                      pkgDirStream &stream, bool &started)
{
    started = false;
    Inflater inflater;
    std::string proc = "/proc/self/fd/" + std::to_string(self->fd->Fd());
    inflater.source = open(proc.c_str(), O_RDONLY | O_CLOEXEC);
    if (inflater.source < 0 || lseek(inflater.source, self->start, SEEK_SET) != self->start)
        return false;
    inflater.left = self->max;
    int plain[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, plain) != 0)
        return false;
    inflater.out = plain[1];
    bool xz = comp.Name == "xz" && inflater.OpenXz();
    if (!xz && !inflater.OpenLibrary(comp)) {
        close(plain[0]);
        return false;
    }
    std::thread feeder, worker;
    try {
        if (xz) {
            worker = std::thread(&Inflater::InflateXz, &inflater);
        } else {
            feeder = std::thread(&Inflater::Feed, &inflater);
            worker = std::thread(&Inflater::Inflate, &inflater);
        }
    } catch (const std::system_error &) {
        // Ending the inflater's input stops a feeder already running.
        if (feeder.joinable()) {
            shutdown(inflater.in.Fd(), SHUT_RDWR);
            feeder.join();
        }
        close(plain[0]);
        return false;
    }
    started = true;
    bool ok = WalkPlainStream(self, plain[0], stream);
    worker.join();
    if (feeder.joinable())
        feeder.join();
    for (const auto &m : inflater.messages) {
        if (m.first)
            _error->Error("%s", m.second.c_str());
        else
            _error->Warning("%s", m.second.c_str());
    }
    return ok && !_error->PendingError();
}
} // namespace

// One walk over the stream from its start.  A walk started from a
// callback of another walk on this object reads through an extractor of
// its own, so that the outer walk's decompression state stays intact.
static bool Walk(PyTarFileObject *self, pkgDirStream &stream)
{
    OffsetGuard guard(self->fd->Fd());
    if (self->start < 0) {
        _error->Error("Invalid tar member offset %lld", self->start);
        return false;
    }
    if (!self->fd->Seek(static_cast<unsigned long long>(self->start)))
        return false;
    APT::Configuration::Compressor comp;
    if (WantInflater(self) && FindCompressor(self->comp, comp)) {
        bool started;
        bool ok = WalkWithInflater(self, comp, stream, started);
        if (started)
            return ok;
    }
    unsigned long long start = static_cast<unsigned long long>(self->start);
    BoundedStream bounded(stream, self->fd->Fd(), start + self->max);
    pkgDirStream &checked =
        Uncompressed(self->comp) && self->max <= ULLONG_MAX - start ? bounded : stream;
    bool ok;
    if (self->walks == 0) {
        self->walks++;
        ok = self->value->Go(checked);
        self->walks--;
    } else {
        ExtractTar nested(*self->input, self->max, self->comp);
        self->walks++;
        ok = nested.Go(checked);
        self->walks--;
    }
    return ok;
}

// What a walk with a Python stream ends in when the stream or the library
// failed; null if neither did.
static PyObject *WalkFailure(const PyDirStream &stream, bool ok)
{
    if (stream.error) {
        // The Python exception is what the caller sees; library messages
        // queued on the way would only surface with some later call.
        _error->Discard();
        return nullptr;
    }
    if (!ok && _error->PendingError())
        return HandleErrors();
    return nullptr;
}

static PyObject *TarFile_go(PyObject *obj, PyObject *args)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    PyObject *callback;
    PyApt_Filename member;
    if (!PyArg_ParseTuple(args, "O|O&", &callback, PyApt_Filename::Converter, &member))
        return nullptr;
    if (!CheckOpen(self))
        return nullptr;
    const char *filter = member.path;
    if (filter != nullptr && filter[0] == '\0')
        filter = nullptr;

    PyDirStream stream(callback, filter);
    bool ok = Walk(self, stream);
    if (stream.error || (!ok && _error->PendingError()))
        return WalkFailure(stream, ok);
    if (filter != nullptr && !stream.found) {
        return RaiseNamed(PyExc_LookupError, "There is no member named '%U'", filter);
    }
    return HandleErrors(PyBool_FromLong(ok));
}

static PyObject *TarFile_extractdata(PyObject *obj, PyObject *args)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    PyApt_Filename member;
    if (!PyArg_ParseTuple(args, "O&", PyApt_Filename::Converter, &member))
        return nullptr;
    if (!CheckOpen(self))
        return nullptr;

    PyDirStream stream(nullptr, member.path);
    bool ok = Walk(self, stream);
    if (stream.error || (!ok && _error->PendingError()))
        return WalkFailure(stream, ok);
    if (stream.data == nullptr) {
        return RaiseNamed(PyExc_LookupError, "There is no member named '%U'", member.path);
    }
    Py_INCREF(stream.data);
    return HandleErrors(stream.data);
}

static PyObject *TarFile_extractall(PyObject *obj, PyObject *args)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    PyApt_Filename rootdir;
    if (!PyArg_ParseTuple(args, "|O&:extractall", PyApt_Filename::Converter, &rootdir))
        return nullptr;
    if (!CheckOpen(self))
        return nullptr;

    // Entries are created relative to a descriptor of the root, never by
    // changing the process's working directory.
    const char *root_path = rootdir.path != nullptr ? rootdir.path : ".";
    int root = open(root_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return PyErr_SetFromErrnoWithFilename(PyExc_OSError, root_path);
    bool ok;
    {
        ConfinedDirStream stream(root);
        ok = Walk(self, stream);
        ok = stream.Finish() && ok;
    }
    close(root);
    return HandleErrors(PyBool_FromLong(ok));
}

static PyObject *TarFile_repr(PyObject *obj)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    PyObject *owner = PyObject_Repr(self->owner != nullptr ? self->owner : Py_None);
    if (owner == nullptr)
        return nullptr;
    PyObject *res = nullptr;
    if (const char *text = PyUnicode_AsUTF8(owner))
        res = PyUnicode_FromFormat("<%s object: %s>", Py_TYPE(obj)->tp_name, text);
    Py_DECREF(owner);
    return res;
}

static void TarFile_dealloc(PyObject *obj)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    PyObject_GC_UnTrack(obj);
    TarFileTeardown(self);
    Py_CLEAR(self->owner);
    Py_TYPE(obj)->tp_free(obj);
}

static int TarFile_clear(PyObject *obj)
{
    auto *self = static_cast<PyTarFileObject *>(obj);
    // Nothing may read the owner's FileFd once the owner can go.
    if (self->walks == 0)
        TarFileTeardown(self);
    if (self->value == nullptr)
        Py_CLEAR(self->owner);
    return 0;
}

static PyMethodDef TarFile_methods[] = {
    {"go", Guard<TarFile_go>, METH_VARARGS,
     "go($self, callback, member=..., /)\n--\n\n"
     "go(callback: callable[, member: str]) -> True\n\n"
     "Call callback(member, data) for every entry of the stream, in order:\n"
     "a TarMember and the entry's data as bytes (None if it could not be\n"
     "held in memory).  With member, only for the entry of that name;\n"
     "LookupError if there is none.  An exception raised by callback stops\n"
     "the walk and propagates."},
    {"extractdata", Guard<TarFile_extractdata>, METH_VARARGS,
     "extractdata($self, member, /)\n--\n\n"
     "extractdata(member: str) -> bytes\n\nReturn the data of the entry member."},
    {"extractall", Guard<TarFile_extractall>, METH_VARARGS,
     "extractall($self, rootdir=..., /)\n--\n\n"
     "extractall([rootdir: str]) -> True\n\n"
     "Extract every entry beneath rootdir (default: the current directory).\n"
     "Entries whose names are absolute or climb out with '..', and paths\n"
     "through symbolic links, are refused with apt_pkg.Error; nothing is\n"
     "ever written outside rootdir.  Symbolic links are created as stored,\n"
     "hard links only to entries beneath rootdir."},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject PyTarFile_Type = [] {
    PyTypeObject t = HolderType<ExtractTar *>("apt_inst.TarFile", TarFile_dealloc,
                                              Py_TPFLAGS_HAVE_GC, nullptr,
                                              sizeof(PyTarFileObject));
    t.tp_doc = "TarFile(file, min=0, max=-1, comp='gzip')\n--\n\n" "TarFile(file: str/int/file[, min: int, max: int, comp: str])\n\n"
               "A tar stream in file, starting at offset min, at most max bytes\n"
               "long (-1: to the end) and decompressed with the compressor comp\n"
               "(default 'gzip').";
    t.tp_clear = TarFile_clear;
    t.tp_methods = TarFile_methods;
    t.tp_repr = Guard<TarFile_repr>;
    t.tp_new = Guard<TarFile_new>;
    return t;
}();

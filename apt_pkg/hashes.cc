// apt_pkg.Hashes, apt_pkg.HashString and apt_pkg.HashStringList:
// libapt-pkg's digests of data and files, and the typed digest values it
// verifies files against.
#include "apt_pkg.h"

#include <apt-pkg/hashes.h>

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "typeobject.h"

namespace {
// Reading a digest finishes the running states; libapt-pkg would go on
// adding to them and report wrong digests afterwards, so a finished
// object takes no more data.
struct HashesObject : CppHolder<Hashes> {
    // Set whenever a digest is read and tested by HashesInit; nothing resets it.
    bool Finished;
};

HashesObject *AsHashes(PyObject *self)
{
    return static_cast<HashesObject *>(self);
}

PyObject *Text(const std::string &s)
{
    return PyUnicode_FromStringAndSize(s.data(), s.size());
}

PyObject *NewHashString(const HashString &hs)
{
    // The holder's value is a pointer, so the digest is copied to the heap; the type's
    // CppDeallocPtr is the matching release.
    return NewCppHolder<HashString *>(&PyHashString_Type, nullptr, new HashString(hs));
}

PyObject *NewHashStringList(const HashStringList &list)
{
    // The list is held by value, so the Python object has its own copy and appending to it does
    // not touch the source.
    return NewCppHolder<HashStringList>(&PyHashStringList_Type, nullptr, list);
}

// ---- Hashes ----------------------------------------------------------

PyObject *HashesNew(PyTypeObject *type, PyObject *, PyObject *)
{
    // The arguments are ignored here because Python passes the same ones to HashesInit, which
    // checks them. Finished lies outside the generic holder and has to be set separately.
    HashesObject *self = static_cast<HashesObject *>(NewCppHolder<Hashes>(type, nullptr));
    if (self != nullptr)
        self->Finished = false;
    return self;
}

// Feeds data into the states that HashesNew created. Since it does not reset them, calling
// __init__ again on the same object adds to the earlier data: b"ab" followed by b"c" gives the
// digests of b"abc".
int HashesInit(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"object", nullptr};
    PyObject *object = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:__init__", const_cast<char **>(kwlist),
                                     &object))
        return -1;
    // Without an argument the states stay as they are, so a new object reports the digests of
    // empty input.
    if (object == nullptr)
        return 0;

    HashesObject *h = AsHashes(self);
    int fd = -1;
    if (!PyBytes_Check(object)) {
        // Accepts an integer descriptor or an object with a fileno() method. Whatever error that
        // raises is replaced by the TypeError below.
        fd = PyObject_AsFileDescriptor(object);
        if (fd == -1) {
            PyErr_SetString(PyExc_TypeError, "__init__() only understand strings and files");
            return -1;
        }
    }
    // Tested after the conversion, because fileno() may run Python code that reads a digest of
    // this very object.
    if (h->Finished) {
        PyErr_SetString(PyExc_ValueError,
                        "the digests of this Hashes object were read: it takes no more data");
        return -1;
    }

    // A failed conversion has already returned, so -1 here can only mean that a bytes object was
    // given.
    if (fd == -1) {
        char *data;
        Py_ssize_t len;
        // The result needs no check: the object is known to be bytes, and with a length pointer
        // given, embedded null bytes are allowed.
        PyBytes_AsStringAndSize(object, &data, &len);
        h->value.Add(reinterpret_cast<const unsigned char *>(data), len);
        return 0;
    }

    // Declared outside the block below, since the thread macros open and close a scope of their
    // own and ok is needed after it.
    struct stat st;
    bool ok;
    // Read to the end rather than st_size bytes: from a nonzero offset, or
    // from a pipe, st_size does not say how much is left.  Without the
    // interpreter lock, since another thread may be feeding the pipe.
    Py_BEGIN_ALLOW_THREADS;
    // Cleared so that a leftover value from an earlier call cannot be reported as the cause of
    // this failure.
    errno = 0;
    // fstat serves as a check that the descriptor is open, before any reading; the contents of st
    // are not used.
    ok = fstat(fd, &st) == 0 && h->value.AddFD(fd, Hashes::UntilEOF);
    // AddFD can fail without setting errno, and the exception would then say "Success"; EIO stands
    // in for the unknown cause.
    if (!ok && errno == 0)
        errno = EIO;
    Py_END_ALLOW_THREADS;
    if (!ok) {
        // Uses the errno from the block above, which survives taking the interpreter lock back.
        PyErr_SetFromErrno(PyAptError);
        return -1;
    }
    return 0;
}

PyObject *HashesGetHashes(PyObject *self, void *)
{
    // From here on HashesInit refuses data, even if building the list fails. Reading digests again
    // remains possible.
    AsHashes(self)->Finished = true;
    return NewHashStringList(AsHashes(self)->value.GetHashStringList());
}

PyObject *DeprecatedDigest(PyObject *self, const char *warning, Hashes::SupportedHashes type)
{
    // When warnings are turned into errors this returns before Finished is set, so the failed read
    // leaves the object open for more data.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, warning, 1) == -1)
        return nullptr;
    AsHashes(self)->Finished = true;
    // HashValue() is the bare hexadecimal digest, without the type prefix that toStr() puts in
    // front.
    return Text(AsHashes(self)->value.GetHashString(type).HashValue());
}

PyObject *HashesGetMD5(PyObject *self, void *)
{
    return DeprecatedDigest(self, "md5 is deprecated, use hashes instead", Hashes::MD5SUM);
}

PyObject *HashesGetSHA1(PyObject *self, void *)
{
    return DeprecatedDigest(self, "sha1 is deprecated, use hashes instead", Hashes::SHA1SUM);
}

PyObject *HashesGetSHA256(PyObject *self, void *)
{
    return DeprecatedDigest(self, "sha256 is deprecated, use hashes instead", Hashes::SHA256SUM);
}

// ---- HashString --------------------------------------------------------

PyObject *HashStringNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"type", "hash", nullptr};
    const char *kind, *hash = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s|s:__new__", const_cast<char **>(kwlist),
                                     &kind, &hash))
        return nullptr;
    // With one argument the library splits the text at the colon, so "SHA256:abc" and the pair
    // "SHA256", "abc" name the same digest. An omitted hash is told from an empty one by its null
    // pointer.
    HashString *value = hash == nullptr ? new HashString(std::string(kind))
                                        : new HashString(kind, hash);
    // On success the holder owns the value and deletes it on release; on failure no holder exists,
    // so it is deleted here.
    PyObject *self = NewCppHolder<HashString *>(type, nullptr, value);
    if (self == nullptr)
        delete value;
    return self;
}

PyObject *HashStringStr(PyObject *self)
{
    return Text(GetCpp<HashString *>(self)->toStr());
}

PyObject *HashStringRepr(PyObject *self)
{
    return PyUnicode_FromFormat("<%s object: \"%s\">", Py_TYPE(self)->tp_name,
                                GetCpp<HashString *>(self)->toStr().c_str());
}

PyObject *HashStringGetType(PyObject *self, void *)
{
    return Text(GetCpp<HashString *>(self)->HashType());
}

PyObject *HashStringGetUsable(PyObject *self, void *)
{
    return PyBool_FromLong(GetCpp<HashString *>(self)->usable());
}

PyObject *HashStringVerifyFile(PyObject *self, PyObject *args)
{
    const char *filename;
    if (!PyArg_ParseTuple(args, "s:verify_file", &filename))
        return nullptr;
    return PyBool_FromLong(GetCpp<HashString *>(self)->VerifyFile(filename));
}

// ---- HashStringList ----------------------------------------------------

PyObject *HashStringListNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {nullptr};
    // The empty format and keyword list make any argument a TypeError; a list starts empty and is
    // filled through append and file_size.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "", const_cast<char **>(kwlist)))
        return nullptr;
    return NewCppHolder<HashStringList>(type, nullptr);
}

Py_ssize_t HashStringListLength(PyObject *self)
{
    return GetCpp<HashStringList>(self).size();
}

PyObject *HashStringListItem(PyObject *self, Py_ssize_t i)
{
    const HashStringList &list = GetCpp<HashStringList>(self);
    // Python adds the length to a negative index before calling, as the type has a length slot. In
    // a list of three, -1 arrives as 2, while -4 arrives as -1 and is refused. The IndexError also
    // ends iteration.
    if (i < 0 || static_cast<size_t>(i) >= list.size()) {
        PyErr_Format(PyExc_IndexError, "Out of range: %zd", i);
        return nullptr;
    }
    // Returns a copy of the entry, so the result stays valid after the list is gone.
    return NewHashString(*(list.begin() + i));
}

PyObject *HashStringListAppend(PyObject *self, PyObject *args)
{
    PyObject *hs;
    // The type check makes the cast in GetCpp below valid. hs is a borrowed reference and must not
    // be released.
    if (!PyArg_ParseTuple(args, "O!", &PyHashString_Type, &hs))
        return nullptr;
    // GetCpp yields the stored pointer and the extra star reaches the digest, so the list receives
    // the value and does not share the argument's heap object.
    GetCpp<HashStringList>(self).push_back(*GetCpp<HashString *>(hs));
    Py_RETURN_NONE;
}

PyObject *HashStringListFind(PyObject *self, PyObject *args)
{
    // The default empty type makes find() choose the strongest entry it has instead of looking for
    // a named one.
    const char *type = "";
    if (!PyArg_ParseTuple(args, "|s", &type))
        return nullptr;
    const HashString *found = GetCpp<HashStringList>(self).find(type);
    if (found == nullptr) {
        // HandleErrors is given a reference to pass on as the result, so None needs one of its
        // own.
        Py_INCREF(Py_None);
        return HandleErrors(Py_None);
    }
    // found points into the list, hence the copy into a new Python object.
    return HandleErrors(NewHashString(*found));
}

PyObject *HashStringListVerifyFile(PyObject *self, PyObject *args)
{
    PyApt_Filename filename;
    if (!PyArg_ParseTuple(args, "O&", PyApt_Filename::Converter, &filename))
        return nullptr;
    return HandleErrors(PyBool_FromLong(GetCpp<HashStringList>(self).VerifyFile(filename.path)));
}

PyObject *HashStringListGetUsable(PyObject *self, void *)
{
    return PyBool_FromLong(GetCpp<HashStringList>(self).usable());
}

PyObject *HashStringListGetFileSize(PyObject *self, void *)
{
    return PyLong_FromUnsignedLongLong(GetCpp<HashStringList>(self).FileSize());
}

int HashStringListSetFileSize(PyObject *self, PyObject *value, void *)
{
    // Python calls the setter with a null value for "del list.file_size".
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "file_size cannot be deleted");
        return -1;
    }
    // Floats and numeric strings are refused rather than converted; True and False pass, being
    // integers.
    if (!PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "The file_size value must be an integer or long");
        return -1;
    }
    // Negative numbers and those of 2 to the power 64 or more make the conversion raise
    // OverflowError and return ULLONG_MAX.
    unsigned long long size = PyLong_AsUnsignedLongLong(value);
    // For -1 the conversion's error is already pending and is kept. For 18446744073709551615 the
    // conversion succeeds with the same return value, so the error has to be set here.
    if (size == ULLONG_MAX) {
        // The conversion's failure value, and a size no file has.
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_OverflowError, "file_size is too large");
        return -1;
    }
    GetCpp<HashStringList>(self).FileSize(size);
    return 0;
}

// Each of these reads marks the object finished, so looking at an attribute has a lasting effect:
// further data is then refused.
PyGetSetDef Hashes_getset[] = {
    {"hashes", Guard<HashesGetHashes>, nullptr,
     "A HashStringList of the digests of every algorithm libapt-pkg computes.", nullptr},
    {"md5", Guard<HashesGetMD5>, nullptr,
     "The MD5 digest as hexadecimal text (deprecated).", nullptr},
    {"sha1", Guard<HashesGetSHA1>, nullptr, "The SHA-1 digest as hexadecimal text (deprecated).",
     nullptr},
    {"sha256", Guard<HashesGetSHA256>, nullptr,
     "The SHA-256 digest as hexadecimal text (deprecated).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef HashString_methods[] = {
    {"verify_file", Guard<HashStringVerifyFile>, METH_VARARGS,
     "verify_file($self, filename, /)\n--\n\n"
     "verify_file(filename: str) -> bool\n\nWhether the file has this digest."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef HashString_getset[] = {
    {"hashtype", Guard<HashStringGetType>, nullptr, "The type of the digest, such as 'SHA256'.",
     nullptr},
    {"usable", Guard<HashStringGetUsable>, nullptr,
     "Whether libapt-pkg trusts this type of digest.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef HashStringList_methods[] = {
    {"append", Guard<HashStringListAppend>, METH_VARARGS,
     "append($self, object, /)\n--\n\n"
     "append(object: HashString)\n\nAdd a copy of a HashString to the list."},
    {"find", Guard<HashStringListFind>, METH_VARARGS,
     "find($self, type='', /)\n--\n\n"
     "find([type: str]) -> HashString\n\n"
     "The entry of that type, or the best one for an empty type; None if\n"
     "there is none."},
    {"verify_file", Guard<HashStringListVerifyFile>, METH_VARARGS,
     "verify_file($self, filename, /)\n--\n\n"
     "verify_file(filename: str) -> bool\n\n"
     "Whether the file matches every digest of the list, and its size."},
    {nullptr, nullptr, 0, nullptr},
};

// file_size has a setter; usable is worked out by the library on each read.
PyGetSetDef HashStringList_getset[] = {
    {"usable", Guard<HashStringListGetUsable>, nullptr,
     "Whether the list holds at least one trusted digest.", nullptr},
    {"file_size", Guard<HashStringListGetFileSize>, Guard<HashStringListSetFileSize>,
     "The expected size of the file, 0 when unknown.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods HashStringList_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_length = Guard<HashStringListLength>;
    s.sq_item = Guard<HashStringListItem>;
    return s;
}();
} // namespace

PyObject *PyHashString_FromCpp(HashString *const &obj, bool Delete, PyObject *Owner)
{
    // The value type is a pointer, so the wrapper gets the caller's HashString itself and not a
    // copy of the digest.
    return CppFromCpp(&PyHashString_Type, obj, Delete, Owner);
}

// The running digest states of a Hashes are private to it and cannot be
// copied.
PyObject *PyHashes_FromCpp(Hashes const &, bool, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "a Hashes value cannot be copied into an apt_pkg.Hashes");
    return nullptr;
}

PyTypeObject PyHashes_Type = [] {
    // The larger size makes room for Finished. That flag needs no destructor, so the generic
    // CppDealloc is enough here.
    PyTypeObject t = HolderType<Hashes>("apt_pkg.Hashes", CppDealloc<Hashes>,
                                        Py_TPFLAGS_BASETYPE, nullptr, sizeof(HashesObject));
    t.tp_doc = "Hashes(object=...)\n--\n\n" "Hashes([object: (bytes, file)])\n\n"
               "The digests of every supported algorithm over a bytes object or\n"
               "what a file descriptor reads from its offset to its end.";
    t.tp_getset = Hashes_getset;
    // Creation and feeding are separate slots: tp_new makes empty states and tp_init adds the
    // data, so a subclass can override __init__ and still get a valid object.
    t.tp_init = Guard<HashesInit>;
    t.tp_new = Guard<HashesNew>;
    return t;
}();

PyTypeObject PyHashString_Type = [] {
    // CppDeallocPtr goes with the pointer value: the HashString made with new in HashStringNew or
    // NewHashString must be deleted along with its holder.
    PyTypeObject t = HolderType<HashString *>("apt_pkg.HashString", CppDeallocPtr<HashString *>,
                                              Py_TPFLAGS_BASETYPE);
    t.tp_doc = "HashString(type, hash=...)\n--\n\n" "HashString(type: str[, hash: str])\n\n"
               "A typed digest, from a type and a value or from 'type:value'.";
    t.tp_methods = HashString_methods;
    t.tp_getset = HashString_getset;
    t.tp_str = Guard<HashStringStr>;
    t.tp_repr = Guard<HashStringRepr>;
    t.tp_new = Guard<HashStringNew>;
    return t;
}();

PyTypeObject PyHashStringList_Type = [] {
    // The list is stored in the holder itself, unlike the pointer kept by HashString, so the plain
    // CppDealloc is the right release.
    PyTypeObject t = HolderType<HashStringList>("apt_pkg.HashStringList",
                                                CppDealloc<HashStringList>, 0);
    t.tp_doc = "HashStringList()\n--\n\n"
               "HashStringList()\n\n"
               "The expected digests of a file, with its expected size.";
    t.tp_methods = HashStringList_methods;
    t.tp_getset = HashStringList_getset;
    t.tp_as_sequence = &HashStringList_as_sequence;
    t.tp_new = Guard<HashStringListNew>;
    return t;
}();

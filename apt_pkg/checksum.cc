// Whole-buffer and whole-file digests: md5sum, sha1sum, sha256sum,
// sha512sum.
#include "apt_pkg.h"

#include <apt-pkg/hashes.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

// Digest of a bytes object, or of what a file descriptor (an int or an
// object with fileno()) reads from its current offset to its end.
static PyObject *Digest(PyObject *args, Hashes::SupportedHashes type)
{
    PyObject *obj;
    if (!PyArg_ParseTuple(args, "O", &obj))
        return nullptr;

    Hashes sum(type);
    if (PyBytes_Check(obj)) {
        char *data;
        Py_ssize_t len;
        PyBytes_AsStringAndSize(obj, &data, &len);
        sum.Add(reinterpret_cast<const unsigned char *>(data), len);
    } else {
        int fd = PyObject_AsFileDescriptor(obj);
        if (fd == -1) {
            PyErr_SetString(PyExc_TypeError, "Only understand strings and files");
            return nullptr;
        }
        struct stat st;
        bool ok;
        // A pipe may be fed by another Python thread of this process, which
        // needs the interpreter lock to write: reading with the lock held
        // would wait forever.
        Py_BEGIN_ALLOW_THREADS;
        // Read to the end rather than st_size bytes: from a nonzero offset,
        // or from a pipe, st_size does not say how much is left.
        errno = 0;
        ok = fstat(fd, &st) == 0 && sum.AddFD(fd, Hashes::UntilEOF);
        if (!ok && errno == 0)
            errno = EIO;
        Py_END_ALLOW_THREADS;
        if (!ok)
            return PyErr_SetFromErrno(PyAptError);
    }

    std::string hex = sum.GetHashString(type).HashValue();
    return PyUnicode_FromStringAndSize(hex.data(), hex.size());
}

#define DIGEST_FUNCTION(name, type, algorithm)                                                   \
    const char doc_##name[] = #name "(object, /)\n--\n\n" #name "(object) -> str\n\n"            \
                              "The " algorithm " digest of a bytes object or of what a file\n"    \
                              "descriptor reads from its offset on, as hexadecimal text.";       \
    PyObject *apt_##name(PyObject *, PyObject *args)                                             \
    {                                                                                            \
        return Digest(args, Hashes::type);                                                       \
    }

DIGEST_FUNCTION(md5sum, MD5SUM, "MD5")
DIGEST_FUNCTION(sha1sum, SHA1SUM, "SHA-1")
DIGEST_FUNCTION(sha256sum, SHA256SUM, "SHA-256")
DIGEST_FUNCTION(sha512sum, SHA512SUM, "SHA-512")

// Declarations shared by the files of the apt_inst module: the instance
// records, the type objects and the helpers that open files and guard the
// shared descriptor's offset.
#ifndef APT_INST_H
#define APT_INST_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <apt-pkg/arfile.h>
#include <apt-pkg/dirstream.h>
#include <apt-pkg/error.h>
#include <apt-pkg/extracttar.h>
#include <apt-pkg/fileutl.h>

#include <sys/types.h>

#include <string>
#include <vector>

#include "convert.h"
#include "errors.h"
#include "holder.h"

extern PyTypeObject PyArMember_Type;
extern PyTypeObject PyArArchive_Type;
extern PyTypeObject PyDebFile_Type;
extern PyTypeObject PyTarFile_Type;
extern PyTypeObject PyTarMember_Type;
extern PyTypeObject PyFileFd_Type;

// An ArArchive, and the first part of a DebFile.  file is the __FileFd
// object whose FileFd the ARArchive reads.
struct PyArArchiveObject : CppHolder<ARArchive *> {
    PyObject *file;
};

struct PyDebFileObject : PyArArchiveObject {
    PyObject *data;
    PyObject *control;
    PyObject *debian_binary;
};

// A tar reader.  value reads the tar stream from *input, which is fd for a
// TarFile opened on its own and the archive's FileFd for one taken from an
// archive; fd then shares the archive's descriptor and serves for seeking
// to start.  value and fd are null once the collector has cleared the
// object.
struct PyTarFileObject : CppHolder<ExtractTar *> {
    long long start;
    FileFd *fd;
    FileFd *input;
    unsigned long long max;
    char *comp;
    int walks;  // walks running on this object (a callback may start one)
};

// A copy of one tar entry, with its own copies of the two strings.
typedef CppHolder<pkgDirStream::Item> PyTarMemberObject;

// A FileFd on a path or on a duplicate of a caller's descriptor; opens it
// and returns true, or false with a Python exception set or a library error
// queued (pass through HandleErrors).  Caller's descriptors are duplicated
// so that the FileFd never reads a number that the caller closed and the
// system reused, and never closes the caller's own.
bool OpenFileFd(FileFd &fd, PyObject *file, bool &is_descriptor);

// A new __FileFd object for file, or null with an exception set.
PyObject *NewFileFdObject(PyObject *file);

// Archives and their tar readers share one descriptor, and the Python
// callbacks of a walk may start another walk on it: every operation that
// moves the descriptor's offset puts it back when it ends, so that the
// operation it interrupted reads on where it was.
class OffsetGuard {
    int fd;
    off_t saved;

  public:
    explicit OffsetGuard(int fd);
    ~OffsetGuard();
    OffsetGuard(const OffsetGuard &) = delete;
    OffsetGuard &operator=(const OffsetGuard &) = delete;
};

// Allocates an ArArchive (or DebFile) of type and reads the headers of the
// archive in file; null with an exception set.
PyArArchiveObject *ArArchiveOpen(PyTypeObject *type, PyObject *file);
// Deletes the ARArchive and drops the references of an ArArchive.
void ArArchiveRelease(PyArArchiveObject *self);

// A TarFile reading member (start offset start, size size) of an archive
// through the archive's __FileFd object file; null with an exception set
// or a library error queued.
PyObject *NewArchiveTarFile(PyObject *file, unsigned long long start, unsigned long long size,
                            const char *comp);

// Extracts a tar stream beneath the directory root; see dirstream.cc.
class ConfinedDirStream : public pkgDirStream {
  public:
    explicit ConfinedDirStream(int root);
    ~ConfinedDirStream() override;
    bool DoItem(Item &Itm, int &Fd) override;
    bool FinishedFile(Item &Itm, int Fd) override;
    bool Fail(Item &Itm, int Fd) override;
    // Gives the directories their modes and times once their contents are
    // in place; false with an error queued if one could not be set.
    bool Finish();

  private:
    struct PendingDir {
        std::string name;
        unsigned long mode;
        unsigned long mtime;
    };
    int root;
    std::vector<PendingDir> dirs;
    int current = -1;  // the regular file being written
    // The directory the last entry went into, kept open for the entries
    // after it: a tar stream lists a directory's files one after another.
    std::string parent_path;
    int parent_fd = -1;  // owned, or -1
};

// A str from a C string with the file-system decoding.
PyObject *FsString(const char *text);

#endif

/* _reader: the journal reader type _Reader over libsystemd's sd_journal,
 * the Monotonic result type and the catalog look-up. */
#include "sdhelpers.h"
#include "structmember.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <systemd/sd-journal.h>

/* Lets Python walk, filter and watch the systemd journal through one sd_journal handle per _Reader
   object. __init__ opens the handle from flags, a directory or a list of files; stepping and
   seeking move its position, matches limit what stepping finds, and the getters read the entry it
   stands on. The object owns j, which is NULL before a successful __init__ and after close().
   Opening, stepping, seeking and waiting run without the interpreter lock. Field data belongs to
   the library and is copied into Python objects before the next call on the handle. */
typedef struct {
        PyObject_HEAD
        sd_journal *j;
} Reader;

static PyTypeObject ReaderType;

PyDoc_STRVAR(module__doc__, "Class to reads the systemd journal similar to journalctl.");

/* Left empty here and filled at run time from Monotonic_desc by PyInit__reader, which must happen
   before Reader_get_monotonic creates an instance. */
static PyTypeObject MonotonicType;

/* The order is fixed by Reader_get_monotonic, which stores the time at index 0 and the boot id at
   index 1. */
static PyStructSequence_Field Monotonic_fields[] = {
        {(char *) "timestamp", (char *) "Time"},
        {(char *) "bootid", (char *) "Unique identifier of the boot"},
        {}
};

/* The final 2 is the number of fields visible when the value is used as a tuple, so both can be
   unpacked. */
static PyStructSequence_Desc Monotonic_desc = {
        (char *) "journal.Monotonic",
        (char *) "A tuple of (timestamp, bootid) for holding monotonic timestamps",
        Monotonic_fields,
        2,
};

/* "O&" converter for arguments where None means omitted: the object is kept
 * as a borrowed reference. */
static int null_converter(PyObject *obj, void *result) {
        PyObject **p = result;
        *p = obj == Py_None ? NULL : obj;
        /* 1 reports success to the argument parser. As no reference is taken there is nothing to
           release later; the call's arguments keep the object alive until __init__ returns. */
        return 1;
}

/* Converts a Python int to an int, with the reader's overflow message. */
static int long_as_fd(PyObject *obj, int *fd) {
        /* Raises TypeError by itself for something that is no integer. Negative numbers within
           range pass this function and are left for the system to refuse. */
        long value = PyLong_AsLong(obj);

        /* -1 is a possible value as well as the error mark, hence the second test. */
        if (value == -1 && PyErr_Occurred())
                return -1;
        /* Without this test 4294967296 would be cut to 0 and name standard input. */
        if (value < INT_MIN || value > INT_MAX) {
                PyErr_SetString(PyExc_OverflowError, "Value too large");
                return -1;
        }
        *fd = (int) value;
        return 0;
}

/* Closes the first n entries. The count matters in open_files_fd, where the array can hold our
   copies at the front and the caller's descriptors behind them. */
static void close_fds(const int *fds, Py_ssize_t n) {
        for (Py_ssize_t i = 0; i < n; i++)
                close(fds[i]);
}

/* Works in two passes: first each item is converted to a number, then each number is duplicated. A
   bad item is thus found while there is still nothing to close, and freeing the array is enough. */
static int open_files_fd(sd_journal **j, PyObject *files, int flags) {
        Py_ssize_t n;
        int *fds;
        int r;

        if (!PySequence_Check(files)) {
                PyErr_SetString(PyExc_TypeError, "files must be a sequence");
                return -1;
        }
        n = PySequence_Size(files);
        if (n < 0)
                return -1;
        if (n > (Py_ssize_t) UINT_MAX) {
                PyErr_SetString(PyExc_OverflowError, "Value too large");
                return -1;
        }
        fds = PyMem_New(int, n);
        if (!fds) {
                PyErr_SetString(PyExc_MemoryError, "Not enough memory");
                return -1;
        }
        for (Py_ssize_t i = 0; i < n; i++) {
                PyObject *item = PySequence_GetItem(files, i);
                int bad;

                if (!item) {
                        PyMem_Free(fds);
                        return -1;
                }
                /* Writes straight into the array; item is released before the result is looked at,
                   so both outcomes are covered. */
                bad = long_as_fd(item, &fds[i]);
                Py_DECREF(item);
                if (bad < 0) {
                        PyMem_Free(fds);
                        return -1;
                }
        }

        /* An opened journal closes the descriptors it was given when it is
         * closed itself, so it gets copies: the caller's descriptors stay
         * the caller's, and two readers over the same descriptors do not
         * close them twice (which aborts inside the library). */
        r = 0;
        for (Py_ssize_t i = 0; i < n; i++) {
                /* The copy is numbered 3 or higher, which keeps it off the standard streams if one
                   of those is closed, and it is not inherited across exec. */
                int copy = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
                if (copy < 0) {
                        /* Saved before close_fds, whose close calls may change errno. */
                        r = -errno;
                        /* Entries below i are copies and the rest are still the caller's. If the
                           third of three fails, i is 2 and just fds[0] and fds[1] are closed. */
                        close_fds(fds, i);
                        break;
                }
                /* From here on the slot holds a descriptor that is ours to close or to hand over;
                   the caller's number is no longer kept. */
                fds[i] = copy;
        }
        if (r == 0) {
                Py_BEGIN_ALLOW_THREADS
                r = sd_journal_open_files_fd(j, fds, (unsigned) n, flags);
                Py_END_ALLOW_THREADS
                /* A failed open leaves the descriptors to us. */
                if (r < 0)
                        close_fds(fds, n);
        }
        /* Frees only the array of numbers. After a successful open the journal holds the
           descriptors themselves. */
        PyMem_Free(fds);
        return set_error(r, NULL, "Opening the journal failed");
}

/* The library does not say which of the files it could not find: the
 * first of them that is missing now, or NULL. */
static const char *missing_path(char **paths) {
        /* The result points into paths, so it has to be used before the vector is freed. It is
           NULL when the files exist by now or fail with another error, and the exception then
           carries no file name. */
        struct stat st;

        for (char **p = paths; *p; p++)
                if (stat(*p, &st) < 0 && errno == ENOENT)
                        return *p;
        return NULL;
}

/* Copies the paths into a C string vector that ends in NULL, as the library expects. The copies do
   not depend on the Python objects, so the vector can be used while the interpreter lock is
   released. */
static int open_files(sd_journal **j, PyObject *files, int flags) {
        Py_ssize_t n;
        char **paths;
        int r;

        if (!PySequence_Check(files)) {
                PyErr_SetString(PyExc_TypeError, "files must be a sequence");
                return -1;
        }
        n = PySequence_Size(files);
        if (n < 0)
                return -1;
        /* The extra slot is the terminating NULL. Since calloc zeroes the rest too, the vector is
           properly ended after any number of filled slots, and the fail path can release it
           halfway through. */
        paths = calloc((size_t) n + 1, sizeof(char *));
        if (!paths) {
                PyErr_SetString(PyExc_MemoryError, "Not enough memory");
                return -1;
        }
        for (Py_ssize_t i = 0; i < n; i++) {
                PyObject *item = PySequence_GetItem(files, i);
                PyObject *bytes = NULL;
                int ok;

                if (!item)
                        goto fail;
                /* Accepts str, bytes and path objects and refuses embedded null characters, so
                   strdup below copies the whole path. */
                ok = PyUnicode_FSConverter(item, &bytes);
                Py_DECREF(item);
                if (!ok)
                        goto fail;
                paths[i] = strdup(PyBytes_AS_STRING(bytes));
                Py_DECREF(bytes);
                if (!paths[i]) {
                        PyErr_SetString(PyExc_MemoryError, "Not enough memory");
                        goto fail;
                }
        }

        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_open_files(j, (const char **) paths, flags);
        Py_END_ALLOW_THREADS
        r = set_error(r, r == -ENOENT ? missing_path(paths) : NULL, "Opening the journal failed");
        /* Has to follow set_error, because the file name given to it may point into this vector. */
        strv_free(paths);
        return r;

fail:
        strv_free(paths);
        return -1;
}

/* Opens the journal the arguments of __init__ describe into *j. */
static int open_journal(sd_journal **j, int flags, PyObject *path, PyObject *files) {
        int r;

        /* These tests ask whether an argument was given, not whether it is true: null_converter
           turned None into NULL, so descriptor 0, an empty string and an empty list count as
           given. */
        if (path && files) {
                PyErr_SetString(PyExc_ValueError, "path and files cannot be specified simultaneously");
                return -1;
        }

        if (path) {
                /* An integer is taken as an open directory descriptor, anything else as a path.
                   This branch goes on to the shared set_error at the end, as there is no file name
                   to report. */
                if (PyLong_Check(path)) {
                        int fd;

                        if (long_as_fd(path, &fd) < 0)
                                return -1;
                        Py_BEGIN_ALLOW_THREADS
                        r = sd_journal_open_directory_fd(j, fd, flags);
                        Py_END_ALLOW_THREADS
                } else {
                        /* Owned here for the whole branch: the library reads its text without the
                           interpreter lock, and set_error may use it as the file name. That is why
                           this branch returns by itself and releases bytes last. */
                        PyObject *bytes = NULL;

                        if (!PyUnicode_FSConverter(path, &bytes))
                                return -1;
                        Py_BEGIN_ALLOW_THREADS
                        r = sd_journal_open_directory(j, PyBytes_AS_STRING(bytes), flags);
                        Py_END_ALLOW_THREADS
                        r = set_error(r, PyBytes_AS_STRING(bytes), "Opening the journal failed");
                        Py_DECREF(bytes);
                        return r;
                }
        } else if (files) {
                /* Also sorts out unusable input early: an empty list raises IndexError and an
                   object without indexing raises TypeError. */
                PyObject *first = PySequence_GetItem(files, 0);
                bool by_fd;

                if (!first)
                        return -1;
                /* The first item settles the kind for the whole list. In a mixed list the later
                   item of the other kind fails its conversion with TypeError, in whichever
                   function was chosen. */
                by_fd = PyLong_Check(first);
                Py_DECREF(first);
                return by_fd ? open_files_fd(j, files, flags) : open_files(j, files, flags);
        } else {
                Py_BEGIN_ALLOW_THREADS
                r = sd_journal_open(j, flags);
                Py_END_ALLOW_THREADS
        }

        return set_error(r, NULL, "Opening the journal failed");
}

PyDoc_STRVAR(Reader__doc__,
             "_Reader(flags=..., path=None, files=None)\n--\n\n"
             "_Reader([flags | path | files]) -> ...\n\n"
             "_Reader opens the journal and gives access to its entries: stepping,\n"
             "seeking, filtering by matches, and the fields of the current entry as\n"
             "bytes. It is the low-level half meant for a Python layer on top.\n\n"
             "`flags` is an ORed combination of LOCAL_ONLY (the default: files of the\n"
             "local machine only), RUNTIME_ONLY (volatile files only), SYSTEM (system\n"
             "services and the kernel), CURRENT_USER (the current user's files) and\n"
             "OS_ROOT (`path` is the root of an OS tree).\n\n"
             "`path` opens the journal files in a directory, given as a file-system\n"
             "path (str or bytes) or as an open descriptor (int). `files` opens the\n"
             "listed journal files, given as paths or as open descriptors (the first\n"
             "element decides which). `path` and `files` exclude each other. Without\n"
             "`flags` they open with flags 0: the library refuses LOCAL_ONLY for them.\n\n"
             "_Reader is a context manager: leaving the block closes the journal.");

/* Whether __init__ was called with flags, by position or by keyword. */
static bool flags_given(PyObject *args, PyObject *keywds) {
        /* flags is the first parameter, so any positional argument at all means it was given. What
           counts is its presence: passing LOCAL_ONLY explicitly is kept as the caller's choice,
           even though it equals the default. */
        return PyTuple_GET_SIZE(args) > 0 || (keywds && PyDict_GetItemString(keywds, "flags"));
}

/* Parses, settles the flags, opens into the local j and installs it last, so a failed call leaves
   an already open journal in place. With _Reader(path="/x") the flags become 0, while _Reader(0,
   "/x") keeps the value it was given. */
static int Reader_init(Reader *self, PyObject *args, PyObject *keywds) {
        static const char *const kwlist[] = {"flags", "path", "files", NULL};
        int flags = SD_JOURNAL_LOCAL_ONLY;
        PyObject *path = NULL, *files = NULL;
        sd_journal *j = NULL;

        if (!PyArg_ParseTupleAndKeywords(args, keywds, "|iO&O&:__init__", (char **) kwlist,
                                         &flags, null_converter, &path, null_converter, &files))
                return -1;

        /* LOCAL_ONLY is the default for the system's journal only:
         * libsystemd refuses it (and RUNTIME_ONLY) for a directory and
         * every flag for files, so a caller who names them and no flags
         * gets the journal they named. */
        if ((path || files) && !flags_given(args, keywds))
                flags = 0;

        if (open_journal(&j, flags, path, files) < 0)
                return -1;

        /* A second __init__ replaces the journal: the old handle is closed
         * once, here, and never again. */
        sd_journal_close(self->j);
        self->j = j;
        return 0;
}

/* sd_journal_close ignores NULL, so this also serves objects that were closed before or never
   opened. */
static void Reader_dealloc(Reader *self) {
        sd_journal_close(self->j);
        self->j = NULL;
        Py_TYPE(self)->tp_free((PyObject *) self);
}

PyDoc_STRVAR(Reader_fileno__doc__,
             "fileno($self)\n--\n\n"
             "fileno() -> int\n"
             "\n"
             "The descriptor to poll for changes of the journal (sd_journal_get_fd).\n"
             "After each wake-up call process().");

/* The descriptor stays the property of the journal: poll it, but do not close it. close() makes it
   invalid. */
static PyObject *Reader_fileno(Reader *self, PyObject *args) {
        int fd = sd_journal_get_fd(self->j);
        if (set_error(fd, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(fd);
}

PyDoc_STRVAR(Reader_reliable_fd__doc__,
             "reliable_fd($self)\n--\n\n"
             "reliable_fd() -> bool\n"
             "\n"
             "Whether the descriptor of fileno() reports every change by itself;\n"
             "when not, also poll with the timeout of get_timeout_ms().");

/* Tells a caller how to wait: with False, which happens on some network file systems, polling the
   descriptor alone can miss changes and the timeout is needed too. */
static PyObject *Reader_reliable_fd(Reader *self, PyObject *args) {
        int r = sd_journal_reliable_fd(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(Reader_get_events__doc__,
             "get_events($self)\n--\n\n"
             "get_events() -> int\n"
             "\n"
             "The poll() event mask to wait for on the descriptor of fileno().");

/* Pass this mask to poll() instead of assuming a fixed one, since the library decides what it
   waits for. */
static PyObject *Reader_get_events(Reader *self, PyObject *args) {
        int r = sd_journal_get_events(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(r);
}

PyDoc_STRVAR(Reader_get_timeout__doc__,
             "get_timeout($self)\n--\n\n"
             "get_timeout() -> int or None\n"
             "\n"
             "The deadline for the next wake-up, in microseconds on the monotonic\n"
             "clock, or None when there is none. See get_timeout_ms() for poll().");

static PyObject *Reader_get_timeout(Reader *self, PyObject *args) {
        uint64_t t;
        int r = sd_journal_get_timeout(self->j, &t);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        /* The largest 64-bit value is the library's mark for "no deadline" and would otherwise
           look like a time in the far future. */
        if (t == UINT64_MAX)
                Py_RETURN_NONE;
        return PyLong_FromUnsignedLongLong(t);
}

PyDoc_STRVAR(Reader_get_timeout_ms__doc__,
             "get_timeout_ms($self)\n--\n\n"
             "get_timeout_ms() -> int\n"
             "\n"
             "The time left until get_timeout()'s deadline in milliseconds, rounded\n"
             "up, as poll() takes it: -1 when there is no deadline.");

/* Starts from the same absolute deadline as get_timeout. At clock 1000000 a deadline of 1250000
   microseconds gives 250. Since the result is relative, fetch it right before each poll(). */
static PyObject *Reader_get_timeout_ms(Reader *self, PyObject *args) {
        uint64_t t;
        int r = sd_journal_get_timeout(self->j, &t);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return absolute_timeout(t);
}

PyDoc_STRVAR(Reader_close__doc__,
             "close($self)\n--\n\n"
             "close() -> None\n"
             "\n"
             "Close the journal. Closing again does nothing.");

static PyObject *Reader_close(Reader *self, PyObject *args) {
        sd_journal_close(self->j);
        /* Clearing the field is what makes a repeated close(), __exit__ after close(), and
           deallocation harmless, and it is what the closed attribute reads. */
        self->j = NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_get_usage__doc__,
             "get_usage($self)\n--\n\n"
             "get_usage() -> int\n"
             "\n"
             "The disk space the opened journal files take, in bytes.");

static PyObject *Reader_get_usage(Reader *self, PyObject *args) {
        /* Read only after the check below, as a failed call need not fill it. */
        uint64_t bytes;
        int r = sd_journal_get_usage(self->j, &bytes);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromUnsignedLongLong(bytes);
}

PyDoc_STRVAR(Reader___enter____doc__,
             "__enter__($self)\n--\n\n"
             "__enter__() -> self");

static PyObject *Reader___enter__(PyObject *self, PyObject *args) {
        /* The with statement owns the reference it gets, so one is added for it. */
        Py_INCREF(self);
        return self;
}

PyDoc_STRVAR(Reader___exit____doc__,
             "__exit__($self, type, value, traceback, /)\n--\n\n"
             "__exit__(type, value, traceback) -> None\n"
             "\n"
             "Close the journal.");

static PyObject *Reader___exit__(Reader *self, PyObject *args) {
        /* Passes on the None from Reader_close. As None is false, an exception from the block is
           not swallowed. */
        return Reader_close(self, NULL);
}

PyDoc_STRVAR(Reader_next__doc__,
             "_next($self, skip=1, /)\n--\n\n"
             "_next(skip=1) -> bool\n"
             "\n"
             "Move skip entries forward (backward for a negative skip). False when\n"
             "there is no entry to move to.");

/* Chooses the library call by sign and size of skip: 1 and -1 use the single-step calls, larger
   moves the skipping ones. For -3 it calls sd_journal_previous_skip with 3. After a seek, a step
   like this is needed before the getters have an entry to read. */
static PyObject *Reader_next(Reader *self, PyObject *args) {
        long long skip = 1LL;
        int r;

        if (!PyArg_ParseTuple(args, "|L:next", &skip))
                return NULL;
        /* Zero has no direction, so it is refused instead of being passed to either side. */
        if (skip == 0LL) {
                PyErr_SetString(PyExc_ValueError, "skip must be nonzero");
                return NULL;
        }
        /* The most negative skip has no positive counterpart. */
        if (skip == LLONG_MIN) {
                PyErr_SetString(PyExc_OverflowError, "skip is out of range");
                return NULL;
        }

        Py_BEGIN_ALLOW_THREADS
        if (skip == 1LL)
                r = sd_journal_next(self->j);
        else if (skip == -1LL)
                r = sd_journal_previous(self->j);
        else if (skip > 1LL)
                r = sd_journal_next_skip(self->j, (uint64_t) skip);
        else
                r = sd_journal_previous_skip(self->j, (uint64_t) -skip);
        Py_END_ALLOW_THREADS

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        /* The skipping calls return how many entries they moved, which may be fewer than asked.
           With two entries left, _next(5) moves two and still gives True; False means that no move
           happened. */
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(Reader_previous__doc__,
             "_previous($self, skip=1, /)\n--\n\n"
             "_previous(skip=1) -> bool\n"
             "\n"
             "Move skip entries backward; the same as self._next(-skip).");

/* Negates skip and calls _next, so _previous(2) ends in sd_journal_previous_skip with 2, and
   _previous(0) raises the ValueError of _next. The call goes through method look-up, so a subclass
   that overrides _next is honoured here as well. */
static PyObject *Reader_previous(Reader *self, PyObject *args) {
        long long skip = 1LL;

        if (!PyArg_ParseTuple(args, "|L:previous", &skip))
                return NULL;
        /* Must come before the negation below, which would overflow for this one value. */
        if (skip == LLONG_MIN) {
                PyErr_SetString(PyExc_OverflowError, "skip is out of range");
                return NULL;
        }
        return PyObject_CallMethod((PyObject *) self, "_next", "L", -skip);
}

/* The value of journal data "FIELD=value": the bytes after the first '='. */
static PyObject *data_value(const char *msg, size_t msg_len) {
        /* The data comes with a length and no terminating null, and values may be binary, so the
           search is bounded by msg_len. */
        const char *delim = memchr(msg, '=', msg_len);

        if (!delim) {
                PyErr_SetString(PyExc_OSError, "journal gave us a field without '='");
                return NULL;
        }
        /* Copies what follows the first '='. For "PRIORITY=6" msg_len is 10 and the sign sits at
           index 8, so one byte is left. "FIELD=" gives empty bytes, and further '=' signs belong
           to the value. */
        return PyBytes_FromStringAndSize(delim + 1, msg + msg_len - (delim + 1));
}

PyDoc_STRVAR(Reader_get__doc__,
             "_get($self, field, /)\n--\n\n"
             "_get(field) -> bytes\n"
             "\n"
             "The value of field in the current entry. KeyError if the entry lacks it.");

/* Keeps the interpreter lock from the look-up to the copy in data_value. msg points into memory of
   the library that the next call on the journal may replace, so no other Python thread may get in
   between. */
static PyObject *Reader_get(Reader *self, PyObject *args) {
        const char *field;
        const void *msg;
        size_t msg_len;
        int r;

        if (!PyArg_ParseTuple(args, "s:get", &field))
                return NULL;

        r = sd_journal_get_data(self->j, field, &msg, &msg_len);
        /* Handled before set_error, which would turn a field missing from the entry into an
           OSError. */
        if (r == -ENOENT) {
                PyErr_SetString(PyExc_KeyError, field);
                return NULL;
        }
        if (set_error(r, NULL, "field name is not valid") < 0)
                return NULL;
        return data_value(msg, msg_len);
}

PyDoc_STRVAR(Reader_get_all__doc__,
             "_get_all($self)\n--\n\n"
             "_get_all() -> dict\n"
             "\n"
             "All fields of the current entry: field name (str) to value (bytes), or\n"
             "to a list of values for a field the entry holds more than once.");

/* Builds the dictionary in one pass. A field's first value is stored as bytes, the second replaces
   it by a list of two, and later ones are appended: A=1, A=2, A=3 go from b"1" to [b"1", b"2"] to
   [b"1", b"2", b"3"]. Callers must therefore be ready for both kinds of value. */
static PyObject *Reader_get_all(Reader *self, PyObject *args) {
        PyObject *dict;
        const void *msg;
        size_t msg_len;
        int r;

        dict = PyDict_New();
        if (!dict)
                return NULL;

        /* The enumeration position is kept in the handle, so without this a second call on the
           same entry would go on where the first one stopped. */
        sd_journal_restart_data(self->j);
        while ((r = sd_journal_enumerate_data(self->j, &msg, &msg_len)) > 0) {
                const char *delim = memchr(msg, '=', msg_len);
                PyObject *key, *value, *cur;

                if (!delim) {
                        PyErr_SetString(PyExc_OSError, "journal gave us a field without '='");
                        goto fail;
                }
                /* Strict decoding makes a name that is not valid UTF-8 fail the whole call instead
                   of ending up under an altered key. */
                key = PyUnicode_DecodeUTF8(msg, delim - (const char *) msg, "strict");
                if (!key)
                        goto fail;
                value = PyBytes_FromStringAndSize(delim + 1, (const char *) msg + msg_len - (delim + 1));
                if (!value) {
                        Py_DECREF(key);
                        goto fail;
                }

                /* A borrowed reference. NULL means either that the key is new or that the look-up
                   failed, which is why the error indicator is checked next. */
                cur = PyDict_GetItemWithError(dict, key);
                if (!cur) {
                        if (PyErr_Occurred() || PyDict_SetItem(dict, key, value) < 0)
                                goto fail_item;
                } else if (PyList_CheckExact(cur)) {
                        /* Stored values are bytes, so a list found here can only be one that this
                           loop made. */
                        if (PyList_Append(cur, value) < 0)
                                goto fail_item;
                } else {
                        PyObject *list = PyList_New(2);
                        if (!list)
                                goto fail_item;
                        /* The new list takes over a reference to each item. cur is merely borrowed
                           from the dictionary, which drops it when the list takes its place, so
                           without this the first value could be freed while still in use. */
                        Py_INCREF(cur);
                        PyList_SET_ITEM(list, 0, cur);
                        /* One reference goes to the list and the other is released at the end of
                           the loop body, in the same way as for values stored directly. */
                        Py_INCREF(value);
                        PyList_SET_ITEM(list, 1, value);
                        r = PyDict_SetItem(dict, key, list);
                        /* The dictionary holds its own reference by now, or the insertion failed;
                           either way ours has to go. */
                        Py_DECREF(list);
                        if (r < 0)
                                goto fail_item;
                }
                /* Neither the dictionary nor a list took over these two references, so they are
                   dropped after each field. */
                Py_DECREF(key);
                Py_DECREF(value);
                continue;

        /* For failures after key and value exist; earlier ones jump to fail directly, having
           released what they held. */
        fail_item:
                Py_DECREF(key);
                Py_DECREF(value);
                goto fail;
        }
        /* A failed enumeration (no current entry, closed journal) is an
         * error, not an empty entry. */
        if (set_error(r, NULL, NULL) < 0)
                goto fail;
        return dict;

fail:
        Py_DECREF(dict);
        return NULL;
}

PyDoc_STRVAR(Reader_get_realtime__doc__,
             "_get_realtime($self)\n--\n\n"
             "_get_realtime() -> int\n"
             "\n"
             "The wall-clock time of the current entry, in microseconds since the\n"
             "epoch.");

/* This is the time at which the journal received the entry, read from the entry itself and not
   from its fields. */
static PyObject *Reader_get_realtime(Reader *self, PyObject *args) {
        uint64_t timestamp;
        int r = sd_journal_get_realtime_usec(self->j, &timestamp);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromUnsignedLongLong(timestamp);
}

PyDoc_STRVAR(Reader_get_monotonic__doc__,
             "_get_monotonic($self)\n--\n\n"
             "_get_monotonic() -> Monotonic\n"
             "\n"
             "The monotonic time of the current entry in microseconds, with the\n"
             "id of the boot it counts from.");

static PyObject *Reader_get_monotonic(Reader *self, PyObject *args) {
        uint64_t timestamp;
        sd_id128_t id;
        PyObject *monotonic, *bootid, *tuple;
        int r;

        r = sd_journal_get_monotonic_usec(self->j, &timestamp, &id);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;

        /* The three objects are created first and checked together, so one release path covers any
           mix of failures. */
        monotonic = PyLong_FromUnsignedLongLong(timestamp);
        /* The boot id comes out as 16 raw bytes. seek_monotonic expects hexadecimal text, so
           convert it with bytes.hex() before passing it back. */
        bootid = PyBytes_FromStringAndSize((const char *) &id.bytes, sizeof(id.bytes));
        tuple = PyStructSequence_New(&MonotonicType);
        if (!monotonic || !bootid || !tuple) {
                Py_XDECREF(monotonic);
                Py_XDECREF(bootid);
                Py_XDECREF(tuple);
                return NULL;
        }
        /* The tuple takes over both references, so nothing is released on success. */
        PyStructSequence_SET_ITEM(tuple, 0, monotonic);
        PyStructSequence_SET_ITEM(tuple, 1, bootid);
        return tuple;
}

PyDoc_STRVAR(Reader_add_match__doc__,
             "add_match($self, match, /)\n--\n\n"
             "add_match(match) -> None\n"
             "\n"
             "Keep only entries with \"FIELD=value\" (str or bytes). Matches of one\n"
             "field are ORed, of different fields ANDed.");

/* The "s#" format passes the length along, so a match on a binary value may contain null bytes.
   The length must be a Py_ssize_t, which relies on PY_SSIZE_T_CLEAN being defined before Python.h,
   as sdhelpers.h does. */
static PyObject *Reader_add_match(Reader *self, PyObject *args) {
        const char *match;
        Py_ssize_t match_len;
        int r;

        if (!PyArg_ParseTuple(args, "s#:add_match", &match, &match_len))
                return NULL;
        r = sd_journal_add_match(self->j, match, (size_t) match_len);
        if (set_error(r, NULL, "Invalid match") < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_add_disjunction__doc__,
             "add_disjunction($self)\n--\n\n"
             "add_disjunction() -> None\n"
             "\n"
             "OR the matches added so far with those that follow.");

/* Matches build up in the handle, so the order of calls carries the meaning: add_match A,
   add_disjunction, add_match B finds entries with A or B. */
static PyObject *Reader_add_disjunction(Reader *self, PyObject *args) {
        int r = sd_journal_add_disjunction(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_add_conjunction__doc__,
             "add_conjunction($self)\n--\n\n"
             "add_conjunction() -> None\n"
             "\n"
             "AND the matches added so far with those that follow.");

/* Joins at a higher level than add_disjunction: terms before and after this call must both hold,
   and each side may be a disjunction of its own. */
static PyObject *Reader_add_conjunction(Reader *self, PyObject *args) {
        int r = sd_journal_add_conjunction(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_flush_matches__doc__,
             "flush_matches($self)\n--\n\n"
             "flush_matches() -> None\n"
             "\n"
             "Drop all matches.");

/* The library call returns nothing, so there is no result to check. */
static PyObject *Reader_flush_matches(Reader *self, PyObject *args) {
        sd_journal_flush_matches(self->j);
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_seek_head__doc__,
             "seek_head($self)\n--\n\n"
             "seek_head() -> None\n"
             "\n"
             "Move before the first entry.");

/* This sets a position without loading an entry. Call _next() afterwards to reach the first one. */
static PyObject *Reader_seek_head(Reader *self, PyObject *args) {
        int r;
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_seek_head(self->j);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_seek_tail__doc__,
             "seek_tail($self)\n--\n\n"
             "seek_tail() -> None\n"
             "\n"
             "Move after the last entry.");

/* The counterpart of seek_head: _previous() afterwards reaches the last entry. For following new
   entries, stepping back once first gives a definite entry to go on from. */
static PyObject *Reader_seek_tail(Reader *self, PyObject *args) {
        int r;
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_seek_tail(self->j);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_seek_realtime__doc__,
             "seek_realtime($self, realtime, /)\n--\n\n"
             "seek_realtime(realtime) -> None\n"
             "\n"
             "Move to the entry nearest the wall-clock time realtime, in\n"
             "microseconds since the epoch.");

/* Only records the target time; the following _next() or _previous() finds the entry on that side
   of it. */
static PyObject *Reader_seek_realtime(Reader *self, PyObject *args) {
        unsigned long long timestamp;
        int r;

        if (!PyArg_ParseTuple(args, "K:seek_realtime", &timestamp))
                return NULL;
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_seek_realtime_usec(self->j, timestamp);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_seek_monotonic__doc__,
             "seek_monotonic($self, monotonic, bootid=None, /)\n--\n\n"
             "seek_monotonic(monotonic, bootid=None) -> None\n"
             "\n"
             "Move to the entry nearest the monotonic time monotonic (microseconds)\n"
             "of the boot bootid (hexadecimal text; None: the current boot).");

/* Monotonic time restarts with each boot, so a number alone is ambiguous and has to be paired with
   a boot id. This settles the id first, from the text or from the running system, and then seeks
   with both. */
static PyObject *Reader_seek_monotonic(Reader *self, PyObject *args) {
        char *bootid = NULL;
        unsigned long long timestamp;
        sd_id128_t id;
        int r;

        if (!PyArg_ParseTuple(args, "K|z:seek_monotonic", &timestamp, &bootid))
                return NULL;

        if (bootid) {
                r = sd_id128_from_string(bootid, &id);
                /* Text that is no valid id comes back as -EINVAL and raises ValueError before the
                   position has been touched. */
                if (set_error(r, NULL, "Invalid bootid") < 0)
                        return NULL;
        } else {
                Py_BEGIN_ALLOW_THREADS
                r = sd_id128_get_boot(&id);
                Py_END_ALLOW_THREADS
                if (set_error(r, NULL, NULL) < 0)
                        return NULL;
        }

        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_seek_monotonic_usec(self->j, id, timestamp);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_process__doc__,
             "process($self)\n--\n\n"
             "process() -> int\n"
             "\n"
             "Handle the changes the descriptor of fileno() woke up for: NOP,\n"
             "APPEND (new entries) or INVALIDATE (files added or removed).");

/* Call it after each wake-up of the descriptor, as it takes in the pending changes; otherwise
   poll() keeps reporting them. The result tells whether new entries can be read on or the set of
   files has changed. */
static PyObject *Reader_process(Reader *self, PyObject *args) {
        int r;
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_process(self->j);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(r);
}

PyDoc_STRVAR(Reader_wait__doc__,
             "wait($self, timeout=-1, /)\n--\n\n"
             "wait(timeout=-1) -> int\n"
             "\n"
             "Wait up to timeout microseconds (-1: without limit) for the journal\n"
             "to change: NOP, APPEND or INVALIDATE, as process() returns.");

/* Does polling and processing in one call, so a caller of wait() needs neither fileno() nor
   process(). Other Python threads go on running meanwhile. */
static PyObject *Reader_wait(Reader *self, PyObject *args) {
        long long timeout = -1LL;
        int r;

        if (!PyArg_ParseTuple(args, "|L:wait", &timeout))
                return NULL;
        /* In the call below -1 converts to the largest 64-bit value, which the library takes as
           "wait without limit". */
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_wait(self->j, (uint64_t) timeout);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromLong(r);
}

PyDoc_STRVAR(Reader_seek_cursor__doc__,
             "seek_cursor($self, cursor, /)\n--\n\n"
             "seek_cursor(cursor) -> None\n"
             "\n"
             "Move to the entry that cursor names.");

/* As with the other seeks, a step has to follow before the entry can be read. If the named entry
   is gone, the step lands on a neighbouring one, which test_cursor can detect. */
static PyObject *Reader_seek_cursor(Reader *self, PyObject *args) {
        const char *cursor;
        int r;

        if (!PyArg_ParseTuple(args, "s:seek_cursor", &cursor))
                return NULL;
        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_seek_cursor(self->j, cursor);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, "Invalid cursor") < 0)
                return NULL;
        Py_RETURN_NONE;
}

PyDoc_STRVAR(Reader_get_cursor__doc__,
             "_get_cursor($self)\n--\n\n"
             "_get_cursor() -> str\n"
             "\n"
             "The cursor naming the current entry.");

static PyObject *Reader_get_cursor(Reader *self, PyObject *args) {
        /* The library allocates this string and leaves freeing it to the caller. Python makes its
           own copy, so it is freed whether or not the conversion worked. */
        char *cursor = NULL;
        PyObject *result;
        int r;

        r = sd_journal_get_cursor(self->j, &cursor);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        result = PyUnicode_FromString(cursor);
        free(cursor);
        return result;
}

PyDoc_STRVAR(Reader_test_cursor__doc__,
             "test_cursor($self, cursor, /)\n--\n\n"
             "test_cursor(cursor) -> bool\n"
             "\n"
             "Whether cursor names the current entry.");

/* Compares with the current position and moves nothing. Useful after seek_cursor and a step, to
   see whether exactly the wanted entry was reached. */
static PyObject *Reader_test_cursor(Reader *self, PyObject *args) {
        const char *cursor;
        int r;

        if (!PyArg_ParseTuple(args, "s:test_cursor", &cursor))
                return NULL;
        r = sd_journal_test_cursor(self->j, cursor);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(Reader_query_unique__doc__,
             "query_unique($self, field, /)\n--\n\n"
             "query_unique(field) -> set of bytes\n"
             "\n"
             "Every value field takes in the opened files, matches or not.");

/* Has two stages: the query tells the handle which field to look at, then the loop fetches one
   value at a time. Both the query and the loop position live in the handle, so a second query
   replaces the first. */
static PyObject *Reader_query_unique(Reader *self, PyObject *args) {
        const char *query;
        const void *uniq;
        size_t uniq_len;
        PyObject *value_set;
        int r;

        if (!PyArg_ParseTuple(args, "s:query_unique", &query))
                return NULL;

        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_query_unique(self->j, query);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, "Invalid field name") < 0)
                return NULL;

        value_set = PySet_New(0);
        if (!value_set)
                return NULL;

        /* Starts from the first value, after the query has succeeded. */
        sd_journal_restart_unique(self->j);
        while ((r = sd_journal_enumerate_unique(self->j, &uniq, &uniq_len)) > 0) {
                /* The data has the form "FIELD=value" here too, so the name is cut off and the
                   rest is kept as bytes. */
                const char *delim = memchr(uniq, '=', uniq_len);
                PyObject *value;
                int bad;

                if (!delim) {
                        set_error(-EINVAL, NULL, "Invalid field in the journal");
                        goto fail;
                }
                value = PyBytes_FromStringAndSize(delim + 1, (const char *) uniq + uniq_len - (delim + 1));
                if (!value)
                        goto fail;
                /* The set takes its own reference, so ours is released before the result is
                   checked. A value that turns up again leaves the set unchanged. */
                bad = PySet_Add(value_set, value);
                Py_DECREF(value);
                if (bad < 0)
                        goto fail;
        }
        /* The loop ends on 0 as well as on an error. Without this check a failed enumeration would
           pass for a complete set. */
        if (set_error(r, NULL, NULL) < 0)
                goto fail;
        return value_set;

fail:
        Py_DECREF(value_set);
        return NULL;
}

PyDoc_STRVAR(Reader_enumerate_fields__doc__,
             "enumerate_fields($self)\n--\n\n"
             "enumerate_fields() -> set of str\n"
             "\n"
             "The names of all fields in the opened files.");

/* Needs no query first, unlike query_unique, and yields bare names without '=' that end in a null,
   so they convert directly to str. */
static PyObject *Reader_enumerate_fields(Reader *self, PyObject *args) {
        PyObject *value_set;
        int r;

        value_set = PySet_New(0);
        if (!value_set)
                return NULL;

        /* Rewinds the handle's own position, so repeated calls each give the full set. */
        sd_journal_restart_fields(self->j);
        for (;;) {
                const char *field;
                PyObject *value;
                int bad;

                r = sd_journal_enumerate_fields(self->j, &field);
                /* 0 marks the end of the list; a negative result goes on to set_error below and a
                   positive one means field has been set. */
                if (r == 0)
                        break;
                if (set_error(r, NULL, "Field enumeration failed") < 0)
                        goto fail;
                value = PyUnicode_FromString(field);
                if (!value)
                        goto fail;
                bad = PySet_Add(value_set, value);
                Py_DECREF(value);
                if (bad < 0)
                        goto fail;
        }
        return value_set;

fail:
        Py_DECREF(value_set);
        return NULL;
}

PyDoc_STRVAR(Reader_has_runtime_files__doc__,
             "has_runtime_files($self)\n--\n\n"
             "has_runtime_files() -> bool\n"
             "\n"
             "Whether a volatile journal file (under /run) is open.");

/* Looks at the files the handle has open, so the answer depends on how the reader was opened and
   not just on what exists on disk. */
static PyObject *Reader_has_runtime_files(Reader *self, PyObject *args) {
        int r = sd_journal_has_runtime_files(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(Reader_has_persistent_files__doc__,
             "has_persistent_files($self)\n--\n\n"
             "has_persistent_files() -> bool\n"
             "\n"
             "Whether a persistent journal file (under /var) is open.");

/* Independent of has_runtime_files: a reader can have both kinds open, or neither. */
static PyObject *Reader_has_persistent_files(Reader *self, PyObject *args) {
        int r = sd_journal_has_persistent_files(self->j);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyBool_FromLong(r);
}

PyDoc_STRVAR(Reader_get_catalog__doc__,
             "get_catalog($self)\n--\n\n"
             "get_catalog() -> str\n"
             "\n"
             "The catalog text for the current entry's MESSAGE_ID. IndexError if the\n"
             "entry has none, KeyError if the catalog lacks that id.");

/* The library answers -ENOENT both when the entry has no MESSAGE_ID and when the catalog has no
   text for it. To tell them apart, the field is looked up again: missing gives IndexError, present
   gives KeyError with the id. */
static PyObject *Reader_get_catalog(Reader *self, PyObject *args) {
        static const char mid[] = "MESSAGE_ID=";
        char *msg = NULL;
        PyObject *result;
        int r;

        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_get_catalog(self->j, &msg);
        Py_END_ALLOW_THREADS

        if (r == -ENOENT) {
                const void *data;
                size_t len;

                /* The result points into library memory, so the key below is built before any
                   further call on the handle. */
                r = sd_journal_get_data(self->j, "MESSAGE_ID", &data, &len);
                if (r == -ENOENT) {
                        PyErr_SetString(PyExc_IndexError, "no MESSAGE_ID field");
                        return NULL;
                }
                if (set_error(r, NULL, NULL) < 0)
                        return NULL;
                /* The key is the id: the value after "MESSAGE_ID=". */
                if (len >= sizeof mid - 1) {
                        /* sizeof mid counts the terminating null, so sizeof mid - 1 is 11, the
                           length of the prefix. For data of 14 bytes, "MESSAGE_ID=abc", the key is
                           the last 3. Invalid UTF-8 is replaced, so that odd bytes still end in a
                           KeyError. */
                        PyObject *key = PyUnicode_DecodeUTF8((const char *) data + sizeof mid - 1,
                                                             (Py_ssize_t) (len - (sizeof mid - 1)),
                                                             "replace");
                        /* If the key could not be created, its own exception is already set and is
                           the one to be raised. */
                        if (key) {
                                PyErr_SetObject(PyExc_KeyError, key);
                                Py_DECREF(key);
                        }
                } else
                        PyErr_SetString(PyExc_KeyError, "");
                return NULL;
        }

        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        result = PyUnicode_FromString(msg);
        /* The text was allocated for the caller; result is a copy, or NULL with an exception, and
           the memory is released in both cases. */
        free(msg);
        return result;
}

PyDoc_STRVAR(data_threshold__doc__,
             "Threshold for field size truncation in bytes.\n"
             "\n"
             "Longer values come back cut to this size; 0 means no limit.");

/* The limit lives in the handle, so each reader has its own, and it is read from the library every
   time and not cached here. */
static PyObject *Reader_get_data_threshold(Reader *self, void *closure) {
        size_t cvalue;
        int r = sd_journal_get_data_threshold(self->j, &cvalue);
        if (set_error(r, NULL, NULL) < 0)
                return NULL;
        return PyLong_FromSize_t(cvalue);
}

static int Reader_set_data_threshold(Reader *self, PyObject *value, void *closure) {
        long v;
        int r;

        /* Python calls the setter with NULL for "del reader.data_threshold". */
        if (!value) {
                PyErr_SetString(PyExc_AttributeError, "Cannot delete data threshold");
                return -1;
        }
        /* Checked by hand because PyLong_AsLong would also accept other objects that offer
           __index__. */
        if (!PyLong_Check(value)) {
                PyErr_SetString(PyExc_TypeError, "Data threshold must be an int");
                return -1;
        }
        v = PyLong_AsLong(value);
        if (v == -1 && PyErr_Occurred())
                return -1;
        r = sd_journal_set_data_threshold(self->j, (size_t) v);
        /* A setter must return exactly 0 or -1, while set_error passes through any result that is
           not negative. */
        return set_error(r, NULL, NULL) < 0 ? -1 : 0;
}

PyDoc_STRVAR(closed__doc__, "True iff journal is closed");

/* Answers from the field alone, without the library, so it can be read at any time. It is also
   True for an object whose __init__ has not succeeded. */
static PyObject *Reader_get_closed(Reader *self, void *closure) {
        return PyBool_FromLong(self->j == NULL);
}

/* closed has no setter, so assigning to it raises AttributeError. */
static PyGetSetDef Reader_getsetters[] = {
        {"data_threshold", (getter) Reader_get_data_threshold, (setter) Reader_set_data_threshold,
         data_threshold__doc__, NULL},
        {"closed", (getter) Reader_get_closed, NULL, closed__doc__, NULL},
        {}
};

/* Names with a leading underscore return raw values or take bare steps and are meant to be wrapped
   by the Python layer; the others can be used as they are. An entry's flag must match its
   function: METH_NOARGS functions receive NULL for args. */
static PyMethodDef Reader_methods[] = {
        {"fileno", (PyCFunction) Reader_fileno, METH_NOARGS, Reader_fileno__doc__},
        {"reliable_fd", (PyCFunction) Reader_reliable_fd, METH_NOARGS, Reader_reliable_fd__doc__},
        {"get_events", (PyCFunction) Reader_get_events, METH_NOARGS, Reader_get_events__doc__},
        {"get_timeout", (PyCFunction) Reader_get_timeout, METH_NOARGS, Reader_get_timeout__doc__},
        {"get_timeout_ms", (PyCFunction) Reader_get_timeout_ms, METH_NOARGS, Reader_get_timeout_ms__doc__},
        {"close", (PyCFunction) Reader_close, METH_NOARGS, Reader_close__doc__},
        {"get_usage", (PyCFunction) Reader_get_usage, METH_NOARGS, Reader_get_usage__doc__},
        {"__enter__", (PyCFunction) Reader___enter__, METH_NOARGS, Reader___enter____doc__},
        {"__exit__", (PyCFunction) Reader___exit__, METH_VARARGS, Reader___exit____doc__},
        {"_next", (PyCFunction) Reader_next, METH_VARARGS, Reader_next__doc__},
        {"_previous", (PyCFunction) Reader_previous, METH_VARARGS, Reader_previous__doc__},
        {"_get", (PyCFunction) Reader_get, METH_VARARGS, Reader_get__doc__},
        {"_get_all", (PyCFunction) Reader_get_all, METH_NOARGS, Reader_get_all__doc__},
        {"_get_realtime", (PyCFunction) Reader_get_realtime, METH_NOARGS, Reader_get_realtime__doc__},
        {"_get_monotonic", (PyCFunction) Reader_get_monotonic, METH_NOARGS, Reader_get_monotonic__doc__},
        {"add_match", (PyCFunction) Reader_add_match, METH_VARARGS, Reader_add_match__doc__},
        {"add_disjunction", (PyCFunction) Reader_add_disjunction, METH_NOARGS, Reader_add_disjunction__doc__},
        {"add_conjunction", (PyCFunction) Reader_add_conjunction, METH_NOARGS, Reader_add_conjunction__doc__},
        {"flush_matches", (PyCFunction) Reader_flush_matches, METH_NOARGS, Reader_flush_matches__doc__},
        {"seek_head", (PyCFunction) Reader_seek_head, METH_NOARGS, Reader_seek_head__doc__},
        {"seek_tail", (PyCFunction) Reader_seek_tail, METH_NOARGS, Reader_seek_tail__doc__},
        {"seek_realtime", (PyCFunction) Reader_seek_realtime, METH_VARARGS, Reader_seek_realtime__doc__},
        {"seek_monotonic", (PyCFunction) Reader_seek_monotonic, METH_VARARGS, Reader_seek_monotonic__doc__},
        {"process", (PyCFunction) Reader_process, METH_NOARGS, Reader_process__doc__},
        {"wait", (PyCFunction) Reader_wait, METH_VARARGS, Reader_wait__doc__},
        {"seek_cursor", (PyCFunction) Reader_seek_cursor, METH_VARARGS, Reader_seek_cursor__doc__},
        {"_get_cursor", (PyCFunction) Reader_get_cursor, METH_NOARGS, Reader_get_cursor__doc__},
        {"test_cursor", (PyCFunction) Reader_test_cursor, METH_VARARGS, Reader_test_cursor__doc__},
        {"query_unique", (PyCFunction) Reader_query_unique, METH_VARARGS, Reader_query_unique__doc__},
        {"enumerate_fields", (PyCFunction) Reader_enumerate_fields, METH_NOARGS, Reader_enumerate_fields__doc__},
        {"has_runtime_files", (PyCFunction) Reader_has_runtime_files, METH_NOARGS, Reader_has_runtime_files__doc__},
        {"has_persistent_files", (PyCFunction) Reader_has_persistent_files, METH_NOARGS, Reader_has_persistent_files__doc__},
        {"get_catalog", (PyCFunction) Reader_get_catalog, METH_NOARGS, Reader_get_catalog__doc__},
        {}
};

/* PyType_GenericNew zero-fills the object, so j is NULL until __init__ succeeds. Subclassing is
   enabled because the Python layer builds on this type. */
static PyTypeObject ReaderType = {
        PyVarObject_HEAD_INIT(NULL, 0)
        .tp_name = "_reader._Reader",
        .tp_basicsize = sizeof(Reader),
        .tp_dealloc = (destructor) Reader_dealloc,
        .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
        .tp_doc = Reader__doc__,
        .tp_methods = Reader_methods,
        .tp_getset = Reader_getsetters,
        .tp_init = (initproc) Reader_init,
        .tp_new = PyType_GenericNew,
};

PyDoc_STRVAR(get_catalog__doc__,
             "_get_catalog(id128, /)\n--\n\n"
             "_get_catalog(id128) -> str\n"
             "\n"
             "The catalog text for the message id given as hexadecimal text.");

/* Needs no open journal, as the id comes from the caller. Unlike the method of the same purpose,
   it reports an id without catalog text as an OSError from set_error, not as KeyError. */
static PyObject *get_catalog(PyObject *self, PyObject *args) {
        char *id_ = NULL;
        sd_id128_t id;
        char *msg = NULL;
        PyObject *result;
        int r;

        if (!PyArg_ParseTuple(args, "z:get_catalog", &id_))
                return NULL;

        r = sd_id128_from_string(id_, &id);
        /* Must come before the look-up, since id is not filled in when the text is malformed. */
        if (set_error(r, NULL, "Invalid id128") < 0)
                return NULL;

        Py_BEGIN_ALLOW_THREADS
        r = sd_journal_get_catalog_for_message_id(id, &msg);
        Py_END_ALLOW_THREADS
        if (set_error(r, NULL, NULL) < 0)
                return NULL;

        result = PyUnicode_FromString(msg);
        /* msg belongs to the caller here too and is freed after the copy, whether or not that
           worked. */
        free(msg);
        return result;
}

static PyMethodDef methods[] = {
        {"_get_catalog", get_catalog, METH_VARARGS, get_catalog__doc__},
        {}
};

/* A size of -1 says that the module keeps its state in globals, here the static types and the
   initialized flag. */
static struct PyModuleDef module = {
        PyModuleDef_HEAD_INIT,
        .m_name = "_reader",
        .m_doc = module__doc__,
        .m_size = -1,
        .m_methods = methods,
};

/* Lasts as long as the process, so a second run of PyInit__reader does not fill MonotonicType
   again while instances of it may exist. */
static bool initialized = false;

PyMODINIT_FUNC PyInit__reader(void) {
        PyObject *m;

        /* Completes the type before it is published. Unlike the struct sequence below it needs no
           flag, because PyType_Ready returns at once for a type that is ready. */
        if (PyType_Ready(&ReaderType) < 0)
                return NULL;

        m = PyModule_Create(&module);
        if (!m)
                return NULL;

        if (!initialized) {
                if (PyStructSequence_InitType2(&MonotonicType, &Monotonic_desc) < 0)
                        goto fail;
                /* Set after success only, so a failed attempt is made again on the next import. */
                initialized = true;
        }

        /* PyModule_AddObject takes over a reference on success only. The static type gets an extra
           one for the module, which is given back by hand if adding fails. */
        Py_INCREF(&ReaderType);
        if (PyModule_AddObject(m, "_Reader", (PyObject *) &ReaderType) < 0) {
                Py_DECREF(&ReaderType);
                goto fail;
        }
        Py_INCREF(&MonotonicType);
        if (PyModule_AddObject(m, "Monotonic", (PyObject *) &MonotonicType) < 0) {
                Py_DECREF(&MonotonicType);
                goto fail;
        }
        /* The first three are results of process() and wait(), the rest flags for __init__. Taking
           the values from the header keeps them in step with the library this is built against. */
        if (PyModule_AddIntConstant(m, "NOP", SD_JOURNAL_NOP) < 0 ||
            PyModule_AddIntConstant(m, "APPEND", SD_JOURNAL_APPEND) < 0 ||
            PyModule_AddIntConstant(m, "INVALIDATE", SD_JOURNAL_INVALIDATE) < 0 ||
            PyModule_AddIntConstant(m, "LOCAL_ONLY", SD_JOURNAL_LOCAL_ONLY) < 0 ||
            PyModule_AddIntConstant(m, "RUNTIME_ONLY", SD_JOURNAL_RUNTIME_ONLY) < 0 ||
            PyModule_AddIntConstant(m, "SYSTEM", SD_JOURNAL_SYSTEM) < 0 ||
            /* The deprecated name of SYSTEM, with its value. */
            PyModule_AddIntConstant(m, "SYSTEM_ONLY", SD_JOURNAL_SYSTEM) < 0 ||
            PyModule_AddIntConstant(m, "CURRENT_USER", SD_JOURNAL_CURRENT_USER) < 0 ||
            PyModule_AddIntConstant(m, "OS_ROOT", SD_JOURNAL_OS_ROOT) < 0 ||
            PyModule_AddStringConstant(m, "__version__", SD_PY_VERSION) < 0)
                goto fail;

        return m;

fail:
        /* The exception is already set; releasing the module also drops the types and constants
           added so far. */
        Py_DECREF(m);
        return NULL;
}

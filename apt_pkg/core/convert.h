// Conversions between Python objects and the C strings libapt-pkg takes.
#ifndef APT_PY_CONVERT_H
#define APT_PY_CONVERT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "export.h"

// A file-name argument given as str (encoded with the file-system
// encoding) or bytes.  Use with the O& format and PyApt_Filename::Converter;
// path stays valid while the record lives.
class APT_PY_API PyApt_Filename {
  public:
    PyObject *object = nullptr;
    const char *path = nullptr;

    PyApt_Filename() = default;
    PyApt_Filename(const PyApt_Filename &) = delete;
    PyApt_Filename &operator=(const PyApt_Filename &) = delete;
    ~PyApt_Filename() { Py_XDECREF(object); }

    // 1 on success; 0 with no exception set for an object that is neither
    // str nor bytes; 0 with an exception set when encoding fails or the
    // name holds a NUL byte.
    int init(PyObject *file);
    // init for the O& format; raises TypeError for other types.
    static int Converter(PyObject *file, void *out);

    operator const char *() const { return path; }
};

// An array of the UTF-8 texts of a sequence of str, null-terminated when
// NullTerm is set; free it with delete[].  Null with an exception set when
// the sequence has no size, an item cannot be fetched, is not a str or
// cannot be encoded.  The items' references are kept, so the texts stay
// valid however the sequence produced them.
APT_PY_API const char **ListToCharChar(PyObject *List, bool NullTerm = false);

// A new list of str from an array of C strings: Size entries, or up to the
// first null entry when Size is 0.  A null entry inside a counted array
// becomes "".
APT_PY_API PyObject *CharCharToList(const char **List, unsigned long Size = 0);

#endif

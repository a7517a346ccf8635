// File-name and string-list conversions shared by apt_pkg and apt_inst.
#include "convert.h"

#include <cstring>

int PyApt_Filename::init(PyObject *file)
{
    Py_CLEAR(object);
    path = nullptr;

    if (PyUnicode_Check(file)) {
        object = PyUnicode_EncodeFSDefault(file);
        if (object == nullptr)
            return 0;
    } else if (PyBytes_Check(file)) {
        Py_INCREF(file);
        object = file;
    } else {
        return 0;
    }

    // libapt-pkg takes C strings: a NUL would silently cut the name and
    // make the call work on another file.
    const char *data = PyBytes_AS_STRING(object);
    if (strlen(data) != static_cast<size_t>(PyBytes_GET_SIZE(object))) {
        Py_CLEAR(object);
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return 0;
    }
    path = data;
    return 1;
}

int PyApt_Filename::Converter(PyObject *file, void *out)
{
    if (static_cast<PyApt_Filename *>(out)->init(file))
        return 1;
    // Argument parsing turns a bare 0 into a SystemError naming nothing.
    if (!PyErr_Occurred())
        PyErr_Format(PyExc_TypeError, "expected str or bytes for a file name, not %.200s",
                     Py_TYPE(file)->tp_name);
    return 0;
}

const char **ListToCharChar(PyObject *List, bool NullTerm)
{
    Py_ssize_t n = PySequence_Size(List);
    if (n < 0)
        return nullptr;

    const char **res = new const char *[n + (NullTerm ? 1 : 0)];
    for (Py_ssize_t i = 0; i < n; i++) {
        // The reference is kept on purpose: it keeps the UTF-8 text alive
        // for the caller, whatever object the sequence hands out.
        PyObject *item = PySequence_GetItem(List, i);
        if (item == nullptr) {
            delete[] res;
            return nullptr;
        }
        if (!PyUnicode_Check(item)) {
            PyErr_SetNone(PyExc_TypeError);
            Py_DECREF(item);
            delete[] res;
            return nullptr;
        }
        // A lone surrogate has no UTF-8 form: fail rather than store null,
        // which libapt-pkg would dereference.
        res[i] = PyUnicode_AsUTF8(item);
        if (res[i] == nullptr) {
            Py_DECREF(item);
            delete[] res;
            return nullptr;
        }
    }
    if (NullTerm)
        res[n] = nullptr;
    return res;
}

PyObject *CharCharToList(const char **List, unsigned long Size)
{
    if (Size == 0 && List != nullptr)
        while (List[Size] != nullptr)
            Size++;

    PyObject *list = PyList_New(Size);
    if (list == nullptr)
        return nullptr;
    for (unsigned long i = 0; i < Size; i++) {
        PyObject *item = PyUnicode_FromString(List[i] != nullptr ? List[i] : "");
        if (item == nullptr) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, i, item);
    }
    return list;
}

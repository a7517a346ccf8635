// HandleErrors: libapt-pkg's queued messages become apt_pkg.Error.
#include "errors.h"

#include <apt-pkg/error.h>

#include <string>

PyObject *PyAptError = nullptr;
PyObject *PyAptCacheMismatchError = nullptr;

static PyObject *RaiseAptError(const char *text)
{
    PyErr_SetString(PyAptError, text);
    return nullptr;
}

PyObject *HandleErrors(PyObject *Res)
{
    if (!_error->PendingError()) {
        // Warnings and notices that nobody asked for are dropped here, so
        // that they cannot surface with some later, unrelated operation.
        _error->Discard();
        if (Res == nullptr && !PyErr_Occurred())
            return RaiseAptError("Internal Error");
        return Res;
    }

    Py_XDECREF(Res);

    std::string text;
    int count = 0;
    while (!_error->empty(GlobalError::WARNING)) {
        std::string msg;
        bool is_error = _error->PopMessage(msg);
        if (count > 0)
            text += ", ";
        text += is_error ? "E:" : "W:";
        text += msg;
        ++count;
    }
    if (count == 0)
        text = "Internal Error";
    return RaiseAptError(text.c_str());
}

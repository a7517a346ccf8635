// HandleErrors: libapt-pkg's queued messages become apt_pkg.Error.
#include "errors.h"

#include <apt-pkg/error.h>

#include <exception>
#include <new>
#include <string>

PyObject *PyAptError = nullptr;
PyObject *PyAptCacheMismatchError = nullptr;

// The library's messages quote file names and arguments byte for byte,
// which need not be UTF-8: such bytes are kept as backslash escapes
// rather than losing the whole message to a decoding error.
static PyObject *RaiseAptError(const std::string &text)
{
    PyObject *msg = PyUnicode_DecodeUTF8(text.data(), text.size(), "backslashreplace");
    if (msg == nullptr)
        return nullptr;
    PyErr_SetObject(PyAptError, msg);
    Py_DECREF(msg);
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
    // Notices queued behind the messages (GetLock adds one after its
    // error) would otherwise surface as "W:" with a later call.
    _error->Discard();
    if (count == 0)
        text = "Internal Error";
    return RaiseAptError(text);
}

PyObject *RaiseCurrentException()
{
    _error->Discard();
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return PyErr_NoMemory();
    } catch (const std::exception &e) {
        return RaiseAptError(e.what());
    } catch (...) {
        return RaiseAptError("Internal Error");
    }
}

// The bridge from libapt-pkg's error queue to Python exceptions.
#ifndef APT_PY_ERRORS_H
#define APT_PY_ERRORS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <type_traits>

#include "export.h"

// apt_pkg.Error; apt_pkg creates it, apt_inst takes it from apt_pkg.
extern APT_PY_API PyObject *PyAptError;
// apt_pkg.CacheMismatchError.
extern APT_PY_API PyObject *PyAptCacheMismatchError;

// Call with the result built after a call into libapt-pkg and return what
// it returns.  With an error pending, the result is dropped and
// apt_pkg.Error is raised with every queued message, "E:" or "W:" before
// each, joined by ", ".  Otherwise the queue is discarded and the result
// handed back; a null result with no Python exception set becomes
// apt_pkg.Error "Internal Error", so that no operation returns null
// without an exception.
APT_PY_API PyObject *HandleErrors(PyObject *Res = nullptr);

// Call inside a catch block: turns the C++ exception being handled into a
// Python exception (MemoryError for std::bad_alloc, else apt_pkg.Error
// with the exception's text) and returns null.  Messages the library
// queued before it threw are dropped, so that they cannot surface with a
// later call.
APT_PY_API PyObject *RaiseCurrentException();

namespace apt_py_detail {
template <class R> inline R failure_value()
{
    if constexpr (std::is_pointer_v<R>)
        return nullptr;
    else
        return static_cast<R>(-1);
}

template <auto F> struct Guarded;
template <class R, class... A, R (*F)(A...)> struct Guarded<F> {
    static R call(A... args) noexcept
    {
        try {
            return F(args...);
        } catch (...) {
            RaiseCurrentException();
            return failure_value<R>();
        }
    }
};
} // namespace apt_py_detail

// An entry point (method, getter, setter, type slot) that lets no C++
// exception reach the interpreter: libapt-pkg throws (std::length_error
// from its parsers, std::bad_alloc, ...) and an exception that unwinds
// into the interpreter's C frames ends the process.  Use it wherever the
// interpreter takes the function: {"name", Guard<Method>, METH_VARARGS, doc},
// t.tp_new = Guard<TypeNew>.  An exception becomes the Python exception
// of RaiseCurrentException and the slot's failure value (null or -1).
template <auto F> inline constexpr auto Guard = &apt_py_detail::Guarded<F>::call;

#endif

// The bridge from libapt-pkg's error queue to Python exceptions.
#ifndef APT_PY_ERRORS_H
#define APT_PY_ERRORS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

#endif

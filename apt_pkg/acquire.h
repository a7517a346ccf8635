// What the fetcher types share: the record of an Acquire object, the
// fetchers now running, and the wrappers of items, workers and item
// descriptors, which must never read or delete a record the fetcher has
// freed.
//
// Items and workers are libapt-pkg WeakPointables: a wrapper registers
// its value as a weak pointer, so that the library nulls it when it
// deletes the record (at shutdown, or with the fetcher).  Descriptors are
// copied instead: the library copies and frees its queue entries freely,
// and a copy of a WeakPointable would carry the registration along.
#ifndef APT_PY_ACQUIRE_H
#define APT_PY_ACQUIRE_H

#include "apt_pkg.h"

#include <exception>

class PyFetchProgress;

// The value slot of an item or worker wrapper as libapt-pkg's weak
// pointer registry takes it.  The slot holds a T pointer; the library
// only ever stores a null through this view of it.
template <class T> WeakPointable **WeakSlot(PyObject *self)
{
    return reinterpret_cast<WeakPointable **>(&static_cast<CppHolder<T *> *>(self)->value);
}

// An Acquire: the fetcher and the bridge its constructor installed as
// the fetcher's status reporter (or null).
struct AcquireObject : CppHolder<pkgAcquire *> {
    PyFetchProgress *progress;
    // Objects whose records queued items point into (the generations of
    // source lists whose indexes were queued): released only after the
    // fetcher and its items are gone.  Null until the first one.
    PyObject *keep;
};

// Keeps obj (counted) alive until acquire's fetcher is deleted; 0, or -1
// with an exception set.
int AcquireKeepAlive(PyObject *acquire, PyObject *obj);

// Fetchers between the start and the end of a run (Acquire.run, or a
// call that runs a fetcher of its own with a progress bridge).  While a
// fetcher runs its callbacks may call Python code, which must not run it
// again, shut it down or delete one of its items under its feet.
void MarkRunning(pkgAcquire *fetcher);
void UnmarkRunning(pkgAcquire *fetcher);
bool IsRunning(const pkgAcquire *fetcher);

// Makes an Acquire wrapper refer to no fetcher any more: its fetcher is
// about to go (the end of the call that made it).
void ForgetFetcher(PyObject *acquire);

// A new item wrapper of type (AcquireItem or AcquireFile) for item,
// which the wrapper deletes when owning; owner is counted.
PyObject *NewItemObject(PyTypeObject *type, pkgAcquire::Item *item, bool owning,
                        PyObject *owner);
// A new AcquireItemDesc holding a copy of desc, owned by owner (counted,
// may be null).
PyObject *NewItemDescCopy(const pkgAcquire::ItemDesc &desc, PyObject *owner);

// The text of a library string; bytes that are not UTF-8 are kept as
// backslash escapes.
PyObject *LibText(const std::string &text);

// Runs f, a call into libapt-pkg, with the interpreter lock held; a C++
// exception leaving it becomes apt_pkg.Error with its text.  False then.
template <class F> bool CallLibrary(F &&f)
{
    try {
        f();
        return true;
    } catch (const std::exception &e) {
        PyErr_SetString(PyAptError, e.what());
    } catch (...) {
        PyErr_SetString(PyAptError, "unknown C++ exception");
    }
    return false;
}

#endif

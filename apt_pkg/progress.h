// The progress bridges: libapt-pkg's status classes (OpProgress,
// pkgAcquireStatus, pkgCdromStatus) implemented by calling methods of a
// Python object.  A missing method is skipped; an exception raised by
// one is printed and the library gets the call's default answer.
#ifndef APT_PY_PROGRESS_H
#define APT_PY_PROGRESS_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <apt-pkg/acquire.h>
#include <apt-pkg/cdrom.h>
#include <apt-pkg/progress.h>

#include <string>

// Prints the pending Python exception with its traceback and clears it.
// SystemExit is printed too, not acted on: a callback cannot end the
// process while the library is mid-operation.
void PrintCallbackError();

// The Python object behind a bridge and the thread state saved while the
// bridge has given the interpreter lock back to other threads.
class PyCallbackObj {
  protected:
    PyObject *callbackInst;       // counted; null once cleared
    PyThreadState *_save = nullptr;  // non-null while the lock is released

  public:
    explicit PyCallbackObj(PyObject *inst) : callbackInst(Py_XNewRef(inst)) {}
    PyCallbackObj(const PyCallbackObj &) = delete;
    PyCallbackObj &operator=(const PyCallbackObj &) = delete;
    virtual ~PyCallbackObj() { Py_XDECREF(callbackInst); }

    PyObject *Object() const { return callbackInst; }
    // For the collector of the object that owns a heap bridge.
    int Traverse(visitproc visit, void *arg)
    {
        Py_VISIT(callbackInst);
        return 0;
    }
    void Clear() { Py_CLEAR(callbackInst); }

    // Calls the bound object's method name with args (a new reference or
    // null; always consumed).  False if there is no object or no such
    // method (result, if given, then gets None) or the call raised (the
    // traceback is printed after "Error in function name").  On success
    // the result goes to *result (the caller releases it) or is dropped.
    bool RunSimpleCallback(const char *name, PyObject *args = nullptr,
                           PyObject **result = nullptr);
    // Sets attribute name of the bound object to value (consumed); a null
    // value or a failed set is skipped without an exception left.
    void SetAttr(const char *name, PyObject *value);
    bool HasAttr(const char *name) const;
};

// Reports opening a cache and initialising a dependency cache.
class PyOpProgress : public OpProgress, public PyCallbackObj {
  public:
    explicit PyOpProgress(PyObject *inst) : PyCallbackObj(inst) {}
    void Update() override;
    void Done() override;
};

// Reports a fetch run.  Between Start and Stop the interpreter lock is
// released while the library works, and re-taken for each callback.
class PyFetchProgress : public pkgAcquireStatus, public PyCallbackObj {
    // The Acquire object handed to pulse() and owning the item wrappers
    // of descriptors.  The Acquire that owns this bridge is borrowed
    // (it owns the bridge, so it outlives it); otherwise the bridge made
    // a non-owning wrapper itself and holds a reference to it.
    PyObject *pyAcquire = nullptr;
    bool ownsPyAcquire = false;
    // The fetcher this bridge marked as running (see acquire.h).
    pkgAcquire *markedRunning = nullptr;

    void NeedAcquire(pkgAcquire *fetcher);
    PyObject *GetDesc(pkgAcquire::ItemDesc *desc);
    void UpdateStatus(pkgAcquire::ItemDesc &desc, int status);
    void ItemEvent(pkgAcquire::ItemDesc &itm, const char *name, int code);

  public:
    explicit PyFetchProgress(PyObject *inst) : PyCallbackObj(inst) {}
    ~PyFetchProgress() override;

    // Makes acquire, the object that owns this bridge, the one handed to
    // callbacks; not counted.
    void SetOwnerAcquire(PyObject *acquire) { pyAcquire = acquire; }
    // Re-takes the interpreter lock if a run left it released (a run that
    // ended by an exception, or without calling Stop).
    void EnsureLock();

    bool MediaChange(std::string Media, std::string Drive) override;
    void IMSHit(pkgAcquire::ItemDesc &Itm) override;
    void Fetch(pkgAcquire::ItemDesc &Itm) override;
    void Done(pkgAcquire::ItemDesc &Itm) override;
    void Fail(pkgAcquire::ItemDesc &Itm) override;
    bool Pulse(pkgAcquire *Owner) override;
    void Start() override;
    void Stop() override;
};

// Reports adding a CD-ROM.
class PyCdromProgress : public pkgCdromStatus, public PyCallbackObj {
  public:
    explicit PyCdromProgress(PyObject *inst) : PyCallbackObj(inst) {}
    void Update(std::string text, int current) override;
    bool ChangeCdrom() override;
    bool AskCdromName(std::string &Name) override;
    OpProgress *GetOpProgress() override { return nullptr; }
};

#endif

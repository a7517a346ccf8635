// apt_pkg.Acquire: libapt-pkg's download engine, to which files are
// queued and which fetches them while reporting to a progress object.
#include "acquire.h"

#include "progress.h"
#include "typeobject.h"

#include <algorithm>
#include <vector>

namespace {

// Read and changed with the interpreter lock held only.  A fetcher is
// listed once for each run it is in (a nested call may list it again).
std::vector<const pkgAcquire *> running;

AcquireObject *Obj(PyObject *self)
{
    return static_cast<AcquireObject *>(self);
}

// The fetcher, or null with ValueError set when the call that made this
// wrapper has ended.
pkgAcquire *Fetcher(PyObject *self)
{
    pkgAcquire *fetcher = Obj(self)->value;
    if (fetcher == nullptr)
        PyErr_SetString(PyExc_ValueError,
                        "this Acquire's fetcher is gone: the call that ran it has ended");
    return fetcher;
}

// Run and Shutdown free the queue entries and items that a running
// fetcher is working on.
pkgAcquire *IdleFetcher(PyObject *self, const char *what)
{
    pkgAcquire *fetcher = Fetcher(self);
    if (fetcher != nullptr && IsRunning(fetcher)) {
        PyErr_Format(PyExc_RuntimeError,
                     "Acquire.%s() called while the fetcher is running (from one of its "
                     "progress callbacks)",
                     what);
        return nullptr;
    }
    return fetcher;
}

PyObject *AcquireNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *progress = nullptr;
    static const char *kwlist[] = {"progress", nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char **>(kwlist), &progress))
        return nullptr;
    auto *self = static_cast<AcquireObject *>(NewCppHolder<pkgAcquire *>(type, nullptr, nullptr));
    if (self == nullptr)
        return nullptr;
    self->progress = nullptr;
    self->keep = nullptr;
    bool ok = CallLibrary([&] {
        self->value = new pkgAcquire();
        if (progress != nullptr) {
            self->progress = new PyFetchProgress(progress);
            self->value->SetLog(self->progress);
        }
    });
    if (!ok) {
        Py_DECREF(self);
        return nullptr;
    }
    // Borrowed: this object owns the bridge, so that dropping it frees
    // the fetcher, the bridge and the progress object alike.
    if (self->progress != nullptr)
        self->progress->SetOwnerAcquire(self);
    return HandleErrors(self);
}

void AcquireDealloc(PyObject *obj)
{
    AcquireObject *self = Obj(obj);
    PyObject_GC_UnTrack(obj);
    if (!self->no_delete && self->value != nullptr) {
        // Deleting the fetcher deletes its items; no report may reach a
        // bridge (and this half-freed object) meanwhile.
        self->value->SetLog(nullptr);
        delete self->value;
    }
    self->value = nullptr;
    delete self->progress;
    self->progress = nullptr;
    // Not visited by the collector: what it holds refers to nothing.
    Py_CLEAR(self->keep);
    Py_CLEAR(self->owner);
    Py_TYPE(obj)->tp_free(obj);
}

int AcquireTraverse(PyObject *obj, visitproc visit, void *arg)
{
    AcquireObject *self = Obj(obj);
    Py_VISIT(self->owner);
    if (self->progress != nullptr)
        return self->progress->Traverse(visit, arg);
    return 0;
}

// A progress object that refers to its Acquire makes a cycle through the
// bridge; clearing drops the progress object, and the bridge then reports
// to nobody.
int AcquireClear(PyObject *obj)
{
    AcquireObject *self = Obj(obj);
    Py_CLEAR(self->owner);
    if (self->progress != nullptr)
        self->progress->Clear();
    return 0;
}

const char run_doc[] =
    "run($self, pulse_interval=500000, /)\n--\n\n"
    "run([pulse_interval: int]) -> int\n\n"
    "Fetch every queued item, reporting a pulse to the progress object\n"
    "every pulse_interval microseconds (default 500000).  Returns one of\n"
    "RESULT_CONTINUE, RESULT_FAILED and RESULT_CANCELLED.  The fetches a\n"
    "cancelled run abandoned are not resumed: until shutdown(), run()\n"
    "then raises RuntimeError.";

// A cancelled run leaves the items it was fetching in STAT_FETCHING, tied
// to workers that are gone; libapt-pkg never sends them again, so a
// further run would wait for them for ever.
bool HasAbandonedFetches(pkgAcquire *fetcher)
{
    for (auto I = fetcher->ItemsBegin(); I != fetcher->ItemsEnd(); ++I)
        if ((*I)->Status == pkgAcquire::Item::StatFetching)
            return true;
    return false;
}

PyObject *AcquireRun(PyObject *self, PyObject *args)
{
    int interval = 500000;
    if (!PyArg_ParseTuple(args, "|i", &interval))
        return nullptr;
    pkgAcquire *fetcher = IdleFetcher(self, "run");
    if (fetcher == nullptr)
        return nullptr;
    if (HasAbandonedFetches(fetcher)) {
        PyErr_SetString(PyExc_RuntimeError,
                        "Acquire.run() cannot resume a cancelled run, whose fetches in "
                        "progress were abandoned: call shutdown() and queue the files again");
        return nullptr;
    }
    PyFetchProgress *bridge = Obj(self)->progress;
    Py_INCREF(self);
    MarkRunning(fetcher);
    pkgAcquire::RunResult result = pkgAcquire::Failed;
    std::string failure;
    try {
        result = fetcher->Run(interval);
    } catch (const std::exception &e) {
        failure = e.what();
        if (failure.empty())
            failure = "unknown C++ exception";
    }
    // The bridge gives the lock back at Stop; a run that ended otherwise
    // must not return to Python without it.
    if (bridge != nullptr)
        bridge->EnsureLock();
    UnmarkRunning(fetcher);
    Py_DECREF(self);
    if (!failure.empty()) {
        PyErr_SetString(PyAptError, failure.c_str());
        return nullptr;
    }
    return HandleErrors(PyLong_FromLong(result));
}

const char shutdown_doc[] =
    "shutdown($self)\n--\n\n"
    "shutdown()\n\n"
    "Remove and delete every queued item; partial files stay on disk.";

PyObject *AcquireShutdown(PyObject *self, PyObject *)
{
    pkgAcquire *fetcher = IdleFetcher(self, "shutdown");
    if (fetcher == nullptr)
        return nullptr;
    if (!CallLibrary([&] { fetcher->Shutdown(); }))
        return nullptr;
    return HandleErrors(Py_NewRef(Py_None));
}

const char get_lock_doc[] =
    "get_lock($self, log, /)\n--\n\n"
    "get_lock(log: str)\n\n"
    "Take the lock file 'lock' in the directory log (and create the\n"
    "directories the fetcher needs there); apt_pkg.Error if it is held.";

PyObject *AcquireGetLock(PyObject *self, PyObject *args)
{
    PyApt_Filename dir;
    if (!PyArg_ParseTuple(args, "O&", PyApt_Filename::Converter, &dir))
        return nullptr;
    pkgAcquire *fetcher = Fetcher(self);
    if (fetcher == nullptr)
        return nullptr;
    if (!CallLibrary([&] { fetcher->GetLock(dir.path); }))
        return nullptr;
    return HandleErrors(Py_NewRef(Py_None));
}

// The byte totals, told apart by the getter's closure.
enum class Total { FetchNeeded, PartialPresent, TotalNeeded };

PyObject *AcquireGetTotal(PyObject *self, void *closure)
{
    pkgAcquire *fetcher = Fetcher(self);
    if (fetcher == nullptr)
        return nullptr;
    unsigned long long bytes = 0;
    bool ok = CallLibrary([&] {
        switch (static_cast<Total>(reinterpret_cast<intptr_t>(closure))) {
        case Total::FetchNeeded:
            bytes = fetcher->FetchNeeded();
            break;
        case Total::PartialPresent:
            bytes = fetcher->PartialPresent();
            break;
        case Total::TotalNeeded:
            bytes = fetcher->TotalNeeded();
            break;
        }
    });
    if (!ok)
        return nullptr;
    return PyLong_FromUnsignedLongLong(bytes);
}

void *TotalClosure(Total t)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(t));
}

// A new list of the wrappers that wrap(record) makes for each record
// that next() yields until it yields null.
template <class Next, class Wrap> PyObject *WrapperList(Next next, Wrap wrap)
{
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    while (auto *record = next()) {
        PyObject *obj = wrap(record);
        if (obj == nullptr || PyList_Append(list, obj) < 0) {
            Py_XDECREF(obj);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(obj);
    }
    return list;
}

// Making a wrapper may run Python code (a collection and the finalizers
// it calls) that queues or deletes items of this fetcher, which moves or
// frees the queue under an iterator.  So the wrappers are made first,
// unbound, and then bound to the items in one pass that runs no Python
// code.
PyObject *AcquireGetItems(PyObject *self, void *)
{
    pkgAcquire *fetcher = Fetcher(self);
    if (fetcher == nullptr)
        return nullptr;
    auto count = [&] { return static_cast<size_t>(fetcher->ItemsEnd() - fetcher->ItemsBegin()); };
    PyObject *list = PyList_New(0);
    std::vector<PyObject *> wrappers;
    while (list != nullptr && wrappers.size() < count()) {
        PyObject *obj = NewItemObject(&PyAcquireItem_Type, nullptr, false, self);
        if (obj == nullptr)
            Py_CLEAR(list);
        else
            wrappers.push_back(obj);
    }
    for (size_t i = 0; list != nullptr && i < count(); ++i) {
        pkgAcquire::Item *item = fetcher->ItemsBegin()[i];
        GetCpp<pkgAcquire::Item *>(wrappers[i]) = item;
        item->AddWeakPointer(WeakSlot<pkgAcquire::Item>(wrappers[i]));
        if (PyList_Append(list, wrappers[i]) < 0)
            Py_CLEAR(list);
    }
    for (PyObject *obj : wrappers)
        Py_DECREF(obj);
    return list;
}

PyObject *AcquireGetWorkers(PyObject *self, void *)
{
    pkgAcquire *fetcher = Fetcher(self);
    if (fetcher == nullptr)
        return nullptr;
    pkgAcquire::Worker *W = nullptr;
    bool first = true;
    return WrapperList(
        [&] {
            W = first ? fetcher->WorkersBegin() : fetcher->WorkerStep(W);
            first = false;
            return W;
        },
        [&](pkgAcquire::Worker *worker) { return PyAcquireWorker_FromCpp(worker, false, self); });
}

PyMethodDef AcquireMethods[] = {
    {"run", Guard<AcquireRun>, METH_VARARGS, run_doc},
    {"shutdown", Guard<AcquireShutdown>, METH_NOARGS, shutdown_doc},
    {"get_lock", Guard<AcquireGetLock>, METH_VARARGS, get_lock_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef AcquireGetSet[] = {
    {"fetch_needed", Guard<AcquireGetTotal>, nullptr, "The bytes still to fetch.",
     TotalClosure(Total::FetchNeeded)},
    {"partial_present", Guard<AcquireGetTotal>, nullptr,
     "The bytes already present from partial downloads.", TotalClosure(Total::PartialPresent)},
    {"total_needed", Guard<AcquireGetTotal>, nullptr,
     "The bytes to fetch plus the bytes already fetched.", TotalClosure(Total::TotalNeeded)},
    {"items", Guard<AcquireGetItems>, nullptr,
     "A list of AcquireItem objects: every item of the fetcher, in queue order.", nullptr},
    {"workers", Guard<AcquireGetWorkers>, nullptr,
     "A list of AcquireWorker objects: the fetcher's active workers.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char acquire_doc[] =
    "Acquire(progress=None)\n--\n\n"
    "Acquire([progress: apt.progress.base.AcquireProgress])\n\n"
    "A fetcher: queue files on it with AcquireFile, then run() it.\n"
    "progress, if given, is told of the run: start(), stop(),\n"
    "pulse(acquire) (return False to cancel), fetch(desc), done(desc),\n"
    "fail(desc), ims_hit(desc) and media_change(media, drive).";

} // namespace

void MarkRunning(pkgAcquire *fetcher)
{
    running.push_back(fetcher);
}

void UnmarkRunning(pkgAcquire *fetcher)
{
    auto it = std::find(running.begin(), running.end(), fetcher);
    if (it != running.end())
        running.erase(it);
}

bool IsRunning(const pkgAcquire *fetcher)
{
    return std::find(running.begin(), running.end(), fetcher) != running.end();
}

int AcquireKeepAlive(PyObject *acquire, PyObject *obj)
{
    AcquireObject *self = Obj(acquire);
    if (self->keep == nullptr && (self->keep = PySet_New(nullptr)) == nullptr)
        return -1;
    return PySet_Add(self->keep, obj);
}

void ForgetFetcher(PyObject *acquire)
{
    Obj(acquire)->value = nullptr;
}

PyObject *LibText(const std::string &text)
{
    return PyUnicode_DecodeUTF8(text.data(), text.size(), "backslashreplace");
}

PyObject *PyAcquire_FromCpp(pkgAcquire *fetcher, bool Delete, PyObject *Owner)
{
    auto *self = static_cast<AcquireObject *>(
        NewCppHolder<pkgAcquire *>(&PyAcquire_Type, Owner, fetcher));
    if (self == nullptr)
        return nullptr;
    self->no_delete = !Delete;
    self->progress = nullptr;
    self->keep = nullptr;
    return self;
}

PyTypeObject PyAcquire_Type = [] {
    PyTypeObject t = HolderType<pkgAcquire *>("apt_pkg.Acquire", AcquireDealloc,
                                              Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE, nullptr,
                                              sizeof(AcquireObject));
    t.tp_traverse = AcquireTraverse;
    t.tp_clear = AcquireClear;
    t.tp_doc = acquire_doc;
    t.tp_methods = AcquireMethods;
    t.tp_getset = AcquireGetSet;
    t.tp_new = Guard<AcquireNew>;
    return t;
}();

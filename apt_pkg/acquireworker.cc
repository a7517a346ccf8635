// apt_pkg.AcquireWorker: one sub-process of a fetcher (a download method
// such as http or copy) and the item it is working on.
#include "acquire.h"

#include "typeobject.h"

namespace {

using Worker = pkgAcquire::Worker;

CppHolder<Worker *> *Holder(PyObject *self)
{
    return static_cast<CppHolder<Worker *> *>(self);
}

Worker *WorkerOf(PyObject *self)
{
    Worker *worker = Holder(self)->value;
    if (worker == nullptr)
        PyErr_SetString(PyExc_ValueError, "Acquire has been shutdown");
    return worker;
}

void WorkerDealloc(PyObject *self)
{
    PyObject_GC_UnTrack(self);
    CppHolder<Worker *> *h = Holder(self);
    if (h->value != nullptr)
        h->value->RemoveWeakPointer(WeakSlot<Worker>(self));
    h->value = nullptr;
    Py_CLEAR(h->owner);
    Py_TYPE(self)->tp_free(self);
}

// The queue entry the worker is fetching, or null.  libapt-pkg frees the
// entry of an ending item before done() and fail() hear of it, and only
// then clears the worker's CurrentItem: an entry counts while the
// worker's fetcher (that of the Acquire owning this wrapper) still lists
// it as fetched by this worker (a new entry may take the freed one's
// place).
decltype(Worker::CurrentItem) CurrentEntry(PyObject *self, Worker *worker)
{
    auto *current = worker->CurrentItem;
    PyObject *owner = Holder(self)->owner;
    if (current == nullptr || owner == nullptr || !PyObject_TypeCheck(owner, &PyAcquire_Type) ||
        GetCpp<pkgAcquire *>(owner) == nullptr)
        return current;
    pkgAcquire *fetcher = GetCpp<pkgAcquire *>(owner);
    for (auto I = fetcher->UriBegin(); I != fetcher->UriEnd(); ++I)
        if (I.operator->() == current && I->Worker == worker)
            return current;
    return nullptr;
}

PyObject *WorkerGetCurrentItem(PyObject *self, void *)
{
    Worker *worker = WorkerOf(self);
    if (worker == nullptr)
        return nullptr;
    auto *current = CurrentEntry(self, worker);
    if (current == nullptr)
        Py_RETURN_NONE;
    PyObject *item = nullptr;
    if (current->Owner != nullptr) {
        item = NewItemObject(&PyAcquireItem_Type, current->Owner, false, Holder(self)->owner);
        if (item == nullptr)
            return nullptr;
    }
    PyObject *desc = NewItemDescCopy(*current, item);
    Py_XDECREF(item);
    return desc;
}

PyObject *WorkerGetStatus(PyObject *self, void *)
{
    Worker *worker = WorkerOf(self);
    if (worker == nullptr)
        return nullptr;
    return LibText(worker->Status);
}

// libapt-pkg 2.6 keeps the transfer's sizes in the queue entry the worker
// is fetching, not in the worker; an idle worker has none.
enum class Size { Current, Total, ResumePoint };

PyObject *WorkerGetSize(PyObject *self, void *closure)
{
    Worker *worker = WorkerOf(self);
    if (worker == nullptr)
        return nullptr;
    auto *current = CurrentEntry(self, worker);
    unsigned long long bytes = 0;
    if (current != nullptr) {
        switch (static_cast<Size>(reinterpret_cast<intptr_t>(closure))) {
        case Size::Current:
            bytes = current->CurrentSize;
            break;
        case Size::Total:
            bytes = current->TotalSize;
            break;
        case Size::ResumePoint:
            bytes = current->ResumePoint;
            break;
        }
    }
    return PyLong_FromUnsignedLongLong(bytes);
}

void *SizeClosure(Size s)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(s));
}

PyGetSetDef WorkerGetSet[] = {
    {"current_item", WorkerGetCurrentItem, nullptr,
     "An AcquireItemDesc of the item being fetched, or None when idle.", nullptr},
    {"status", WorkerGetStatus, nullptr, "The worker's status line.", nullptr},
    {"current_size", WorkerGetSize, nullptr, "The bytes fetched so far of the current item.",
     SizeClosure(Size::Current)},
    {"total_size", WorkerGetSize, nullptr, "The total size of the current item.",
     SizeClosure(Size::Total)},
    {"resumepoint", WorkerGetSize, nullptr,
     "The bytes of the current item already present when its transfer started.",
     SizeClosure(Size::ResumePoint)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char worker_doc[] =
    "AcquireWorker: a sub-process of a fetcher (see Acquire.workers).\n\n"
    "Its attributes are read from the fetcher's record on each access.";

} // namespace

PyObject *PyAcquireWorker_FromCpp(Worker *const &obj, bool Delete, PyObject *Owner)
{
    CppHolder<Worker *> *self = NewCppHolder<Worker *>(&PyAcquireWorker_Type, Owner, obj);
    if (self == nullptr)
        return nullptr;
    self->no_delete = !Delete;
    if (obj != nullptr)
        obj->AddWeakPointer(WeakSlot<Worker>(self));
    return self;
}

PyTypeObject PyAcquireWorker_Type = [] {
    PyTypeObject t =
        HolderType<Worker *>("apt_pkg.AcquireWorker", WorkerDealloc, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = worker_doc;
    t.tp_getset = WorkerGetSet;
    return t;
}();

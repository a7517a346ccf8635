// apt_pkg.AcquireItem, the view of one item of a fetcher, and
// apt_pkg.AcquireFile, a file queued on a fetcher from Python.
#include "acquire.h"

#include "typeobject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using Item = pkgAcquire::Item;

// Unchecked cast, valid since AcquireItem and AcquireFile wrappers, and subclasses of the latter,
// share the one CppHolder<Item *> layout. That is why one set of getters and one dealloc serve
// both types.
CppHolder<Item *> *Holder(PyObject *self)
{
    return static_cast<CppHolder<Item *> *>(self);
}

// The item, or null with ValueError set once the library deleted it.
Item *ItemOf(PyObject *self)
{
    // The slot is registered with the item as a weak pointer and turns null when the library
    // deletes the item. So callers fetch the item through here on each access and must not keep
    // the pointer across code that may run Python or shut the fetcher down.
    Item *item = Holder(self)->value;
    if (item == nullptr)
        PyErr_SetString(PyExc_ValueError, "Acquire() has been shut down or the AcquireFile() "
                                          "object has been deallocated.");
    return item;
}

// Whether item shares its queue entry with other items.  libapt-pkg
// fetches items of the same URI through one entry; dequeuing one of them
// frees the entry of all (the first) or leaves it pointing at the freed
// item (any other).
bool SharesQueueEntry(Item *item)
{
    pkgAcquire *fetcher = item->GetOwner();
    // A linear walk over the fetcher's queue entries. With an entry owned by A and B the answer is
    // true for both; an entry owned by A alone is passed over, so A may still be deleted by its
    // wrapper.
    for (auto I = fetcher->UriBegin(); I != fetcher->UriEnd(); ++I)
        if (I->Owners.size() > 1 &&
            std::find(I->Owners.begin(), I->Owners.end(), item) != I->Owners.end())
            return true;
    return false;
}

// An owning wrapper deletes its item, which dequeues it, unless the
// item's fetcher is running (a progress callback dropping the last
// reference must not free what the fetcher is working on), the item is
// still being fetched (a cancelled run leaves it so: libapt-pkg refuses
// to dequeue a fetching item, and deleting it would leave its queue entry
// pointing at freed memory) or it shares its queue entry.  The fetcher
// deletes such an item itself, at shutdown or with itself.
void ItemDealloc(PyObject *self)
{
    // The collector must stop seeing this object before its fields are torn down, or it could
    // traverse a half-freed wrapper.
    PyObject_GC_UnTrack(self);
    CppHolder<Item *> *h = Holder(self);
    Item *item = h->value;
    // A null value means that the library already deleted the item, or that no item was ever bound
    // (a constructor that failed). Then there is nothing to delete or to unregister.
    if (item != nullptr) {
        // The queue walk comes last, so it runs just for an owning wrapper whose item is otherwise
        // free to go. Deleting the item nulls the registered slot, which is still valid memory at
        // that point. An item that stays must have the slot unregistered instead: otherwise its
        // later deletion would write a null into this wrapper's freed memory.
        if (!h->no_delete && !IsRunning(item->GetOwner()) &&
            item->Status != Item::StatFetching && !SharesQueueEntry(item))
            delete item;
        else
            item->RemoveWeakPointer(WeakSlot<Item>(self));
    }
    h->value = nullptr;
    // Released only after the item was dealt with: this reference may be the last one to the
    // Acquire, whose dealloc deletes the fetcher that the checks and the delete above work on.
    Py_CLEAR(h->owner);
    Py_TYPE(self)->tp_free(self);
}

// The item attributes, told apart by the getter's closure.
enum class Field {
    Status,
    Complete,
    Local,
    IsTrusted,
    FileSize,
    PartialSize,
    ID,
    ErrorText,
    DestFile,
    DescURI,
    ActiveSubprocess
};

// The number itself travels in the pointer, which is never dereferenced: Field::Complete becomes
// the pointer value 1. Field::Status is 0 and so equals a null closure, which means that a table
// row using ItemGetField without a closure would read the status.
void *FieldClosure(Field f)
{
    return reinterpret_cast<void *>(static_cast<intptr_t>(f));
}

// Serves every attribute in ItemGetSet but mode, which comes here by way of ItemGetMode. A new
// attribute needs a Field value, a case here and a row in the table.
PyObject *ItemGetField(PyObject *self, void *closure)
{
    Item *item = ItemOf(self);
    if (item == nullptr)
        return nullptr;
    switch (static_cast<Field>(reinterpret_cast<intptr_t>(closure))) {
    case Field::Status:
        return PyLong_FromLong(item->Status);
    case Field::Complete:
        return PyBool_FromLong(item->Complete);
    case Field::Local:
        return PyBool_FromLong(item->Local);
    case Field::IsTrusted:
        return PyBool_FromLong(item->IsTrusted());
    case Field::FileSize:
        return PyLong_FromUnsignedLongLong(item->FileSize);
    case Field::PartialSize:
        return PyLong_FromUnsignedLongLong(item->PartialSize);
    case Field::ID:
        return PyLong_FromUnsignedLong(item->ID);
    case Field::ErrorText:
        return LibText(item->ErrorText);
    case Field::DestFile:
        // A path is decoded with the file system encoding, so that Python can turn it back into
        // the same bytes to open the file. The backslash escapes of LibText would not allow that.
        return PyUnicode_DecodeFSDefaultAndSize(item->DestFile.data(), item->DestFile.size());
    case Field::DescURI: {
        std::string uri;
        if (!CallLibrary([&] { uri = item->DescURI(); }))
            return nullptr;
        return LibText(uri);
    }
    case Field::ActiveSubprocess:
        return LibText(item->ActiveSubprocess);
    }
    // Reached only with a closure that is no Field value, since each case above returns.
    Py_RETURN_NONE;
}

int ItemSetID(PyObject *self, PyObject *value, void *)
{
    Item *item = ItemOf(self);
    if (item == nullptr)
        return -1;
    // Python passes a null value for "del item.id", which is refused like a wrong type. A bool
    // passes the check, being an int subclass: True is stored as 1.
    if (value == nullptr || !PyLong_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "value must be integer.");
        return -1;
    }
    unsigned long long id = PyLong_AsUnsignedLongLong(value);
    // The all-ones result is both the error mark and a legal number, 2^64-1 with 64 bits, so only
    // a pending exception tells them apart. Negative and too large numbers end here with
    // OverflowError.
    if (id == static_cast<unsigned long long>(-1) && PyErr_Occurred())
        return -1;
    item->ID = id;
    return 0;
}

PyObject *ItemGetMode(PyObject *self, void *)
{
    // A negative result means that the warning filters turned the warning into an exception, which
    // must then be passed on.
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "AcquireItem.mode is deprecated, use AcquireItem.active_subprocess "
                     "instead.",
                     1) < 0)
        return nullptr;
    // Names the field itself because the table row for mode has a null closure. The item is looked
    // up after the warning, which may have run Python code.
    return ItemGetField(self, FieldClosure(Field::ActiveSubprocess));
}

// For an item the library has deleted, repr() raises ValueError like the attributes do, so code
// that logs wrappers after a shutdown must expect it.
PyObject *ItemRepr(PyObject *self)
{
    Item *item = ItemOf(self);
    if (item == nullptr)
        return nullptr;
    std::string uri;
    if (!CallLibrary([&] { uri = item->DescURI(); }))
        return nullptr;
    // The conversions must match the arguments in format below in order and type: the enum and the
    // booleans are cast to int for %i, while FileSize and ID are passed uncast to %llu and %lu.
    const char *fmt = "<%s object:Status: %i Complete: %i Local: %i IsTrusted: %i "
                      "FileSize: %llu DestFile:'%s' DescURI: '%s' ID:%lu ErrorText: '%s'>";
    // Called twice with the same arguments, first to measure and then to write, so the two lengths
    // cannot drift apart.
    auto format = [&](char *buf, size_t size) {
        return snprintf(buf, size, fmt, Py_TYPE(self)->tp_name, static_cast<int>(item->Status),
                        static_cast<int>(item->Complete), static_cast<int>(item->Local),
                        static_cast<int>(item->IsTrusted()), item->FileSize,
                        item->DestFile.c_str(), uri.c_str(), item->ID, item->ErrorText.c_str());
    };
    int len = format(nullptr, 0);
    if (len < 0)
        return PyErr_NoMemory();
    // snprintf reports the length without the closing NUL but writes it too. For a length of 120
    // the buffer gets 121 bytes, and the resize below cuts it back to 120.
    std::string text(static_cast<size_t>(len) + 1, '\0');
    format(text.data(), text.size());
    text.resize(static_cast<size_t>(len));
    return PyUnicode_DecodeFSDefaultAndSize(text.data(), text.size());
}

// Only id has a setter; assigning to another attribute raises AttributeError.
PyGetSetDef ItemGetSet[] = {
    {"status", Guard<ItemGetField>, nullptr, "The item's state: one of the STAT_ constants.",
     FieldClosure(Field::Status)},
    {"complete", Guard<ItemGetField>, nullptr, "Whether the item was fetched completely.",
     FieldClosure(Field::Complete)},
    {"local", Guard<ItemGetField>, nullptr, "Whether the item is fetched from the local file system.",
     FieldClosure(Field::Local)},
    {"is_trusted", Guard<ItemGetField>, nullptr, "Whether the item comes from a trusted source.",
     FieldClosure(Field::IsTrusted)},
    {"filesize", Guard<ItemGetField>, nullptr, "The size of the file, 0 when it is not known.",
     FieldClosure(Field::FileSize)},
    {"partialsize", Guard<ItemGetField>, nullptr, "The bytes already fetched.",
     FieldClosure(Field::PartialSize)},
    {"id", Guard<ItemGetField>, Guard<ItemSetID>, "A number free for progress objects to use.",
     FieldClosure(Field::ID)},
    {"error_text", Guard<ItemGetField>, nullptr, "Why the item failed, or ''.",
     FieldClosure(Field::ErrorText)},
    {"destfile", Guard<ItemGetField>, nullptr, "The path the item is stored at.",
     FieldClosure(Field::DestFile)},
    {"desc_uri", Guard<ItemGetField>, nullptr, "The URI the item is fetched from.",
     FieldClosure(Field::DescURI)},
    {"active_subprocess", Guard<ItemGetField>, nullptr,
     "The sub-process now working on the item (a decompressor, a verifier, ...).",
     FieldClosure(Field::ActiveSubprocess)},
    {"mode", Guard<ItemGetMode>, nullptr, "Deprecated name of active_subprocess.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const char item_doc[] =
    "AcquireItem: one item of a fetcher (see Acquire.items).\n\n"
    "Its attributes are read from the fetcher's record on each access;\n"
    "once the fetcher deleted the record they raise ValueError.";

// ---- AcquireFile -----------------------------------------------------

// The expected hashes of an AcquireFile, into list; -1 with an exception
// set for an argument that is neither text nor a HashStringList, or for a
// text from which the library reads no hash (it would then fetch the
// file unverified).
int ExpectedHashes(PyObject *hash, const char *md5, HashStringList &list)
{
    const char *text = nullptr;
    const char *what = "hash";
    if (hash == nullptr) {
        // Reached when hash was not passed at all; a hash of None is an object and ends in the
        // TypeError below. If both are given, hash decides and md5 is not looked at. The NUL check
        // below is not needed for md5, as the "s" conversion already refuses such text.
        text = md5;
        what = "md5";
    } else if (PyUnicode_Check(hash)) {
        Py_ssize_t size;
        // The text belongs to the str object and lives as long as it does; the caller's arguments
        // keep it alive during this call.
        text = PyUnicode_AsUTF8AndSize(hash, &size);
        if (text == nullptr)
            return -1;
        // The library reads a C string: the text would end at the NUL.
        if (strlen(text) != static_cast<size_t>(size)) {
            PyErr_SetString(PyExc_ValueError, "embedded null character");
            return -1;
        }
    } else if (PyObject_TypeCheck(hash, &PyHashStringList_Type)) {
        // Copies the hashes, so later changes to the Python object do not reach the queued file.
        list = GetCpp<HashStringList>(hash);
        return 0;
    } else {
        PyErr_SetString(PyExc_TypeError,
                        "'hash' value must be an apt_pkg.HashStringList or a string");
        return -1;
    }
    // An empty text counts as no hash given: the list is left as it came in, and that is a
    // success.
    if (text[0] == '\0')
        return 0;
    if (!list.push_back(HashString(text))) {
        PyErr_Format(PyExc_ValueError,
                     "'%s' value '%s' is not a hash: give it as TYPE:VALUE, such as "
                     "'SHA256:' followed by the digest",
                     what, text);
        return -1;
    }
    return 0;
}

// Checks all arguments first, then makes the wrapper, then the item. An error before the last step
// thus leaves the fetcher's queue as it was.
PyObject *AcquireFileNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    PyObject *owner;
    const char *uri;
    PyObject *hash = nullptr;
    int size = 0;
    const char *descr = "";
    const char *short_descr = "";
    PyApt_Filename destdir, destfile;
    const char *md5 = "";
    static const char *kwlist[] = {"owner", "uri",      "hash",     "size", "descr",
                                   "short_descr", "destdir", "destfile", "md5",  nullptr};
    // Only owner and uri are required, and the $ makes md5 keyword-only. The O! accepts an Acquire
    // or a subclass, which the GetCpp call on owner relies on; hash is taken as a plain object for
    // ExpectedHashes to sort out.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O!s|OissO&O&$s", const_cast<char **>(kwlist),
                                     &PyAcquire_Type, &owner, &uri, &hash, &size, &descr,
                                     &short_descr, PyApt_Filename::Converter, &destdir,
                                     PyApt_Filename::Converter, &destfile, &md5))
        return nullptr;
    if (md5[0] != '\0' &&
        PyErr_WarnEx(PyExc_DeprecationWarning,
                     "Using the md5 keyword is deprecated, please use 'hash' instead", 1) < 0)
        return nullptr;
    // Must come before the cast to unsigned below, which would turn -1 into 2^64-1.
    if (size < 0) {
        PyErr_SetString(PyExc_ValueError, "size must not be negative");
        return nullptr;
    }
    HashStringList hashes;
    if (ExpectedHashes(hash, md5, hashes) < 0)
        return nullptr;
    // Read after the warning and the hash checks, since a warning can run Python code. Queuing is
    // not refused while the fetcher runs, unlike run() and shutdown().
    pkgAcquire *fetcher = GetCpp<pkgAcquire *>(owner);
    if (fetcher == nullptr) {
        PyErr_SetString(PyExc_ValueError,
                        "this Acquire's fetcher is gone: the call that ran it has ended");
        return nullptr;
    }

    // Allocated before the item exists, so that a failed allocation
    // queues nothing.
    CppHolder<Item *> *self = NewCppHolder<Item *>(type, owner, nullptr);
    if (self == nullptr)
        return nullptr;
    pkgAcqFile *file = nullptr;
    bool ok = CallLibrary([&] {
        // Constructing the pkgAcqFile is what queues it on the fetcher; there is no separate step.
        // A path that was not given is null and must become an empty text, because a std::string
        // cannot be made from a null pointer.
        file = new pkgAcqFile(fetcher, uri, hashes, static_cast<unsigned long long>(size), descr,
                              short_descr, destdir.path != nullptr ? destdir.path : "",
                              destfile.path != nullptr ? destfile.path : "", false);
    });
    // The wrapper's value is still null here, so its dealloc deletes nothing and just drops the
    // reference to owner.
    if (!ok) {
        Py_DECREF(self);
        return nullptr;
    }
    // Stored before the slot is registered, with no Python code in between. From then on the
    // fetcher can delete the file, and the wrapper will read null rather than a dangling pointer.
    self->value = file;
    file->AddWeakPointer(WeakSlot<Item>(self));
    return self;
}

const char file_doc[] =
    "AcquireFile(owner, uri, hash=..., size=0, descr='', short_descr='', destdir=..., destfile=..., *, md5='')\n--\n\n"
    "AcquireFile(owner: Acquire, uri: str[, hash: str | HashStringList, size: int,\n"
    "            descr: str, short_descr: str, destdir: str, destfile: str])\n\n"
    "Queue the file at uri on the fetcher owner, to be stored as destfile\n"
    "or in destdir under its own name.  hash (such as 'SHA256:' and the\n"
    "digest) is checked after the download; size is the expected size.\n"
    "Deleting the object dequeues the file.";

} // namespace

// A null item gives an unbound wrapper, as AcquireGetItems makes them; whoever fills the value
// later must also register the slot, because ItemDealloc unregisters it.
PyObject *NewItemObject(PyTypeObject *type, Item *item, bool owning, PyObject *owner)
{
    CppHolder<Item *> *self = NewCppHolder<Item *>(type, owner, item);
    if (self == nullptr)
        return nullptr;
    self->no_delete = !owning;
    if (item != nullptr)
        item->AddWeakPointer(WeakSlot<Item>(self));
    return self;
}

PyObject *PyAcquireItem_FromCpp(Item *const &obj, bool Delete, PyObject *Owner)
{
    return NewItemObject(&PyAcquireItem_Type, obj, Delete, Owner);
}

// The file is converted to its Item base here, so that the slot holds an Item pointer, as
// WeakSlot<Item> and ItemDealloc expect.
PyObject *PyAcquireFile_FromCpp(pkgAcqFile *const &obj, bool Delete, PyObject *Owner)
{
    return NewItemObject(&PyAcquireFile_Type, obj, Delete, Owner);
}

PyTypeObject PyAcquireItem_Type = [] {
    PyTypeObject t = HolderType<Item *>("apt_pkg.AcquireItem", ItemDealloc, Py_TPFLAGS_HAVE_GC);
    t.tp_doc = item_doc;
    t.tp_repr = Guard<ItemRepr>;
    t.tp_getset = ItemGetSet;
    return t;
}();

// Stands after PyAcquireItem_Type because objects in one source file are initialized in order, so
// that type is filled in by the time its address is passed.
PyTypeObject PyAcquireFile_Type = [] {
    // The BASETYPE flag lets Python code subclass AcquireFile, which is why AcquireFileNew
    // allocates the type it is given and not this one by name.
    PyTypeObject t = HolderType<Item *>("apt_pkg.AcquireFile", ItemDealloc,
                                        Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_BASETYPE,
                                        &PyAcquireItem_Type);
    t.tp_doc = file_doc;
    t.tp_new = Guard<AcquireFileNew>;
    return t;
}();

// The progress bridges: Python objects reporting libapt-pkg's long
// operations, fetch runs and CD-ROM scans.
#include "progress.h"

#include "acquire.h"

#include <cstdio>

// ---- PyCallbackObj ---------------------------------------------------

void PrintCallbackError()
{
    // Displayed rather than handed to PyErr_Print, which would end the
    // process on SystemExit while the library is mid-operation.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb != nullptr && value != nullptr)
        PyException_SetTraceback(value, tb);
    if (value != nullptr)
        PyErr_Display(type, value, tb);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    PyErr_Clear();
}

bool PyCallbackObj::RunSimpleCallback(const char *name, PyObject *args, PyObject **result)
{
    if (callbackInst == nullptr) {
        Py_XDECREF(args);
        return false;
    }
    PyObject *method = PyObject_GetAttrString(callbackInst, name);
    if (method == nullptr) {
        // A missing method is not an error: the object does not want
        // this report.
        PyErr_Clear();
        Py_XDECREF(args);
        if (result != nullptr)
            *result = Py_NewRef(Py_None);
        return false;
    }
    PyObject *res = args != nullptr ? PyObject_Call(method, args, nullptr)
                                    : PyObject_CallNoArgs(method);
    Py_XDECREF(args);
    Py_DECREF(method);
    if (res == nullptr) {
        fprintf(stderr, "Error in function %s\n", name);
        fflush(stderr);
        PrintCallbackError();
        return false;
    }
    if (result != nullptr)
        *result = res;
    else
        Py_DECREF(res);
    return true;
}

void PyCallbackObj::SetAttr(const char *name, PyObject *value)
{
    if (value == nullptr || callbackInst == nullptr) {
        Py_XDECREF(value);
        PyErr_Clear();
        return;
    }
    if (PyObject_SetAttrString(callbackInst, name, value) < 0)
        PyErr_Clear();
    Py_DECREF(value);
}

bool PyCallbackObj::HasAttr(const char *name) const
{
    if (callbackInst == nullptr)
        return false;
    int rc = PyObject_HasAttrString(callbackInst, name);
    return rc == 1;
}

namespace {

// A callback's answer read as an unsigned byte (the bool and small ints
// that progress objects return).  False, with no exception left, for
// anything else.
bool ReadByte(PyObject *value, unsigned char *out)
{
    if (value == nullptr || value == Py_None || !PyIndex_Check(value))
        return false;
    long v = PyLong_AsLong(value);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (v < 0 || v > 255)
        return false;
    *out = static_cast<unsigned char>(v);
    return true;
}

} // namespace

// ---- PyOpProgress ----------------------------------------------------

void PyOpProgress::Update()
{
    if (!CheckChange(0.7f))
        return;
    SetAttr("op", LibText(Op));
    SetAttr("subop", LibText(SubOp));
    SetAttr("major_change", PyLong_FromLong(MajorChange));
    SetAttr("percent", PyFloat_FromDouble(Percent));
    RunSimpleCallback("update");
}

void PyOpProgress::Done()
{
    RunSimpleCallback("done");
}

// ---- PyFetchProgress -------------------------------------------------

namespace {

// Re-takes the interpreter lock a run released, for one callback, and
// gives it back afterwards.  A callback that comes while the lock is
// held (outside Start..Stop, or nested in Python code) leaves it alone.
class CallbackLock {
    PyThreadState *&saved;
    bool took;

  public:
    explicit CallbackLock(PyThreadState *&save) : saved(save), took(save != nullptr)
    {
        if (took) {
            PyEval_RestoreThread(saved);
            saved = nullptr;
        }
    }
    ~CallbackLock()
    {
        if (took)
            saved = PyEval_SaveThread();
    }
};

} // namespace

PyFetchProgress::~PyFetchProgress()
{
    if (markedRunning != nullptr)
        UnmarkRunning(markedRunning);
    if (ownsPyAcquire) {
        // The fetcher of a call ends with the call: the wrapper handed to
        // Python must not reach it afterwards.
        ForgetFetcher(pyAcquire);
        Py_DECREF(pyAcquire);
    }
}

void PyFetchProgress::EnsureLock()
{
    if (_save != nullptr) {
        PyEval_RestoreThread(_save);
        _save = nullptr;
    }
}

void PyFetchProgress::NeedAcquire(pkgAcquire *fetcher)
{
    if (pyAcquire != nullptr || fetcher == nullptr)
        return;
    pyAcquire = PyAcquire_FromCpp(fetcher, false, nullptr);
    if (pyAcquire == nullptr) {
        PyErr_Clear();
        return;
    }
    ownsPyAcquire = true;
    // Python code now holds this fetcher: keep it from re-entering the
    // run it is called from.
    markedRunning = fetcher;
    MarkRunning(fetcher);
}

PyObject *PyFetchProgress::GetDesc(pkgAcquire::ItemDesc *desc)
{
    if (pyAcquire == nullptr && desc->Owner != nullptr)
        NeedAcquire(desc->Owner->GetOwner());
    PyObject *item = nullptr;
    if (desc->Owner != nullptr) {
        item = NewItemObject(&PyAcquireItem_Type, desc->Owner, false, pyAcquire);
        if (item == nullptr)
            return nullptr;
    }
    PyObject *res = NewItemDescCopy(*desc, item);
    Py_XDECREF(item);
    return res;
}

void PyFetchProgress::UpdateStatus(pkgAcquire::ItemDesc &desc, int status)
{
    unsigned long long filesize = 0, partialsize = 0;
    if (desc.Owner != nullptr) {
        filesize = desc.Owner->FileSize;
        partialsize = desc.Owner->PartialSize;
    }
    PyObject *uri = LibText(desc.URI);
    PyObject *description = LibText(desc.Description);
    PyObject *shortdesc = LibText(desc.ShortDesc);
    if (uri == nullptr || description == nullptr || shortdesc == nullptr) {
        Py_XDECREF(uri);
        Py_XDECREF(description);
        Py_XDECREF(shortdesc);
        PyErr_Clear();
        return;
    }
    PyObject *full = Py_BuildValue("(OOOiKK)", uri, description, shortdesc, status, filesize,
                                   partialsize);
    PyObject *brief = Py_BuildValue("(OOOi)", uri, description, shortdesc, status);
    Py_DECREF(uri);
    Py_DECREF(description);
    Py_DECREF(shortdesc);
    if (full == nullptr || brief == nullptr) {
        Py_XDECREF(full);
        Py_XDECREF(brief);
        PyErr_Clear();
        return;
    }
    RunSimpleCallback("update_status_full", full);
    RunSimpleCallback(HasAttr("updateStatus") ? "updateStatus" : "update_status", brief);
}

void PyFetchProgress::ItemEvent(pkgAcquire::ItemDesc &itm, const char *name, int code)
{
    CallbackLock lock(_save);
    if (!HasAttr(name)) {
        UpdateStatus(itm, code);
        return;
    }
    PyObject *desc = GetDesc(&itm);
    if (desc == nullptr) {
        PyErr_Clear();
        return;
    }
    RunSimpleCallback(name, Py_BuildValue("(N)", desc));
}

void PyFetchProgress::IMSHit(pkgAcquire::ItemDesc &Itm)
{
    ItemEvent(Itm, "ims_hit", 3);
}

void PyFetchProgress::Fetch(pkgAcquire::ItemDesc &Itm)
{
    ItemEvent(Itm, "fetch", 1);
}

void PyFetchProgress::Done(pkgAcquire::ItemDesc &Itm)
{
    ItemEvent(Itm, "done", 0);
}

void PyFetchProgress::Fail(pkgAcquire::ItemDesc &Itm)
{
    CallbackLock lock(_save);
    if (HasAttr("fail")) {
        PyObject *desc = GetDesc(&Itm);
        if (desc == nullptr) {
            PyErr_Clear();
            return;
        }
        RunSimpleCallback("fail", Py_BuildValue("(N)", desc));
        return;
    }
    // The older interface: an item that never started reports nothing;
    // one that looked done first reports that it was not.
    if (Itm.Owner == nullptr || Itm.Owner->Status == pkgAcquire::Item::StatIdle)
        return;
    if (Itm.Owner->Status == pkgAcquire::Item::StatDone)
        UpdateStatus(Itm, 4);
    UpdateStatus(Itm, 2);
}

bool PyFetchProgress::MediaChange(std::string Media, std::string Drive)
{
    CallbackLock lock(_save);
    PyObject *media = LibText(Media);
    PyObject *drive = LibText(Drive);
    PyObject *args = media != nullptr && drive != nullptr
                         ? Py_BuildValue("(OO)", media, drive)
                         : nullptr;
    Py_XDECREF(media);
    Py_XDECREF(drive);
    if (args == nullptr) {
        PyErr_Clear();
        return false;
    }
    PyObject *result = nullptr;
    const char *name = HasAttr("mediaChange") ? "mediaChange" : "media_change";
    unsigned char answer = 0;
    if (RunSimpleCallback(name, args, &result) && !ReadByte(result, &answer))
        answer = 0;
    Py_XDECREF(result);
    return answer != 0;
}

bool PyFetchProgress::Pulse(pkgAcquire *Owner)
{
    CallbackLock lock(_save);
    pkgAcquireStatus::Pulse(Owner);
    if (callbackInst == nullptr)
        return false;

    SetAttr("last_bytes", PyLong_FromUnsignedLongLong(LastBytes));
    SetAttr("current_cps", PyLong_FromUnsignedLongLong(CurrentCPS));
    SetAttr("current_bytes", PyLong_FromUnsignedLongLong(CurrentBytes));
    SetAttr("total_bytes", PyLong_FromUnsignedLongLong(TotalBytes));
    SetAttr("fetched_bytes", PyLong_FromUnsignedLongLong(FetchedBytes));
    SetAttr("elapsed_time", PyLong_FromUnsignedLongLong(ElapsedTime));
    SetAttr("current_items", PyLong_FromUnsignedLong(CurrentItems));
    SetAttr("total_items", PyLong_FromUnsignedLong(TotalItems));

    // Objects of the older interface read the counters and get no pulse
    // call; the run goes on for them.
    if (HasAttr("updateStatus"))
        return true;

    NeedAcquire(Owner);
    if (pyAcquire == nullptr)
        return true;
    PyObject *result = nullptr;
    bool go_on = true;
    if (RunSimpleCallback("pulse", Py_BuildValue("(O)", pyAcquire), &result)) {
        unsigned char answer;
        if (ReadByte(result, &answer) && answer == 0)
            go_on = false;
    }
    Py_XDECREF(result);
    return go_on;
}

void PyFetchProgress::Start()
{
    pkgAcquireStatus::Start();
    // A call that runs its fetcher again keeps it marked for this run too.
    if (ownsPyAcquire && markedRunning == nullptr) {
        pkgAcquire *fetcher = GetCpp<pkgAcquire *>(pyAcquire);
        if (fetcher != nullptr) {
            markedRunning = fetcher;
            MarkRunning(fetcher);
        }
    }
    RunSimpleCallback("start");
    if (_save == nullptr)
        _save = PyEval_SaveThread();
}

void PyFetchProgress::Stop()
{
    EnsureLock();
    pkgAcquireStatus::Stop();
    RunSimpleCallback("stop");
    if (markedRunning != nullptr) {
        UnmarkRunning(markedRunning);
        markedRunning = nullptr;
    }
}

// ---- PyCdromProgress -------------------------------------------------

namespace {

// Whether pkgCdrom::Add takes name for a medium (it asks again otherwise).
bool CdromNameAccepted(const std::string &name)
{
    return !name.empty() && name.find_first_of("\"[]") == std::string::npos;
}

} // namespace

void PyCdromProgress::Update(std::string text, int current)
{
    PyObject *msg = LibText(text);
    if (msg == nullptr) {
        PyErr_Clear();
        return;
    }
    SetAttr("total_steps", PyLong_FromLong(totalSteps));
    RunSimpleCallback("update", Py_BuildValue("(Ni)", msg, current));
}

bool PyCdromProgress::ChangeCdrom()
{
    PyObject *result = nullptr;
    const char *name = HasAttr("changeCdrom") ? "changeCdrom" : "change_cdrom";
    RunSimpleCallback(name, nullptr, &result);
    unsigned char answer = 1;
    if (!ReadByte(result, &answer)) {
        fprintf(stderr, "ChangeCdrom: result could not be parsed\n");
        fflush(stderr);
        answer = 1;
    }
    Py_XDECREF(result);
    return answer != 0;
}

bool PyCdromProgress::AskCdromName(std::string &Name)
{
    PyObject *result = nullptr;
    if (HasAttr("askAdromName")) {
        RunSimpleCallback("askAdromName", nullptr, &result);
        unsigned char answer = 0;
        bool ok = result != nullptr && PyTuple_Check(result) && PyTuple_GET_SIZE(result) == 2 &&
                  ReadByte(PyTuple_GET_ITEM(result, 0), &answer) &&
                  PyUnicode_Check(PyTuple_GET_ITEM(result, 1));
        const char *text = ok ? PyUnicode_AsUTF8(PyTuple_GET_ITEM(result, 1)) : nullptr;
        Py_XDECREF(result);
        if (text == nullptr) {
            PyErr_Clear();
            fprintf(stderr, "AskCdromName: result could not be parsed\n");
            fflush(stderr);
            // Unreadable: no name, and no going on with a medium nobody
            // named.
            return false;
        }
        Name = text;
        return answer != 0;
    }
    RunSimpleCallback("ask_cdrom_name", nullptr, &result);
    // An unreadable answer (or an exception, which leaves no result)
    // keeps the name and goes on -- unless the library would refuse that
    // name: pkgCdrom::Add asks again for as long as the name is empty or
    // holds a quote or a bracket, and would ask forever.
    if (result == nullptr || result == Py_None) {
        bool unreadable = result == nullptr;
        if (unreadable) {
            fprintf(stderr, "ask_cdrom_name: result could not be parsed\n");
            fflush(stderr);
        }
        Py_XDECREF(result);
        return unreadable && CdromNameAccepted(Name);
    }
    const char *text = PyUnicode_Check(result) ? PyUnicode_AsUTF8(result) : nullptr;
    if (text == nullptr) {
        PyErr_Clear();
        fprintf(stderr, "ask_cdrom_name: result could not be parsed\n");
        fflush(stderr);
        Py_DECREF(result);
        return CdromNameAccepted(Name);
    }
    Name = text;
    Py_DECREF(result);
    return true;
}

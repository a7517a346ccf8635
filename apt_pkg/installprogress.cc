// PyInstallProgress: the install step of DepCache.commit.
#include "installprogress.h"

#include "packagemanager.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Writes out what Python's and C's standard streams hold, so that a
// forked child does not repeat it and a child's output is not lost at
// _exit.  Errors are dropped: there is nobody to report them to.
void FlushStreams()
{
    for (const char *name : {"stdout", "stderr"}) {
        PyObject *stream = PySys_GetObject(name);  // borrowed
        if (stream != nullptr && stream != Py_None) {
            PyObject *res = PyObject_CallMethod(stream, "flush", nullptr);
            if (res == nullptr)
                PyErr_Clear();
            Py_XDECREF(res);
        }
    }
    fflush(nullptr);
}

// An int result of a custom hook; false with no exception left otherwise.
bool ReadInt(PyObject *value, long *out)
{
    if (!PyLong_Check(value))
        return false;
    long v = PyLong_AsLong(value);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    *out = v;
    return true;
}

} // namespace

// The child's process ID, 0 in the child, -1 when no child was made.
pid_t PyInstallProgress::StartChild()
{
    if (HasAttr("fork")) {
        fprintf(stderr, "custom fork found\n");
        PyObject *res = PyObject_CallMethod(callbackInst, "fork", nullptr);
        if (res == nullptr) {
            fprintf(stderr, "fork method invalid\n");
            PrintCallbackError();
            return -1;
        }
        long pid;
        bool ok = ReadInt(res, &pid);
        Py_DECREF(res);
        if (!ok) {
            fprintf(stderr, "custom fork() result could not be parsed?\n");
            return -1;
        }
        fprintf(stderr, "got pid: %ld\n", pid);
        return static_cast<pid_t>(pid);
    }
    FlushStreams();
    PyOS_BeforeFork();
    pid_t pid = fork();
    int err = errno;
    if (pid == 0) {
        PyOS_AfterFork_Child();
        return 0;
    }
    PyOS_AfterFork_Parent();
    if (pid < 0)
        fprintf(stderr, "fork failed: %s\n", strerror(err));
    return pid;
}

void PyInstallProgress::RunChild(pkgPackageManager *manager)
{
    int fd = -1;
    PyObject *writefd = callbackInst != nullptr
                            ? PyObject_GetAttrString(callbackInst, "writefd")
                            : nullptr;
    if (writefd != nullptr) {
        fd = PyObject_AsFileDescriptor(writefd);
        Py_DECREF(writefd);
        if (fd < 0) {
            PrintCallbackError();
            fd = -1;
        } else {
            fprintf(stdout, "got fd: %d\n", fd);
        }
    } else {
        PyErr_Clear();
    }
    int result = pkgPackageManager::Failed;
    try {
        result = InstallWithStatusFd(manager, fd);
    } catch (const std::exception &e) {
        fprintf(stderr, "E: %s\n", e.what());
    } catch (...) {
        fprintf(stderr, "E: unknown C++ exception\n");
    }
    FlushStreams();
    _exit(result);
}

// The result of wait_child (or waitChild): its int, or -1 after a failure.
int PyInstallProgress::WaitCustom()
{
    const char *name = HasAttr("waitChild") ? "waitChild" : "wait_child";
    PyObject *res = PyObject_CallMethod(callbackInst, name, nullptr);
    if (res == nullptr) {
        fprintf(stderr, "waitChild method invalid\n");
        PrintCallbackError();
        return -1;
    }
    long value;
    bool ok = ReadInt(res, &value);
    Py_DECREF(res);
    if (!ok) {
        fprintf(stderr, "custom waitChild() result could not be parsed?\n");
        return -1;
    }
    return static_cast<int>(value);
}

// Waits for child, calling update_interface while it runs; with no such
// method, or once it has raised, the wait blocks rather than spin.  The child's exit code, or RESULT_FAILED when it
// was killed by a signal or could not be waited for.
int PyInstallProgress::WaitPolling(pid_t child)
{
    bool poll = HasAttr("update_interface");
    int status = 0;
    pid_t r;
    for (;;) {
        Py_BEGIN_ALLOW_THREADS
        r = waitpid(child, &status, poll ? WNOHANG : 0);
        Py_END_ALLOW_THREADS
        if (r == 0) {
            poll = RunSimpleCallback("update_interface");
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        break;
    }
    if (r < 0) {
        fprintf(stderr, "waiting for the installing process failed: %s\n", strerror(errno));
        return pkgPackageManager::Failed;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return pkgPackageManager::Failed;
}

pkgPackageManager::OrderResult PyInstallProgress::Run(pkgPackageManager *manager)
{
    pid_t child = StartChild();
    if (child < 0)
        return pkgPackageManager::Failed;
    SetAttr("child_pid", PyLong_FromLong(child));
    if (child == 0)
        RunChild(manager);

    RunSimpleCallback("start_update");
    int result;
    if (HasAttr("waitChild") || HasAttr("wait_child")) {
        result = WaitCustom();
        if (result < 0)
            return pkgPackageManager::Failed;
    } else {
        result = WaitPolling(child);
    }
    RunSimpleCallback("finish_update");
    // A custom wait_child may answer any number: only the three order
    // results mean something to the caller.
    if (result > pkgPackageManager::Incomplete)
        return pkgPackageManager::Failed;
    return static_cast<pkgPackageManager::OrderResult>(result);
}

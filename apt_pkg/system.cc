// Start-up of libapt-pkg, message translation, the configured
// architectures and opening of clear-signed files.
#include "apt_pkg.h"

#include <apt-pkg/aptconfiguration.h>
#include <apt-pkg/error.h>
#include <apt-pkg/fileutl.h>
#include <apt-pkg/gpgv.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgsystem.h>

#include <libintl.h>
#include <unistd.h>

#include <string>
#include <vector>

// Wraps the library's start-up calls and a few helpers as module functions, most of them working
// on its global state: _config, _system and the _error queue. The configuration must be loaded
// before the system is set up, because pkgInitSystem reads it to choose _system. The start-up
// calls do not test the library's return values; failures reach Python when HandleErrors looks at
// the error queue.
const char doc_init_config[] =
    "init_config()\n--\n\n"
    "init_config()\n\n"
    "Load the default configuration and the configuration files into\n"
    "apt_pkg.config.";

PyObject *apt_init_config(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    pkgInitConfig(*_config);
    // HandleErrors takes over the reference it is given, so None is counted first.
    Py_INCREF(Py_None);
    return HandleErrors(Py_None);
}

const char doc_init_system[] =
    "init_system()\n--\n\n"
    "init_system()\n\n"
    "Set up the packaging system (dpkg) from apt_pkg.config.";

PyObject *apt_init_system(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    // _system is passed by reference: the library points it at the packaging system that fits the
    // configuration.
    pkgInitSystem(*_config, _system);
    Py_INCREF(Py_None);
    return HandleErrors(Py_None);
}

const char doc_init[] =
    "init()\n--\n\n"
    "init()\n\n"
    "Shorthand for init_config() followed by init_system().";

PyObject *apt_init(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    // Failures show through the error queue, which HandleErrors reports.
    pkgInitConfig(*_config);
    // Runs whatever the first call returned, so errors queued by either step are dealt with
    // together at the end.
    pkgInitSystem(*_config, _system);
    Py_INCREF(Py_None);
    return HandleErrors(Py_None);
}

const char doc_gettext[] =
    "gettext(msg, domain='quillon', /)\n--\n\n"
    "gettext(msg: str[, domain: str = 'quillon']) -> str\n\n"
    "Translate msg with the message catalogue of domain.";

PyObject *apt_gettext(PyObject *, PyObject *args)
{
    const char *msg;
    const char *domain = "quillon";
    if (!PyArg_ParseTuple(args, "s|s:gettext", &msg, &domain))
        return nullptr;
    // When the domain has no translation, dgettext returns msg itself, so the caller gets the
    // original text back.
    const char *text = dgettext(domain, msg);
    return PyUnicode_FromString(text != nullptr ? text : "");
}

const char doc_get_architectures[] =
    "get_architectures()\n--\n\n"
    "get_architectures() -> list\n\n"
    "The architectures packages may be installed for, native first.";

PyObject *apt_get_architectures(PyObject *, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    // The true lets the library reuse the list it worked out earlier.
    std::vector<std::string> archs = APT::Configuration::getArchitectures(true);
    PyObject *list = PyList_New(archs.size());
    if (list == nullptr)
        return nullptr;
    for (size_t i = 0; i < archs.size(); i++) {
        PyObject *arch = PyUnicode_FromStringAndSize(archs[i].data(), archs[i].size());
        if (arch == nullptr) {
            // The list can be released half-filled, because its unset slots are null and are
            // skipped.
            Py_DECREF(list);
            return nullptr;
        }
        // Takes over the reference to arch, so there is no release after it.
        PyList_SET_ITEM(list, i, arch);
    }
    return list;
}

const char doc_open_maybe_clear_signed_file[] =
    "open_maybe_clear_signed_file(file, /)\n--\n\n"
    "open_maybe_clear_signed_file(file: str) -> int\n\n"
    "Open a file that may be clear-signed and return a new descriptor\n"
    "reading its message part, or -1; the caller closes the descriptor.\n"
    "The signature is not checked.";

PyObject *apt_open_maybe_clear_signed_file(PyObject *, PyObject *args)
{
    PyApt_Filename file;
    if (!PyArg_ParseTuple(args, "O&", PyApt_Filename::Converter, &file))
        return nullptr;

    // For a clear-signed file the library supplies a descriptor on the extracted message,
    // otherwise one on the file itself; the steps below are the same for both.
    FileFd fd;
    if (!OpenMaybeClearSignedFile(file.path, fd))
        return HandleErrors(PyLong_FromLong(-1));

    // The FileFd closes its descriptor when this call ends: hand out a
    // duplicate that the caller owns.
    int dup_fd = dup(fd.Fd());
    if (dup_fd < 0) {
        // Comes before any other call, while errno still holds the reason dup failed.
        PyErr_SetFromErrno(PyExc_OSError);
        return HandleErrors(nullptr);
    }
    // A descriptor whose result is about to be replaced by an exception
    // would leak.
    if (_error->PendingError())
        close(dup_fd);
    return HandleErrors(PyLong_FromLong(dup_fd));
}

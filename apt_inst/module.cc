// The apt_inst module entry: its types and the exception it shares with
// apt_pkg.
#include "apt_inst.h"

static const char module_doc[] =
    "Functions for working with ar/tar archives and .deb packages.\n\n"
    "This module provides useful classes and functions to work with\n"
    "archives, modelled after the 'TarFile' class in the 'tarfile' module.";

// The state size of -1 goes with state kept in globals, here PyAptError and the static types,
// which sub-interpreters cannot have separately.
static struct PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT, "apt_inst", module_doc, -1, nullptr, nullptr, nullptr, nullptr,
    nullptr,
};

namespace {
struct NamedType {
    const char *name;
    PyTypeObject *type;
};

const NamedType module_types[] = {
    {"ArMember", &PyArMember_Type}, {"ArArchive", &PyArArchive_Type},
    {"DebFile", &PyDebFile_Type},   {"TarFile", &PyTarFile_Type},
    {"TarMember", &PyTarMember_Type}, {"__FileFd", &PyFileFd_Type},
};
} // namespace

extern "C" APT_PY_API PyObject *PyInit_apt_inst()
{
    PyObject *module = PyModule_Create(&moduledef);
    if (module == nullptr)
        return nullptr;

    // Errors are apt_pkg.Error itself, so that one except clause serves
    // both modules.
    PyObject *apt_pkg = PyImport_ImportModule("apt_pkg");
    if (apt_pkg == nullptr)
        goto fail;
    // Releases the reference an earlier initialisation may have left; a failed lookup stores null,
    // tested below.
    Py_XSETREF(PyAptError, PyObject_GetAttrString(apt_pkg, "Error"));
    Py_DECREF(apt_pkg);
    if (PyAptError == nullptr)
        goto fail;
    // PyModule_AddObject takes over a reference only on success, so the global keeps its own and
    // the failure branch drops the extra one.
    Py_INCREF(PyAptError);
    if (PyModule_AddObject(module, "Error", PyAptError) < 0) {
        Py_DECREF(PyAptError);
        goto fail;
    }

    for (const NamedType &t : module_types) {
        // Readying fills in inherited slots and the method tables, so it comes before the type is
        // published.
        if (PyType_Ready(t.type) < 0)
            goto fail;
        Py_INCREF(t.type);
        if (PyModule_AddObject(module, t.name, reinterpret_cast<PyObject *>(t.type)) < 0) {
            Py_DECREF(t.type);
            goto fail;
        }
    }
    return module;

// The failing call has already set the Python exception; releasing the module also releases what
// was added to it.
fail:
    Py_DECREF(module);
    return nullptr;
}

// Version comparison, relation checks and upstream versions through the
// packaging system's versioning rules.
#include "apt_pkg.h"

#include <apt-pkg/deblistparser.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/version.h>

#include <cstring>
#include <string>

// _system is set by init_system(); before that no versioning rules exist.
static pkgVersioningSystem *VersioningSystem()
{
    if (_system == nullptr) {
        PyErr_SetString(PyExc_ValueError, "_system not initialized");
        return nullptr;
    }
    return _system->VS;
}

const char doc_version_compare[] =
    "version_compare(a, b, /)\n--\n\n"
    "version_compare(a: str, b: str) -> int\n\n"
    "Compare two versions: negative if a is older than b, 0 if they are\n"
    "equal, positive if a is newer.";

// The fast calling convention: comparisons run in tight loops, and the
// argument tuple of the classic one costs more than the comparison itself.
PyObject *apt_version_compare(PyObject *, PyObject *const *args, Py_ssize_t nargs)
{
    const char *a, *b;
    Py_ssize_t a_len, b_len;
    if (!_PyArg_ParseStack(args, nargs, "s#s#:version_compare", &a, &a_len, &b, &b_len))
        return nullptr;
    pkgVersioningSystem *vs = VersioningSystem();
    if (vs == nullptr)
        return nullptr;
    return PyLong_FromLong(vs->DoCmpVersion(a, a + a_len, b, b + b_len));
}

const char doc_check_dep[] =
    "check_dep(pkg_ver, dep_op, dep_ver, /)\n--\n\n"
    "check_dep(pkg_ver: str, dep_op: str, dep_ver: str) -> bool\n\n"
    "Whether pkg_ver satisfies the relation dep_op dep_ver; '<' and '>'\n"
    "are strict, like '<<' and '>>'.";

PyObject *apt_check_dep(PyObject *, PyObject *args)
{
    const char *pkg_ver, *op_text, *dep_ver;
    if (!PyArg_ParseTuple(args, "sss", &pkg_ver, &op_text, &dep_ver))
        return nullptr;

    if (strcmp(op_text, ">") == 0)
        op_text = ">>";
    else if (strcmp(op_text, "<") == 0)
        op_text = "<<";

    // The operator is checked before the system, so that a bad operator is
    // reported even before initialisation.
    unsigned int op = 0;
    const char *end = debListParser::ConvertRelation(op_text, op);
    if (end == nullptr || *end != '\0') {
        PyErr_SetString(PyExc_ValueError, "Bad comparison operation");
        return nullptr;
    }

    pkgVersioningSystem *vs = VersioningSystem();
    if (vs == nullptr)
        return nullptr;
    return PyBool_FromLong(vs->CheckDep(pkg_ver, op, dep_ver));
}

const char doc_upstream_version[] =
    "upstream_version(ver, /)\n--\n\n"
    "upstream_version(ver: str) -> str\n\n"
    "The upstream part of a version: without epoch and revision.";

PyObject *apt_upstream_version(PyObject *, PyObject *args)
{
    const char *ver;
    if (!PyArg_ParseTuple(args, "s", &ver))
        return nullptr;
    pkgVersioningSystem *vs = VersioningSystem();
    if (vs == nullptr)
        return nullptr;
    std::string up = vs->UpstreamVersion(ver);
    return PyUnicode_FromStringAndSize(up.data(), up.size());
}

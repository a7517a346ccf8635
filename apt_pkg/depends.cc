// Parsing of dependency fields (Depends, Build-Depends, …) into or-groups.
#include "apt_pkg.h"

#include <apt-pkg/deblistparser.h>
#include <apt-pkg/pkgcache.h>

#include <stdexcept>
#include <string>

// The '>' bytes after the private copy of the text (see ParseDepends):
// two stop the library for every text of up to six characters over the
// field syntax's alphabet; the rest is margin.
static constexpr size_t kStopBytes = 16;

// Returns a list of or-groups, each a non-empty list of
// (name, version, operator) tuples.  Alternatives that an architecture or
// profile restriction excludes come back with an empty name and are left
// out; a group left empty is left out too.
static PyObject *ParseDepends(PyObject *args, PyObject *kwds, bool ParseArchFlags,
                              bool ParseRestrictionsList, const char *format)
{
    static const char *kwlist[] = {"s", "strip_multi_arch", "architecture", nullptr};
    const char *start;
    Py_ssize_t len;
    unsigned char strip_multi_arch = 1;
    const char *arch = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, format, const_cast<char **>(kwlist), &start,
                                     &len, &strip_multi_arch, &arch))
        return nullptr;

    PyObject *result = PyList_New(0);
    if (result == nullptr)
        return nullptr;
    PyObject *group = nullptr;
    // libapt-pkg reads past the end it is given when a profile list is
    // left open after a blank ("r < "), until it meets a '>'.  It parses a
    // private copy whose end is followed by enough '>' to stop it there;
    // no well-formed text is read past its end, so results are unchanged.
    std::string text(start, len);
    text.append(kStopBytes, '>');
    const char *pos = text.data();
    const char *const stop = pos + len;
    std::string arch_text = arch != nullptr ? arch : "";

    while (pos != stop) {
        std::string package, version;
        unsigned int op = 0;
        const char *next;
        try {
            if (arch != nullptr)
                next = debListParser::ParseDepends(pos, stop, package, version, op,
                                                   ParseArchFlags, strip_multi_arch,
                                                   ParseRestrictionsList, arch_text);
            else
                next = debListParser::ParseDepends(pos, stop, package, version, op,
                                                   ParseArchFlags, strip_multi_arch,
                                                   ParseRestrictionsList);
        } catch (const std::length_error &) {
            // Blanks inside "[...]" or "<...>" make the library build a
            // string of negative length (std::length_error): the text is
            // malformed, as parse_depends reports for the same text.
            next = nullptr;
        }
        if (next == nullptr || next < pos || next > stop) {
            PyErr_SetString(PyExc_ValueError, "Problem Parsing Dependency");
            goto error;
        }
        pos = next;

        if (group == nullptr && (group = PyList_New(0)) == nullptr)
            goto error;

        if (!package.empty()) {
            PyObject *item = Py_BuildValue("(sss)", package.c_str(), version.c_str(),
                                           pkgCache::CompType(op));
            if (item == nullptr || PyList_Append(group, item) < 0) {
                Py_XDECREF(item);
                goto error;
            }
            Py_DECREF(item);
        }

        // An or-bar continues the group; "a |" at the very end leaves it
        // open, and it is closed below like any other.
        if ((op & pkgCache::Dep::Or) == pkgCache::Dep::Or && pos != stop)
            continue;

        if (PyList_GET_SIZE(group) != 0 && PyList_Append(result, group) < 0)
            goto error;
        Py_CLEAR(group);
    }
    return result;

error:
    Py_XDECREF(group);
    Py_DECREF(result);
    return nullptr;
}

const char doc_parse_depends[] =
    "parse_depends(s, strip_multi_arch=True, architecture=...)\n--\n\n"
    "parse_depends(s: str[, strip_multi_arch : bool = True[, architecture : string]]) -> list\n\n"
    "Parse a dependency field into a list of or-groups, each a list of\n"
    "(name, version, operator) tuples.  With strip_multi_arch a ':any'\n"
    "qualifier is dropped from names.  The operator is one of '<', '<=',\n"
    "'=', '!=', '>=', '>' or ''.";

PyObject *apt_parse_depends(PyObject *, PyObject *args, PyObject *kwds)
{
    return ParseDepends(args, kwds, false, false, "s#|bs:parse_depends");
}

const char doc_parse_src_depends[] =
    "parse_src_depends(s, strip_multi_arch=True, architecture=...)\n--\n\n"
    "parse_src_depends(s: str[, strip_multi_arch : bool = True[, architecture : string]]) -> list\n\n"
    "Like parse_depends(), for build-dependency fields: alternatives whose\n"
    "architecture list or build-profile restrictions exclude the given (or\n"
    "native) architecture are left out.";

PyObject *apt_parse_src_depends(PyObject *, PyObject *args, PyObject *kwds)
{
    return ParseDepends(args, kwds, true, true, "s#|bs:parse_src_depends");
}

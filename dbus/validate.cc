// Validation of bus names, member names, interface and error names and
// object paths.  libdbus aborts the process when handed an invalid name, so
// every name is checked here first; the rules are at least as strict as
// libdbus's own.
#include "ductwork.h"

#include <cstring>

// Checks each kind of name in a single pass over its bytes, with ASCII helpers that do not depend
// on the locale. A validator returns true, or false with a ValueError set that tells which rule
// was broken. For dotted names the scan carries just the previous character and whether a dot was
// seen, which is enough to find empty elements and names of one element without splitting. The
// functions at the end wrap the validators for Python: they return None for a valid name and let
// the ValueError through otherwise.
static inline bool is_ascii_alpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

static inline bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// PyErr_Format's %c takes an int code point. Where char is signed, the byte 0xC3 would arrive as
// -61, which is out of range for %c; going through unsigned char makes it 195.
static inline int as_char(char c)
{
    return static_cast<unsigned char>(c);
}

// The flags say which of the two forms the caller accepts: ":1.5" needs may_be_unique,
// "com.example.App" needs may_be_not_unique. With both false, no name passes. name must not be
// null.
bool dbus_py_validate_bus_name(const char *name, bool may_be_unique, bool may_be_not_unique)
{
    if (name[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Invalid bus name: may not be empty");
        return false;
    }
    bool unique = name[0] == ':';
    if (unique && !may_be_unique) {
        PyErr_Format(PyExc_ValueError,
                     "Invalid well-known bus name '%s':only unique names may start with ':'",
                     name);
        return false;
    }
    if (!unique && !may_be_not_unique) {
        PyErr_Format(PyExc_ValueError,
                     "Invalid unique bus name '%s': unique names must start with ':'", name);
        return false;
    }
    // The limit counts bytes and includes the leading ':', so 255 bytes pass and 256 fail.
    if (strlen(name) > 255) {
        PyErr_Format(PyExc_ValueError, "Invalid bus name '%s': too long (> 255 characters)",
                     name);
        return false;
    }
    bool dot = false;
    // '\0' means that no character has been scanned yet, which is how the well-known branch
    // recognises the first one.
    char last = '\0';
    const char *p;
    if (unique) {
        p = name + 1;
        if (*p == '\0') {
            PyErr_Format(PyExc_ValueError, "Invalid bus name '%s': must contain '.'", name);
            return false;
        }
        // The loop below compares a dot only with a previous dot, so without this test ":.1" would
        // pass.
        if (*p == '.') {
            PyErr_Format(PyExc_ValueError, "Invalid bus name '%s': must not start with '.'",
                         name);
            return false;
        }
        // Elements of a unique name may begin with a digit, so digits get no test of their own
        // here: ":1.42" is valid.
        for (; *p; p++) {
            if (*p == '.') {
                dot = true;
                if (last == '.') {
                    PyErr_Format(PyExc_ValueError,
                                 "Invalid bus name '%s': contains substring '..'", name);
                    return false;
                }
            }
            else if (!is_ascii_alpha(*p) && !is_ascii_digit(*p) && *p != '_' && *p != '-') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid bus name '%s': contains invalid character '%c'", name,
                             as_char(*p));
                return false;
            }
            last = *p;
        }
    }
    else {
        // Here each element must begin with a letter, '_' or '-'. In "org.7zip" the '7' is met
        // while last is '.', so the name is rejected; in "org.zip7" last is 'p' and the digit is
        // accepted.
        for (p = name; *p; p++) {
            if (*p == '.') {
                dot = true;
                if (last == '.') {
                    PyErr_Format(PyExc_ValueError,
                                 "Invalid bus name '%s': contains substring '..'", name);
                    return false;
                }
                // No earlier character means that the dot opens the name, leaving the first
                // element empty.
                if (last == '\0') {
                    PyErr_Format(PyExc_ValueError,
                                 "Invalid bus name '%s': must not start with '.'", name);
                    return false;
                }
            }
            else if (is_ascii_digit(*p)) {
                if (last == '.') {
                    PyErr_Format(PyExc_ValueError,
                                 "Invalid bus name '%s': a digit may not follow '.' except "
                                 "in a unique name starting with ':'",
                                 name);
                    return false;
                }
                if (last == '\0') {
                    PyErr_Format(PyExc_ValueError,
                                 "Invalid bus name '%s': must not start with a digit", name);
                    return false;
                }
            }
            else if (!is_ascii_alpha(*p) && *p != '_' && *p != '-') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid bus name '%s': contains invalid character '%c'", name,
                             as_char(*p));
                return false;
            }
            // Updated only after the checks, which need the character before the current one.
            last = *p;
        }
    }
    // The loop finds an empty element only when something follows it, so the last element of
    // "org." has to be tested after the scan.
    if (last == '.') {
        PyErr_Format(PyExc_ValueError, "Invalid bus name '%s': must not end with '.'", name);
        return false;
    }
    // At least two elements are required: "org" and ":1" both pass the scan and fail here.
    if (!dot) {
        PyErr_Format(PyExc_ValueError, "Invalid bus name '%s': must contain '.'", name);
        return false;
    }
    return true;
}

// A member name is one element, so '.' is refused as an invalid character, and so is '-', which
// bus names allow.
bool dbus_py_validate_member_name(const char *name)
{
    if (name[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Invalid member name: may not be empty");
        return false;
    }
    if (strlen(name) > 255) {
        PyErr_Format(PyExc_ValueError, "Invalid member name '%s': too long (> 255 characters)",
                     name);
        return false;
    }
    for (const char *p = name; *p; p++) {
        if (is_ascii_digit(*p)) {
            // Only the first position is closed to digits: "Get2" is valid, "2Get" is not.
            if (p == name) {
                PyErr_Format(PyExc_ValueError,
                             "Invalid member name '%s': must not start with a digit", name);
                return false;
            }
        }
        else if (!is_ascii_alpha(*p) && *p != '_') {
            PyErr_Format(PyExc_ValueError,
                         "Invalid member name '%s': contains invalid character '%c'", name,
                         as_char(*p));
            return false;
        }
    }
    return true;
}

// Serves error names as well, hence the wording of the messages. The rules are those of a
// well-known bus name except that '-' is not allowed: "com.example.My_App" passes,
// "com.example.My-App" does not.
bool dbus_py_validate_interface_name(const char *name)
{
    if (name[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Invalid interface or error name: may not be empty");
        return false;
    }
    if (strlen(name) > 255) {
        PyErr_Format(PyExc_ValueError,
                     "Invalid interface or error name '%s': too long (> 255 characters)", name);
        return false;
    }
    bool dot = false;
    char last = '\0';
    for (const char *p = name; *p; p++) {
        if (*p == '.') {
            dot = true;
            // Two dots in a row would enclose an empty element, as in "com..App".
            if (last == '.') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid interface or error name '%s': contains substring '..'",
                             name);
                return false;
            }
            if (last == '\0') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid interface or error name '%s': must not start with '.'",
                             name);
                return false;
            }
        }
        else if (is_ascii_digit(*p)) {
            // Applies to every element after the first; the test on '\0' below covers the first
            // one.
            if (last == '.') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid interface or error name '%s': a digit may not follow '.'",
                             name);
                return false;
            }
            if (last == '\0') {
                PyErr_Format(PyExc_ValueError,
                             "Invalid interface or error name '%s': must not start with a digit",
                             name);
                return false;
            }
        }
        else if (!is_ascii_alpha(*p) && *p != '_') {
            PyErr_Format(PyExc_ValueError,
                         "Invalid interface or error name '%s': contains invalid character '%c'",
                         name, as_char(*p));
            return false;
        }
        last = *p;
    }
    // A trailing dot has no successor for the loop to compare it with, so it is caught here.
    if (last == '.') {
        PyErr_Format(PyExc_ValueError,
                     "Invalid interface or error name '%s': must not end with '.'", name);
        return false;
    }
    if (!dot) {
        PyErr_Format(PyExc_ValueError, "Invalid interface or error name '%s': must contain '.'",
                     name);
        return false;
    }
    return true;
}

// Unlike the other names, a path has no length limit here, and its elements may begin with a
// digit: "/org/7" is valid.
bool dbus_py_validate_object_path(const char *path)
{
    // The empty string fails here too, since its first byte is the terminator. After this test
    // path[1] can be read.
    if (path[0] != '/') {
        PyErr_Format(PyExc_ValueError, "Invalid object path '%s': does not start with '/'",
                     path);
        return false;
    }
    // The root path "/" is the one path that may end with a slash, so it has to be accepted before
    // the final check.
    if (path[1] == '\0')
        return true;
    const char *p;
    for (p = path + 1; *p; p++) {
        if (*p == '/') {
            // p starts at path + 1, so p[-1] is in bounds even on the first pass, where it is the
            // leading slash; "//a" is rejected there.
            if (p[-1] == '/') {
                PyErr_Format(PyExc_ValueError, "Invalid object path '%s': contains substring '//'",
                             path);
                return false;
            }
        }
        else if (!is_ascii_alpha(*p) && !is_ascii_digit(*p) && *p != '_') {
            PyErr_Format(PyExc_ValueError,
                         "Invalid object path '%s': contains invalid character '%c'", path,
                         as_char(*p));
            return false;
        }
    }
    // p now points at the terminator and p[-1] is the last character, so "/org/" is rejected.
    if (p[-1] == '/') {
        PyErr_Format(PyExc_ValueError, "Invalid object path '%s': ends with '/' and is not just '/'",
                     path);
        return false;
    }
    return true;
}

// ---- module functions ----

PyObject *dbus_py_validate_bus_name_func(PyObject *, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"name", "allow_unique", "allow_well_known", nullptr};
    const char *name;
    // Both forms are accepted unless the caller passes 0 or False for one of them.
    int allow_unique = 1, allow_well_known = 1;
    // The "s" format accepts only a str without embedded null characters, so the validator sees
    // the whole name. The C string belongs to the argument and is not freed here.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "s|ii:validate_bus_name",
                                     const_cast<char **>(kwlist), &name, &allow_unique,
                                     &allow_well_known))
        return nullptr;
    // The validator has already set the ValueError, so returning null is all that is needed to
    // raise it.
    if (!dbus_py_validate_bus_name(name, allow_unique != 0, allow_well_known != 0))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *dbus_py_validate_member_name_func(PyObject *, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s:validate_member_name", &name))
        return nullptr;
    if (!dbus_py_validate_member_name(name))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject *dbus_py_validate_interface_name_func(PyObject *, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s:validate_interface_name", &name))
        return nullptr;
    if (!dbus_py_validate_interface_name(name))
        return nullptr;
    Py_RETURN_NONE;
}

// An argument that is not a str raises TypeError from the parser, before the path rules are
// applied.
PyObject *dbus_py_validate_object_path_func(PyObject *, PyObject *args)
{
    const char *path;
    if (!PyArg_ParseTuple(args, "s:validate_object_path", &path))
        return nullptr;
    if (!dbus_py_validate_object_path(path))
        return nullptr;
    Py_RETURN_NONE;
}

// The module's string utilities: libapt-pkg's quoting, Base64, URI to
// file name, time and size formatting, boolean words and domain lists.
#include "apt_pkg.h"

#include "acquire.h"

#include <apt-pkg/strutl.h>

namespace {

// Runs f, which returns a string, and gives its text (UTF-8).
template <class F> PyObject *TextOf(F f)
{
    // The string that f returns is a temporary, which lives until StringText has made the Python
    // text from it.
    return StringText(f());
}

} // namespace

const char doc_quote_string[] =
    "quote_string(string, repl, /)\n--\n\n"
    "quote_string(string: str, repl: str) -> str\n\n"
    "Replace the characters of string that a URL may not hold, and those\n"
    "in repl, by a percent sign and two hex digits.";

// The "s" format refuses a str with an embedded NUL (ValueError), so neither argument can be cut
// short when it becomes a C++ string.
PyObject *apt_quote_string(PyObject *, PyObject *args)
{
    const char *str, *repl;
    if (!PyArg_ParseTuple(args, "ss", &str, &repl))
        return nullptr;
    return TextOf([&] { return QuoteString(str, repl); });
}

const char doc_dequote_string[] =
    "dequote_string(string, /)\n--\n\n"
    "dequote_string(string: str) -> str\n\n"
    "Decode the percent escapes of string.  UnicodeDecodeError if the\n"
    "bytes they give are not UTF-8.";

// Example: 'a%20b' gives 'a b', while '%ff' gives the single byte 0xff, which is not valid UTF-8
// and so raises.
PyObject *apt_dequote_string(PyObject *, PyObject *args)
{
    const char *str;
    if (!PyArg_ParseTuple(args, "s", &str))
        return nullptr;
    return TextOf([&] { return DeQuoteString(str); });
}

const char doc_base64_encode[] =
    "base64_encode(value, /)\n--\n\n"
    "base64_encode(value: bytes) -> str\n\n"
    "The Base64 encoding of value (which may hold no NUL byte).";

// The "y" format takes bytes-like objects and refuses str with TypeError. It also raises
// ValueError for an embedded NUL, so the pointer marks the whole value when the library reads it
// as a C string. Example: b'abc' gives 'YWJj'.
PyObject *apt_base64_encode(PyObject *, PyObject *args)
{
    const char *value;
    if (!PyArg_ParseTuple(args, "y", &value))
        return nullptr;
    return TextOf([&] { return Base64Encode(value); });
}

const char doc_uri_to_filename[] =
    "uri_to_filename(uri, /)\n--\n\n"
    "uri_to_filename(uri: str) -> str\n\n"
    "The file name under which the lists directory keeps uri.";

PyObject *apt_uri_to_filename(PyObject *, PyObject *args)
{
    const char *uri;
    if (!PyArg_ParseTuple(args, "s", &uri))
        return nullptr;
    std::string name = URItoFileName(uri);
    // A file name is bytes on disk, so it is decoded with the filesystem encoding and not as plain
    // UTF-8 text. Python's matching encoder, os.fsencode(), then gives back the same bytes.
    return PyUnicode_DecodeFSDefaultAndSize(name.data(), name.size());
}

const char doc_time_to_str[] =
    "time_to_str(seconds, /)\n--\n\n"
    "time_to_str(seconds: int) -> str\n\n"
    "A duration in days, hours, minutes and seconds, such as '1h 2min 5s'.";

// Example: 3725 seconds is 3600 + 2 * 60 + 5 and gives '1h 2min 5s'.
PyObject *apt_time_to_str(PyObject *, PyObject *args)
{
    unsigned long seconds;
    if (!PyArg_ParseTuple(args, "k", &seconds))
        return nullptr;
    return TextOf([&] { return TimeToStr(seconds); });
}

const char doc_time_rfc1123[] =
    "time_rfc1123(unixtime, /)\n--\n\n"
    "time_rfc1123(unixtime: int) -> str\n\n"
    "The time as an RFC 1123 date in GMT, such as\n"
    "'Thu, 01 Jan 1970 00:00:00 GMT'; '' for a time out of range.";

PyObject *apt_time_rfc1123(PyObject *, PyObject *args)
{
    long long unixtime;
    // Parsed as long long because the argument formats have no code for time_t, whose width
    // depends on the platform. An int beyond long long raises OverflowError here.
    if (!PyArg_ParseTuple(args, "L", &unixtime))
        return nullptr;
    // The library's second argument chooses "+0000" over "GMT".
    return TextOf([&] { return TimeRFC1123(static_cast<time_t>(unixtime), false); });
}

const char doc_size_to_str[] =
    "size_to_str(bytes, /)\n--\n\n"
    "size_to_str(bytes: int | float) -> str\n\n"
    "A size with an SI prefix (base 10), such as '1234 k'.";

PyObject *apt_size_to_str(PyObject *, PyObject *args)
{
    PyObject *obj;
    if (!PyArg_ParseTuple(args, "O", &obj))
        return nullptr;
    // The type is tested by hand so that only int, float and their subclasses pass, which includes
    // bool. Converting to double also lets in ints larger than a C long, with the precision of a
    // double.
    double size;
    if (PyLong_Check(obj))
        size = PyLong_AsDouble(obj);
    else if (PyFloat_Check(obj))
        size = PyFloat_AsDouble(obj);
    else {
        PyErr_SetString(PyExc_TypeError, "Only understand integers and floats");
        return nullptr;
    }
    // -1 is both the error marker of the conversions and a possible size, so the pending exception
    // decides: -1 itself goes on to the library, while 10**400 raises OverflowError.
    if (size == -1 && PyErr_Occurred())
        return nullptr;
    return TextOf([&] { return SizeToStr(size); });
}

const char doc_string_to_bool[] =
    "string_to_bool(string, /)\n--\n\n"
    "string_to_bool(string: str) -> int\n\n"
    "1 for a word meaning true (yes, true, on, …), 0 for one meaning false,\n"
    "-1 for anything else.";

PyObject *apt_string_to_bool(PyObject *, PyObject *args)
{
    const char *str;
    if (!PyArg_ParseTuple(args, "s", &str))
        return nullptr;
    // The second argument is what the library returns for a word it does not know. Python treats
    // -1 as true, so callers have to compare the result and not just test it.
    return PyLong_FromLong(StringToBool(str, -1));
}

const char doc_str_to_time[] =
    "str_to_time(rfc_time, /)\n--\n\n"
    "str_to_time(rfc_time: str) -> int\n\n"
    "The Unix time of an RFC 1123 date in UTC (zone GMT, UTC, Z or\n"
    "+0000), or None when the text is no such date.";

PyObject *apt_str_to_time(PyObject *, PyObject *args)
{
    const char *str;
    if (!PyArg_ParseTuple(args, "s", &str))
        return nullptr;
    time_t result = 0;
    // Text that cannot be parsed is an ordinary answer and gives None. The start of 1970 gives 0,
    // which is false in Python too, so callers should test for None explicitly.
    if (!RFC1123StrToTime(str, result))
        Py_RETURN_NONE;
    // long long keeps a 64-bit time_t whole even where long has 32 bits.
    return PyLong_FromLongLong(result);
}

const char doc_check_domain_list[] =
    "check_domain_list(host, domains, /)\n--\n\n"
    "check_domain_list(host: str, domains: str) -> bool\n\n"
    "Whether host lies in one of the comma-separated domains.";

// A host in none of the domains gives False, not an exception.
PyObject *apt_check_domain_list(PyObject *, PyObject *args)
{
    const char *host, *list;
    if (!PyArg_ParseTuple(args, "ss", &host, &list))
        return nullptr;
    return PyBool_FromLong(CheckDomainList(host, list));
}

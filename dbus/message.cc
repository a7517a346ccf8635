// Message and its four subclasses: construction, header fields, flags,
// serials, copies and the wrapping of messages that libdbus hands over.
#include "ductwork.h"

#include <algorithm>
#include <cstring>
#include <vector>

// Raises the exception for a wrapper whose msg is null. It passes on the result of
// dbus_py_raise_exception; the callers in this file ignore that result and return their own null.
PyObject *DBusPy_RaiseUnusableMessage()
{
    return dbus_py_raise_exception(
        "Message object is uninitialized, or has become unusable due to error while "
        "appending arguments");
}

// ---- the sent state ----

bool DBusPyMessage_MarkSent(DBusMessage *msg)
{
    // The value stored is the message's own address, used only as a non-null mark: no reference is
    // taken and no free function is given, so the mark cannot keep the message alive. A false
    // result means libdbus had no memory for the slot, and the message then still counts as
    // unsent.
    return dbus_message_set_data(msg, dbus_py_message_sent_slot, msg, nullptr);
}

// The mark belongs to the DBusMessage and not to the Python wrapper, so two wrappers around one
// message agree on it.
bool DBusPyMessage_IsSent(DBusMessage *msg)
{
    return dbus_message_get_data(msg, dbus_py_message_sent_slot) != nullptr;
}

// Guards the setters through changeable(): it gives true when the message may be altered, and
// otherwise false with the exception already set, so a caller only has to return its error value.
bool DBusPyMessage_CheckChangeable(DBusMessage *msg)
{
    if (DBusPyMessage_IsSent(msg)) {
        dbus_py_raise_exception("Message has already been sent and can no longer be changed");
        return false;
    }
    return true;
}

// ---- appends running ----

// Nesting is shallow and rare, so a short list does.
static std::vector<DBusMessage *> appending;

// Notes that a writer is at work on msg. The list holds bare pointers without a reference, so the
// message has to outlive its entry; set_message() helps by refusing to replace a message that is
// listed. Each call needs a matching DBusPyMessage_EndAppend on every way out, errors included, or
// the message stays barred from appends and re-initialisation.
void DBusPyMessage_BeginAppend(DBusMessage *msg)
{
    appending.push_back(msg);
}

void DBusPyMessage_EndAppend(DBusMessage *msg)
{
    // Removes a single entry. Had a message been listed twice, the first call here would leave one
    // entry and the message would still count as being appended to. A message that is not listed
    // is ignored, since erasing end() would be undefined.
    auto it = std::find(appending.begin(), appending.end(), msg);
    if (it != appending.end())
        appending.erase(it);
}

// True when no append is running on msg, otherwise false with RuntimeError set. Converting an
// argument can run Python code, and that code could reach the same message again; this check is
// what stops it from disturbing a half-written body.
bool DBusPyMessage_CheckNotAppending(DBusMessage *msg)
{
    if (std::find(appending.begin(), appending.end(), msg) == appending.end())
        return true;
    PyErr_SetString(PyExc_RuntimeError,
                    "Message is being appended to: it cannot be appended to or re-initialised "
                    "until that append has finished");
    return false;
}

// ---- wrapping ----

PyObject *DBusPyMessage_ConsumeDBusMessage(DBusMessage *msg)
{
    // Takes over the caller's reference to msg on success and on failure alike, so the caller must
    // not unref it afterwards. The Python class follows from the message's own type field.
    PyTypeObject *type;
    switch (dbus_message_get_type(msg)) {
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
        type = &DBusPyMethodCallMessage_Type;
        break;
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
        type = &DBusPyMethodReturnMessage_Type;
        break;
    case DBUS_MESSAGE_TYPE_ERROR:
        type = &DBusPyErrorMessage_Type;
        break;
    case DBUS_MESSAGE_TYPE_SIGNAL:
        type = &DBusPySignalMessage_Type;
        break;
    // A message of any other type still gets a wrapper, of the base class, so this is a way for a
    // plain Message to hold a message.
    default:
        type = &DBusPyMessage_Type;
    }
    // Only tp_new runs, not tp_init: the __init__ of a subclass would demand arguments and build a
    // second message. The subclasses set no tp_new of their own and inherit Message_tp_new when
    // they are made ready, so dbus_py_init_message_types must have run before this.
    auto *self = reinterpret_cast<DBusPyMessage *>(type->tp_new(type, dbus_py_empty_tuple,
                                                                nullptr));
    if (!self) {
        // The reference was handed over, so it is dropped here; otherwise a failed allocation
        // would leak the message.
        dbus_message_unref(msg);
        return nullptr;
    }
    self->msg = msg;
    return reinterpret_cast<PyObject *>(self);
}

// Gives the message inside obj without adding a reference. The pointer holds only while obj lives
// and is not re-initialised, because set_message() drops the old message; a caller that needs it
// longer must take its own reference. Null comes with an exception set: TypeError for a foreign
// object, the unusable-message exception for an empty wrapper.
DBusMessage *DBusPyMessage_BorrowDBusMessage(PyObject *obj)
{
    if (!PyObject_TypeCheck(obj, &DBusPyMessage_Type)) {
        PyErr_SetString(PyExc_TypeError, "A dbus.lowlevel.Message instance is required");
        return nullptr;
    }
    DBusMessage *msg = reinterpret_cast<DBusPyMessage *>(obj)->msg;
    if (!msg)
        DBusPy_RaiseUnusableMessage();
    return msg;
}

// ---- construction ----

static PyObject *Message_tp_new(PyTypeObject *type, PyObject *, PyObject *)
{
    // The arguments are ignored here and left to tp_init. Until that succeeds msg is null, a state
    // Python code can reach, for instance through a subclass whose __init__ does not call the base
    // one, so code that uses msg has to test it first.
    auto *self = reinterpret_cast<DBusPyMessage *>(type->tp_alloc(type, 0));
    if (self)
        self->msg = nullptr;
    return reinterpret_cast<PyObject *>(self);
}

// Drops the wrapper's one reference. The message itself lives on if libdbus or another holder
// still has a reference to it.
static void Message_tp_dealloc(PyObject *obj)
{
    auto *self = reinterpret_cast<DBusPyMessage *>(obj);
    if (self->msg)
        dbus_message_unref(self->msg);
    // Frees through the object's actual type, which may be a subclass with a different allocator
    // from the base type's.
    Py_TYPE(obj)->tp_free(obj);
}

// Give self its new message; a message with an append running is kept
// (and the new one dropped), since the writer still works on it.
static int set_message(DBusPyMessage *self, DBusMessage *msg)
{
    // Old is non-null when __init__ runs a second time, or runs on an object made by
    // DBusPyMessage_ConsumeDBusMessage. This function owns the reference to msg whatever it
    // returns.
    DBusMessage *old = self->msg;
    if (old && !DBusPyMessage_CheckNotAppending(old)) {
        dbus_message_unref(msg);
        return -1;
    }
    // The new message is in place before the old one is released, so self never points at a freed
    // message.
    self->msg = msg;
    if (old)
        dbus_message_unref(old);
    return 0;
}

static int MethodCallMessage_tp_init(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    // In the format "zszs", z lets destination and interface be None, which arrives as null, while
    // path and method must be str. The pointers belong to the argument objects and stay good for
    // the whole call.
    static const char *kwlist[] = {"destination", "path", "interface", "method", nullptr};
    const char *destination, *path, *interface, *method;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "zszs:__init__", const_cast<char **>(kwlist),
                                     &destination, &path, &interface, &method))
        return -1;
    // Every name is checked before libdbus sees it, because libdbus treats a malformed name as a
    // programming error and not as a failure to report. It also means a null from the constructor
    // below can be put down to lack of memory. A null destination or interface skips its check and
    // leaves that header out.
    if (destination && !dbus_py_validate_bus_name(destination, true, true))
        return -1;
    if (!dbus_py_validate_object_path(path))
        return -1;
    if (interface && !dbus_py_validate_interface_name(interface))
        return -1;
    if (!dbus_py_validate_member_name(method))
        return -1;
    DBusMessage *msg = dbus_message_new_method_call(destination, path, interface, method);
    if (!msg) {
        PyErr_NoMemory();
        return -1;
    }
    return set_message(reinterpret_cast<DBusPyMessage *>(obj), msg);
}

// libdbus aborts on a reply to an uninitialised message, and on a reply
// serial of 0 (a message not sent yet, or a copy); both are refused here.
static DBusMessage *reply_target(PyObject *obj)
{
    DBusMessage *msg = reinterpret_cast<DBusPyMessage *>(obj)->msg;
    if (!msg) {
        PyErr_NoMemory();
        return nullptr;
    }
    // Serials are given out when a message is sent and start above 0, so 0 shows that there is
    // nothing a reply could refer to. A received message carries its sender's serial and passes.
    if (dbus_message_get_serial(msg) == 0) {
        PyErr_SetString(PyExc_ValueError,
                        "Cannot reply to a message that has no serial number (it has not been "
                        "sent)");
        return nullptr;
    }
    return msg;
}

static int MethodReturnMessage_tp_init(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"method_call", nullptr};
    PyObject *other;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!:__init__", const_cast<char **>(kwlist),
                                     &DBusPyMessage_Type, &other))
        return -1;
    // The pointer is borrowed from other. Even when a message is re-initialised as the reply to
    // itself this holds, since the reply is built first and set_message() releases the old message
    // only after that.
    DBusMessage *call = reply_target(other);
    if (!call)
        return -1;
    DBusMessage *msg = dbus_message_new_method_return(call);
    if (!msg) {
        PyErr_NoMemory();
        return -1;
    }
    return set_message(reinterpret_cast<DBusPyMessage *>(obj), msg);
}

static int ErrorMessage_tp_init(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    // error_message is parsed with z: None becomes null, and libdbus then makes an error whose
    // body has no text argument.
    static const char *kwlist[] = {"reply_to", "error_name", "error_message", nullptr};
    PyObject *reply_to;
    const char *error_name, *error_message;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O!sz:__init__", const_cast<char **>(kwlist),
                                     &DBusPyMessage_Type, &reply_to, &error_name, &error_message))
        return -1;
    // The name is checked before the target, so a call with both a bad name and an unsent reply_to
    // reports the name.
    if (!dbus_py_validate_error_name(error_name))
        return -1;
    DBusMessage *call = reply_target(reply_to);
    if (!call)
        return -1;
    DBusMessage *msg = dbus_message_new_error(call, error_name, error_message);
    if (!msg) {
        PyErr_NoMemory();
        return -1;
    }
    return set_message(reinterpret_cast<DBusPyMessage *>(obj), msg);
}

// All three strings are required, unlike in a method call, where the interface may be None. No
// destination is set, so the signal is a broadcast unless set_destination is called later.
static int SignalMessage_tp_init(PyObject *obj, PyObject *args, PyObject *kwargs)
{
    static const char *kwlist[] = {"path", "interface", "name", nullptr};
    const char *path, *interface, *name;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "sss:__init__", const_cast<char **>(kwlist),
                                     &path, &interface, &name))
        return -1;
    // The checks run from left to right and stop at the first that fails, so one exception is set,
    // for the first bad argument.
    if (!dbus_py_validate_object_path(path) || !dbus_py_validate_interface_name(interface) ||
        !dbus_py_validate_member_name(name))
        return -1;
    DBusMessage *msg = dbus_message_new_signal(path, interface, name);
    if (!msg) {
        PyErr_NoMemory();
        return -1;
    }
    return set_message(reinterpret_cast<DBusPyMessage *>(obj), msg);
}

// ---- methods ----

#define SELF reinterpret_cast<DBusPyMessage *>(obj)

// The message of self for a reading method, or null with the
// uninitialised-message exception set.
static inline DBusMessage *readable(PyObject *obj)
{
    // Reading stays possible after the message was sent; only changeable() looks at the sent mark.
    DBusMessage *msg = SELF->msg;
    if (!msg)
        DBusPy_RaiseUnusableMessage();
    return msg;
}

// The message of self for a changing method: initialised and not sent.
static inline DBusMessage *changeable(PyObject *obj)
{
    // An empty wrapper is reported by readable() first, so the sent check is never given a null
    // message.
    DBusMessage *msg = readable(obj);
    if (msg && !DBusPyMessage_CheckChangeable(msg))
        return nullptr;
    return msg;
}

// Turns a header string from libdbus into a Python object. Null means that the header is absent
// and becomes None. The text is copied, so the result does not depend on the message staying
// alive.
static PyObject *str_or_none(const char *text)
{
    if (!text)
        Py_RETURN_NONE;
    return PyUnicode_FromString(text);
}

// Works on sent messages too, which makes it the way to get a changeable message out of one that
// was sent.
static PyObject *Message_copy(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    DBusMessage *copy = dbus_message_copy(msg);
    if (!copy)
        return PyErr_NoMemory();
    // The new reference goes straight to the wrapping function, which also releases it on failure,
    // so no unref is needed here. The class is chosen from the message type: copying an instance
    // of a Python subclass of SignalMessage gives a plain SignalMessage.
    return DBusPyMessage_ConsumeDBusMessage(copy);
}

// Arguments are parsed before the message is looked at, so a wrong argument raises TypeError even
// on an empty wrapper.
static PyObject *Message_is_method_call(PyObject *obj, PyObject *args)
{
    const char *interface, *member;
    if (!PyArg_ParseTuple(args, "ss:is_method_call", &interface, &member))
        return nullptr;
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    // True needs the type, interface and member to match, but libdbus lets a message without an
    // interface header match whatever interface is asked for, as that header is optional in method
    // calls.
    return PyBool_FromLong(dbus_message_is_method_call(msg, interface, member));
}

static PyObject *Message_is_signal(PyObject *obj, PyObject *args)
{
    const char *interface, *member;
    if (!PyArg_ParseTuple(args, "ss:is_signal", &interface, &member))
        return nullptr;
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    return PyBool_FromLong(dbus_message_is_signal(msg, interface, member));
}

static PyObject *Message_is_error(PyObject *obj, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s:is_error", &name))
        return nullptr;
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    // libdbus compares the message type as well as the name, so a message that is not an error
    // gives False.
    return PyBool_FromLong(dbus_message_is_error(msg, name));
}

static PyObject *Message_get_auto_start(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    return PyBool_FromLong(dbus_message_get_auto_start(msg));
}

static PyObject *Message_set_auto_start(PyObject *obj, PyObject *args)
{
    // Parsing with i takes an int or a bool and raises OverflowError for a value outside the C int
    // range.
    int value;
    if (!PyArg_ParseTuple(args, "i:set_auto_start", &value))
        return nullptr;
    DBusMessage *msg = changeable(obj);
    if (!msg)
        return nullptr;
    // Any non-zero value is reduced to TRUE, so 2 and -1 act like True.
    dbus_message_set_auto_start(msg, value ? TRUE : FALSE);
    Py_RETURN_NONE;
}

static PyObject *Message_get_no_reply(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    return PyBool_FromLong(dbus_message_get_no_reply(msg));
}

// Follows the same steps as Message_set_auto_start: parse, require a changeable message, then
// store the flag as TRUE or FALSE.
static PyObject *Message_set_no_reply(PyObject *obj, PyObject *args)
{
    int value;
    if (!PyArg_ParseTuple(args, "i:set_no_reply", &value))
        return nullptr;
    DBusMessage *msg = changeable(obj);
    if (!msg)
        return nullptr;
    dbus_message_set_no_reply(msg, value ? TRUE : FALSE);
    Py_RETURN_NONE;
}

// A header setter: parse one str or None, validate a str, then set it.
static PyObject *set_header(PyObject *obj, PyObject *args, const char *format,
                            bool (*validate)(const char *),
                            dbus_bool_t (*set)(DBusMessage *, const char *))
{
    // The caller's format must hold exactly one z unit, because a single pointer is passed to
    // receive it. The part after the colon is the method name shown in argument errors.
    const char *value;
    if (!PyArg_ParseTuple(args, format, &value))
        return nullptr;
    // This comes before validation, so for a message already sent the caller hears about that and
    // not about a bad value.
    DBusMessage *msg = changeable(obj);
    if (!msg)
        return nullptr;
    // None arrives as null, skips the validator and makes libdbus remove the header. The validator
    // is expected to have set the exception when it returns false.
    if (value && !validate(value))
        return nullptr;
    // With the message changeable and the value valid, the remaining cause of failure is memory,
    // hence MemoryError.
    if (!set(msg, value))
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// Fits the bus-name check, which takes two more flags, to the one-argument validator that
// set_header expects. The flags are the same as in MethodCallMessage_tp_init, so the constructor
// and the setters accept the same names.
static bool validate_any_bus_name(const char *name)
{
    return dbus_py_validate_bus_name(name, true, true);
}

static PyObject *Message_get_destination(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    // The two empty outcomes differ: a missing header gives None, while a missing message gives
    // null with the exception readable() has set.
    return msg ? str_or_none(dbus_message_get_destination(msg)) : nullptr;
}

static PyObject *Message_set_destination(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_destination", validate_any_bus_name,
                      dbus_message_set_destination);
}

static PyObject *Message_has_destination(PyObject *obj, PyObject *args)
{
    const char *name;
    // The format is s, so None raises TypeError here. The interface, member and path tests use z
    // and do accept None; for this one libdbus requires a real name.
    if (!PyArg_ParseTuple(args, "s:has_destination", &name))
        return nullptr;
    DBusMessage *msg = readable(obj);
    return msg ? PyBool_FromLong(dbus_message_has_destination(msg, name)) : nullptr;
}

static PyObject *Message_get_error_name(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    return msg ? str_or_none(dbus_message_get_error_name(msg)) : nullptr;
}

static PyObject *Message_set_error_name(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_error_name", dbus_py_validate_error_name,
                      dbus_message_set_error_name);
}

static PyObject *Message_get_interface(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    return msg ? str_or_none(dbus_message_get_interface(msg)) : nullptr;
}

static PyObject *Message_set_interface(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_interface", dbus_py_validate_interface_name,
                      dbus_message_set_interface);
}

static PyObject *Message_has_interface(PyObject *obj, PyObject *args)
{
    const char *name;
    // None arrives as null, and libdbus then answers whether the message has no interface header
    // at all.
    if (!PyArg_ParseTuple(args, "z:has_interface", &name))
        return nullptr;
    DBusMessage *msg = readable(obj);
    return msg ? PyBool_FromLong(dbus_message_has_interface(msg, name)) : nullptr;
}

static PyObject *Message_get_member(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    return msg ? str_or_none(dbus_message_get_member(msg)) : nullptr;
}

static PyObject *Message_set_member(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_member", dbus_py_validate_member_name,
                      dbus_message_set_member);
}

static PyObject *Message_has_member(PyObject *obj, PyObject *args)
{
    const char *name;
    // As in Message_has_interface, None asks whether the header is absent.
    if (!PyArg_ParseTuple(args, "z:has_member", &name))
        return nullptr;
    DBusMessage *msg = readable(obj);
    return msg ? PyBool_FromLong(dbus_message_has_member(msg, name)) : nullptr;
}

static PyObject *Message_get_path(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    const char *path = dbus_message_get_path(msg);
    if (!path)
        Py_RETURN_NONE;
    // Unlike the other header getters, this one wraps the text in an ObjectPath instead of a plain
    // str, so the value keeps its D-Bus type when it is passed on as an argument.
    return PyObject_CallFunction(reinterpret_cast<PyObject *>(&DBusPyObjectPath_Type), "(s)",
                                 path);
}

static PyObject *Message_get_path_decomposed(PyObject *obj, PyObject *)
{
    // The list is made first, so each later way out must either return it or release it.
    PyObject *list = PyList_New(0);
    if (!list)
        return nullptr;
    DBusMessage *msg = readable(obj);
    if (!msg) {
        Py_DECREF(list);
        return nullptr;
    }
    char **paths;
    if (!dbus_message_get_path_decomposed(msg, &paths)) {
        Py_DECREF(list);
        return PyErr_NoMemory();
    }
    // A null array means there is no path header, which gives None. The path "/" is different: it
    // yields an array whose first entry is already null, so the loop adds nothing and the result
    // is an empty list.
    if (!paths) {
        Py_DECREF(list);
        Py_RETURN_NONE;
    }
    for (char **p = paths; *p; p++) {
        PyObject *item = PyUnicode_FromString(*p);
        // On failure the list is cleared to null and the loop left, not the function, so that the
        // array from libdbus is still freed below and the null is returned with the exception set.
        if (!item || PyList_Append(list, item) < 0) {
            Py_XDECREF(item);
            Py_CLEAR(list);
            break;
        }
        // PyList_Append takes a reference of its own, so the one from creating the string has to
        // be given up.
        Py_DECREF(item);
    }
    dbus_free_string_array(paths);
    return list;
}

// libdbus aborts on an invalid path, so it is validated first.
static PyObject *Message_set_path(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_path", dbus_py_validate_object_path,
                      dbus_message_set_path);
}

static PyObject *Message_has_path(PyObject *obj, PyObject *args)
{
    const char *path;
    // None is allowed and asks whether the message has no path.
    if (!PyArg_ParseTuple(args, "z:has_path", &path))
        return nullptr;
    DBusMessage *msg = readable(obj);
    return msg ? PyBool_FromLong(dbus_message_has_path(msg, path)) : nullptr;
}

static PyObject *Message_get_reply_serial(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    // libdbus gives 0 when the header is absent. The 32-bit value fits an unsigned long on every
    // platform.
    return msg ? PyLong_FromUnsignedLong(dbus_message_get_reply_serial(msg)) : nullptr;
}

static PyObject *Message_set_reply_serial(PyObject *obj, PyObject *args)
{
    unsigned long value;
    // The k format does no overflow check, so a value that is too large is cut down instead of
    // raising an error.
    if (!PyArg_ParseTuple(args, "k:set_reply_serial", &value))
        return nullptr;
    DBusMessage *msg = changeable(obj);
    if (!msg)
        return nullptr;
    // libdbus aborts on a reply serial of 0: no message has that serial.
    dbus_uint32_t serial = static_cast<dbus_uint32_t>(value);
    // The test is made on the narrowed value and not on the argument. Where unsigned long has 64
    // bits, 4294967296 (2 to the power 32) narrows to 0 and is refused, while 4294967301 narrows
    // to 5 and is stored as 5. Testing value itself would let the first one through to libdbus.
    if (serial == 0) {
        PyErr_SetString(PyExc_ValueError, "A reply serial must not be 0");
        return nullptr;
    }
    if (!dbus_message_set_reply_serial(msg, serial))
        return PyErr_NoMemory();
    Py_RETURN_NONE;
}

static PyObject *Message_get_sender(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    return msg ? str_or_none(dbus_message_get_sender(msg)) : nullptr;
}

// Accepts the same names as set_destination, because both use validate_any_bus_name.
static PyObject *Message_set_sender(PyObject *obj, PyObject *args)
{
    return set_header(obj, args, "z:set_sender", validate_any_bus_name,
                      dbus_message_set_sender);
}

static PyObject *Message_has_sender(PyObject *obj, PyObject *args)
{
    const char *name;
    // None is refused with TypeError, as in Message_has_destination.
    if (!PyArg_ParseTuple(args, "s:has_sender", &name))
        return nullptr;
    DBusMessage *msg = readable(obj);
    return msg ? PyBool_FromLong(dbus_message_has_sender(msg, name)) : nullptr;
}

static PyObject *Message_get_serial(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    return msg ? PyLong_FromUnsignedLong(dbus_message_get_serial(msg)) : nullptr;
}

static PyObject *Message_get_signature(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    if (!msg)
        return nullptr;
    const char *sig = dbus_message_get_signature(msg);
    // Null is replaced before the call, so the result is a Signature object and never None, unlike
    // the header getters.
    return DBusPySignature_FromString(sig ? sig : "");
}

static PyObject *Message_has_signature(PyObject *obj, PyObject *args)
{
    const char *sig;
    if (!PyArg_ParseTuple(args, "s:has_signature", &sig))
        return nullptr;
    DBusMessage *msg = readable(obj);
    // The whole signature is compared as text: a body of two strings, "ss", does not match "s".
    return msg ? PyBool_FromLong(dbus_message_has_signature(msg, sig)) : nullptr;
}

static PyObject *Message_get_type(PyObject *obj, PyObject *)
{
    DBusMessage *msg = readable(obj);
    // This is the same number that DBusPyMessage_ConsumeDBusMessage uses to choose the wrapper
    // class.
    return msg ? PyLong_FromLong(dbus_message_get_type(msg)) : nullptr;
}

#undef SELF

// ---- representations ----

static const char *or_na(const char *text)
{
    // PyUnicode_FromFormat must not be given null for %s, and optional headers are null when
    // absent, so each one goes through here.
    return text ? text : "n/a";
}

static PyObject *MethodCallMessage_tp_repr(PyObject *obj)
{
    // The field is read directly and not through readable(), so that printing an empty wrapper, as
    // a debugger or traceback may do, gives a text instead of raising.
    DBusMessage *msg = reinterpret_cast<DBusPyMessage *>(obj)->msg;
    if (!msg)
        return PyUnicode_FromFormat("<%s (uninitialized)>", Py_TYPE(obj)->tp_name);
    return PyUnicode_FromFormat("<%s path: %s, iface: %s, member: %s dest: %s>",
                                Py_TYPE(obj)->tp_name, or_na(dbus_message_get_path(msg)),
                                or_na(dbus_message_get_interface(msg)),
                                or_na(dbus_message_get_member(msg)),
                                or_na(dbus_message_get_destination(msg)));
}

static PyObject *SignalMessage_tp_repr(PyObject *obj)
{
    DBusMessage *msg = reinterpret_cast<DBusPyMessage *>(obj)->msg;
    if (!msg)
        return PyUnicode_FromFormat("<%s (uninitialized)>", Py_TYPE(obj)->tp_name);
    // A signal without a destination goes to every interested listener, so the missing header is
    // shown as "(broadcast)" and not as "n/a".
    const char *destination = dbus_message_get_destination(msg);
    return PyUnicode_FromFormat("<%s path: %s, iface: %s, member: %s, dest: %s>",
                                Py_TYPE(obj)->tp_name, or_na(dbus_message_get_path(msg)),
                                or_na(dbus_message_get_interface(msg)),
                                or_na(dbus_message_get_member(msg)),
                                destination ? destination : "(broadcast)");
}

// ---- tables ----

static PyMethodDef Message_methods[] = {
    {"copy", Message_copy, METH_NOARGS,
     "copy($self)\n--\n\n"
     "copy() -> Message\n\nA deep copy of the message, of the same type, with serial 0."},
    {"is_method_call", Message_is_method_call, METH_VARARGS,
     "is_method_call($self, interface, member, /)\n--\n\n"
     "is_method_call(interface, member) -> bool\n\nWhether this is a call of that method."},
    {"is_signal", Message_is_signal, METH_VARARGS,
     "is_signal($self, interface, member, /)\n--\n\n"
     "is_signal(interface, member) -> bool\n\nWhether this is that signal."},
    {"is_error", Message_is_error, METH_VARARGS,
     "is_error($self, name, /)\n--\n\n"
     "is_error(name) -> bool\n\nWhether this is an error of that name."},
    {"get_args_list", AsCFunction(dbus_py_Message_get_args_list), METH_VARARGS | METH_KEYWORDS,
     "get_args_list($self, *, byte_arrays=False)\n--\n\n"
     "get_args_list(byte_arrays=False) -> list\n\nThe body as D-Bus value types.  With byte_arrays true, each byte array\n('ay') is one dbus.ByteArray rather than a dbus.Array of dbus.Byte."},
    {"guess_signature", dbus_py_Message_guess_signature, METH_VARARGS | METH_STATIC,
     "guess_signature(*args)\n--\n\n"
     "guess_signature(*args) -> Signature\n\nThe signature append() uses for these arguments when given none."},
    {"append", AsCFunction(dbus_py_Message_append), METH_VARARGS | METH_KEYWORDS,
     "append($self, *args, signature=None)\n--\n\n"
     "append(*args, signature=None)\n\nWrite the arguments at the end of the body, by signature or, without\none, by guess_signature(*args)."},
    {"get_auto_start", Message_get_auto_start, METH_NOARGS,
     "get_auto_start($self)\n--\n\n"
     "get_auto_start() -> bool\n\nWhether the bus may start a service to receive the message."},
    {"set_auto_start", Message_set_auto_start, METH_VARARGS,
     "set_auto_start($self, flag, /)\n--\n\n"
     "set_auto_start(flag)\n\nAllow or forbid the bus to start a service to receive the message."},
    {"get_destination", Message_get_destination, METH_NOARGS,
     "get_destination($self)\n--\n\n"
     "get_destination() -> str or None"},
    {"set_destination", Message_set_destination, METH_VARARGS,
     "set_destination($self, bus_name, /)\n--\n\n"
     "set_destination(bus_name or None)"},
    {"has_destination", Message_has_destination, METH_VARARGS,
     "has_destination($self, bus_name, /)\n--\n\n"
     "has_destination(bus_name) -> bool"},
    {"get_error_name", Message_get_error_name, METH_NOARGS,
     "get_error_name($self)\n--\n\n"
     "get_error_name() -> str or None"},
    {"set_error_name", Message_set_error_name, METH_VARARGS,
     "set_error_name($self, name, /)\n--\n\n"
     "set_error_name(name or None)"},
    {"get_interface", Message_get_interface, METH_NOARGS,
     "get_interface($self)\n--\n\n"
     "get_interface() -> str or None"},
    {"set_interface", Message_set_interface, METH_VARARGS,
     "set_interface($self, name, /)\n--\n\n"
     "set_interface(name or None)"},
    {"has_interface", Message_has_interface, METH_VARARGS,
     "has_interface($self, name, /)\n--\n\n"
     "has_interface(name or None) -> bool"},
    {"get_member", Message_get_member, METH_NOARGS,
     "get_member($self)\n--\n\n"
     "get_member() -> str or None"},
    {"set_member", Message_set_member, METH_VARARGS,
     "set_member($self, name, /)\n--\n\n"
     "set_member(name or None)"},
    {"has_member", Message_has_member, METH_VARARGS,
     "has_member($self, name, /)\n--\n\n"
     "has_member(name or None) -> bool"},
    {"get_path", Message_get_path, METH_NOARGS,
     "get_path($self)\n--\n\n"
     "get_path() -> ObjectPath or None\n\nThe object called (method calls) or sending (signals, replies)."},
    {"get_path_decomposed", Message_get_path_decomposed, METH_NOARGS,
     "get_path_decomposed($self)\n--\n\n"
     "get_path_decomposed() -> list of str, or None\n\nThe components of the path: '/a/b' gives ['a', 'b'] and '/' gives []."},
    {"set_path", Message_set_path, METH_VARARGS,
     "set_path($self, path, /)\n--\n\n"
     "set_path(path or None)"},
    {"has_path", Message_has_path, METH_VARARGS,
     "has_path($self, path, /)\n--\n\n"
     "has_path(path or None) -> bool"},
    {"get_no_reply", Message_get_no_reply, METH_NOARGS,
     "get_no_reply($self)\n--\n\n"
     "get_no_reply() -> bool\n\nWhether the sender expects no reply."},
    {"set_no_reply", Message_set_no_reply, METH_VARARGS,
     "set_no_reply($self, flag, /)\n--\n\n"
     "set_no_reply(flag)\n\nSay whether the sender expects no reply."},
    {"get_reply_serial", Message_get_reply_serial, METH_NOARGS,
     "get_reply_serial($self)\n--\n\n"
     "get_reply_serial() -> int\n\nThe serial of the message this one answers, or 0."},
    {"set_reply_serial", Message_set_reply_serial, METH_VARARGS,
     "set_reply_serial($self, serial, /)\n--\n\n"
     "set_reply_serial(serial)\n\nMake this message an answer to the message of that serial (its low 32\nbits, which must not be 0)."},
    {"get_sender", Message_get_sender, METH_NOARGS,
     "get_sender($self)\n--\n\n"
     "get_sender() -> str or None"},
    {"set_sender", Message_set_sender, METH_VARARGS,
     "set_sender($self, unique_name, /)\n--\n\n"
     "set_sender(unique_name or None)"},
    {"has_sender", Message_has_sender, METH_VARARGS,
     "has_sender($self, unique_name, /)\n--\n\n"
     "has_sender(unique_name) -> bool"},
    {"get_serial", Message_get_serial, METH_NOARGS,
     "get_serial($self)\n--\n\n"
     "get_serial() -> int\n\nThe serial the connection gave the message when sending it; 0 before."},
    {"get_signature", Message_get_signature, METH_NOARGS,
     "get_signature($self)\n--\n\n"
     "get_signature() -> Signature\n\nThe signature of the body (empty for no arguments)."},
    {"has_signature", Message_has_signature, METH_VARARGS,
     "has_signature($self, signature, /)\n--\n\n"
     "has_signature(signature) -> bool"},
    {"get_type", Message_get_type, METH_NOARGS,
     "get_type($self)\n--\n\n"
     "get_type() -> int\n\nOne of the MESSAGE_TYPE_* constants."},
    {nullptr, nullptr, 0, nullptr},
};

// The type object is filled in by a lambda that runs once, during static initialisation, which
// lets fields be set by name. It is not usable until PyType_Ready has run on it in
// dbus_py_init_message_types.
PyTypeObject DBusPyMessage_Type = [] {
    // Only this base states an instance size; the subclasses pass 0 and so take over the size,
    // since they add no C fields. The BASETYPE flag lets Python code derive from it.
    PyTypeObject t = DBusPyType("dbus.lowlevel.Message", sizeof(DBusPyMessage),
                                Py_TPFLAGS_BASETYPE);
    t.tp_doc = "Message()\n--\n\n"
               "A D-Bus message.  Messages are made through the four subclasses;\n"
               "an instance of this type itself holds no message.";
    // No tp_init is set here, so calling Message() leaves msg null and the methods that need a
    // message raise the unusable-message exception.
    t.tp_new = Message_tp_new;
    t.tp_dealloc = Message_tp_dealloc;
    t.tp_methods = Message_methods;
    return t;
}();

// Adds only construction and a repr to the base. Allocation, release and the whole method table
// are inherited, which is why each accessor above can be called on each kind of message.
PyTypeObject DBusPyMethodCallMessage_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.MethodCallMessage", 0, Py_TPFLAGS_BASETYPE,
                                &DBusPyMessage_Type);
    t.tp_doc = "MethodCallMessage(destination, path, interface, method)\n--\n\n" "MethodCallMessage(destination, path, interface, method)\n\n"
               "A call of method on the object at path.  destination (a bus name) and\n"
               "interface may be None.";
    t.tp_init = MethodCallMessage_tp_init;
    t.tp_repr = MethodCallMessage_tp_repr;
    return t;
}();

// Sets no repr of its own, as is also the case for ErrorMessage; the method call and signal types
// each have one that shows their headers.
PyTypeObject DBusPyMethodReturnMessage_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.MethodReturnMessage", 0, Py_TPFLAGS_BASETYPE,
                                &DBusPyMessage_Type);
    t.tp_doc = "MethodReturnMessage(method_call)\n--\n\n" "MethodReturnMessage(method_call)\n\nThe successful answer to a received method call.";
    t.tp_init = MethodReturnMessage_tp_init;
    return t;
}();

PyTypeObject DBusPyErrorMessage_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.ErrorMessage", 0, Py_TPFLAGS_BASETYPE,
                                &DBusPyMessage_Type);
    t.tp_doc = "ErrorMessage(reply_to, error_name, error_message)\n--\n\n" "ErrorMessage(reply_to, error_name, error_message)\n\n"
               "The error answer to a received message; error_message may be None.";
    t.tp_init = ErrorMessage_tp_init;
    return t;
}();

PyTypeObject DBusPySignalMessage_Type = [] {
    PyTypeObject t = DBusPyType("dbus.lowlevel.SignalMessage", 0, Py_TPFLAGS_BASETYPE,
                                &DBusPyMessage_Type);
    t.tp_doc = "SignalMessage(path, interface, name)\n--\n\n" "SignalMessage(path, interface, name)\n\nA signal sent from the object at path.";
    t.tp_init = SignalMessage_tp_init;
    t.tp_repr = SignalMessage_tp_repr;
    return t;
}();

// Must succeed before a message is created, wrapped or marked as sent. On failure it returns false
// with a Python exception set.
bool dbus_py_init_message_types()
{
    // The slot index is shared by all messages; DBusPyMessage_MarkSent and DBusPyMessage_IsSent
    // pass it to libdbus, so it has to be allocated before either is used.
    if (!dbus_message_allocate_data_slot(&dbus_py_message_sent_slot)) {
        PyErr_NoMemory();
        return false;
    }
    // The base is made ready first, since the four subclasses inherit their slots from it. The
    // chain stops at the first failure and leaves the exception from PyType_Ready in place.
    return PyType_Ready(&DBusPyMessage_Type) >= 0 &&
           PyType_Ready(&DBusPyMethodCallMessage_Type) >= 0 &&
           PyType_Ready(&DBusPyMethodReturnMessage_Type) >= 0 &&
           PyType_Ready(&DBusPySignalMessage_Type) >= 0 &&
           PyType_Ready(&DBusPyErrorMessage_Type) >= 0;
}

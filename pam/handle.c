/* The pam type: one PAM transaction handle with its conversation, items
 * and environment. */
#include "pammodule.h"

#include <stdlib.h>
#include <string.h>

#include <security/pam_misc.h>

static PyObject *
type_error(const char *text)
{
    PyErr_SetString(PyExc_TypeError, text);
    return NULL;
}

static char *
copy_or_null(const char *text)
{
    return text != NULL ? strdup(text) : NULL;
}

/* Text that libpam holds is not necessarily UTF-8; undecodable bytes are
 * kept as surrogates, as the os module does with file names. */
static PyObject *
text_from_pam(const char *text)
{
    if (text == NULL)
        Py_RETURN_NONE;
    return PyUnicode_DecodeUTF8(text, (Py_ssize_t)strlen(text), "surrogateescape");
}

/* libpam declares its handle arguments non-null, so no call is made
 * without a transaction; these are the answers it documents for a null
 * handle. */
#define NO_HANDLE_RESULT PAM_SYSTEM_ERR
#define NO_HANDLE_PUTENV_RESULT PAM_ABORT

/* The conversation item holds code and data pointers, and these two hold
 * a function pointer and a structure: none of them is text, and none can
 * be made from a Python value here. */
static int
is_pointer_item(int item)
{
    return item == PAM_FAIL_DELAY || item == PAM_XAUTHDATA;
}

/* Ends the pam_* call that may have run conversations: an exception that
 * a conversation raised fails the call even where the modules let it
 * pass, and becomes the context of the PAM.error raised. */
static PyObject *
finish_call(PamObject *self, int rc, PyObject *conv_error)
{
    if (conv_error != NULL && rc == PAM_SUCCESS)
        rc = PAM_CONV_ERR;
    if (rc != PAM_SUCCESS)
        return pam_raise(self->pamh, rc, conv_error);
    Py_RETURN_NONE;
}

static PyObject *
run_flagged(PamObject *self, PyObject *args, const char *format,
            int (*call)(pam_handle_t *, int))
{
    int flags = 0;
    int rc;
    PyObject *outer, *conv_error;

    if (!PyArg_ParseTuple(args, format, &flags))
        return type_error("parameter must be integer");

    /* A callback may run another call on this object (libpam refuses
     * most); each call keeps its own conversation failure. */
    outer = self->conv_error;
    self->conv_error = NULL;
    rc = self->pamh != NULL ? call(self->pamh, flags) : NO_HANDLE_RESULT;
    conv_error = self->conv_error;
    self->conv_error = outer;
    return finish_call(self, rc, conv_error);
}

PyObject *
pam_new_object(void)
{
    PamObject *self = PyObject_GC_New(PamObject, &PamType);

    if (self == NULL)
        return NULL;
    self->conv = malloc(sizeof *self->conv);
    self->pamh = NULL;
    self->service = NULL;
    self->user = NULL;
    self->callback = NULL;
    self->user_data = Py_NewRef(Py_None);
    self->conv_error = NULL;
    self->closing = 0;
    if (self->conv == NULL) {
        Py_DECREF(self);
        PyErr_SetString(PyExc_MemoryError, "out of memory");
        return NULL;
    }
    self->conv->conv = misc_conv;
    self->conv->appdata_ptr = NULL;
    PyObject_GC_Track(self);
    return (PyObject *)self;
}

static PyObject *
pam_start_method(PamObject *self, PyObject *args)
{
    const char *service;
    const char *user = NULL;
    PyObject *callback = NULL;
    char *service_copy, *user_copy;
    PyObject *old_callback;
    pam_handle_t *pamh = NULL;
    int rc;

    if (!PyArg_ParseTuple(args, "s|zO:set_callback", &service, &user, &callback))
        return type_error("parameter error");
    if (callback == Py_None)
        callback = NULL;
    if (callback != NULL && !PyCallable_Check(callback))
        return type_error("parameter must be a function");

    service_copy = strdup(service);
    user_copy = copy_or_null(user);
    if (service_copy == NULL || (user != NULL && user_copy == NULL)) {
        free(service_copy);
        free(user_copy);
        return PyErr_NoMemory();
    }

    /* The previous transaction ends first.  libpam refuses to end it from
     * inside one of its conversations; the handle is then kept.  While
     * pam_end tears the handle down, a conversation (from a module's
     * cleanup) must not reach Python, which could end or use the same
     * handle again. */
    if (self->pamh != NULL) {
        int closing = self->closing;

        self->closing = 1;
        rc = pam_end(self->pamh, PAM_SUCCESS);
        self->closing = closing;
        if (rc != PAM_SUCCESS) {
            free(service_copy);
            free(user_copy);
            return pam_raise(self->pamh, rc, NULL);
        }
        self->pamh = NULL;
    }

    free(self->service);
    free(self->user);
    self->service = service_copy;
    self->user = user_copy;

    old_callback = self->callback;
    self->callback = Py_XNewRef(callback);
    if (callback != NULL) {
        self->conv->conv = pam_python_conv;
        self->conv->appdata_ptr = self;
    } else {
        self->conv->conv = misc_conv;
        self->conv->appdata_ptr = NULL;
    }

    rc = pam_start(service, user, self->conv, &pamh);
    self->pamh = rc == PAM_SUCCESS ? pamh : NULL;
    /* Released last: its destructor may run Python code. */
    Py_XDECREF(old_callback);
    if (rc != PAM_SUCCESS)
        return pam_raise(NULL, rc, NULL);
    Py_RETURN_NONE;
}

static PyObject *
pam_authenticate_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "|i", pam_authenticate);
}

static PyObject *
pam_setcred_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "i", pam_setcred);
}

static PyObject *
pam_acct_mgmt_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "|i", pam_acct_mgmt);
}

static PyObject *
pam_chauthtok_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "|i", pam_chauthtok);
}

static PyObject *
pam_open_session_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "|i", pam_open_session);
}

static PyObject *
pam_close_session_method(PamObject *self, PyObject *args)
{
    return run_flagged(self, args, "|i", pam_close_session);
}

static PyObject *
set_conversation(PamObject *self, PyObject *callback)
{
    struct pam_conv conv = {pam_python_conv, self};
    PyObject *old_callback;
    int rc;

    if (!PyCallable_Check(callback))
        return type_error("parameter must be a function");
    /* libpam copies the record; ours is changed only once it took it. */
    rc = self->pamh != NULL ? pam_set_item(self->pamh, PAM_CONV, &conv) : NO_HANDLE_RESULT;
    if (rc != PAM_SUCCESS)
        return pam_raise(self->pamh, rc, NULL);
    *self->conv = conv;
    old_callback = self->callback;
    self->callback = Py_NewRef(callback);
    Py_XDECREF(old_callback);
    Py_RETURN_NONE;
}

static PyObject *
pam_set_item_method(PamObject *self, PyObject *args)
{
    int item, rc;
    PyObject *value;
    const char *text;
    Py_ssize_t length;
    char *copy = NULL;

    if (!PyArg_ParseTuple(args, "iO:set_callback", &item, &value))
        return type_error("bad parameter");
    if (is_pointer_item(item))
        return type_error("item cannot be set from Python");
    if (item == PAM_CONV)
        return set_conversation(self, value);

    if (!PyUnicode_Check(value))
        return type_error("parameter must be a string");
    text = PyUnicode_AsUTF8AndSize(value, &length);
    if (text == NULL || strlen(text) != (size_t)length) {
        PyErr_Clear();
        return type_error("bad parameter");
    }
    if (item == PAM_USER || item == PAM_SERVICE) {
        copy = strdup(text);
        if (copy == NULL)
            return PyErr_NoMemory();
    }

    /* libpam keeps a copy of its own. */
    rc = self->pamh != NULL ? pam_set_item(self->pamh, item, text) : NO_HANDLE_RESULT;
    if (rc != PAM_SUCCESS) {
        free(copy);
        return pam_raise(self->pamh, rc, NULL);
    }
    if (item == PAM_USER) {
        free(self->user);
        self->user = copy;
    } else if (item == PAM_SERVICE) {
        free(self->service);
        self->service = copy;
    }
    Py_RETURN_NONE;
}

static PyObject *
pam_get_item_method(PamObject *self, PyObject *args)
{
    int item, rc;
    const void *value = NULL;

    if (!PyArg_ParseTuple(args, "i", &item))
        return type_error("bad parameter");
    if (is_pointer_item(item))
        return type_error("item cannot be read from Python");

    rc = self->pamh != NULL ? pam_get_item(self->pamh, item, &value) : NO_HANDLE_RESULT;
    if (rc != PAM_SUCCESS)
        return pam_raise(self->pamh, rc, NULL);

    if (item == PAM_CONV) {
        /* The Python callback when the conversation is ours; None under
         * the terminal conversation. */
        const struct pam_conv *conv = value;
        if (conv != NULL && conv->conv == pam_python_conv && conv->appdata_ptr == self
            && self->callback != NULL)
            return Py_NewRef(self->callback);
        Py_RETURN_NONE;
    }
    return text_from_pam(value);
}

static PyObject *
pam_putenv_method(PamObject *self, PyObject *args)
{
    const char *text;
    int rc;

    if (!PyArg_ParseTuple(args, "s", &text))
        return type_error("parameter must be a string");
    rc = self->pamh != NULL ? pam_putenv(self->pamh, text) : NO_HANDLE_PUTENV_RESULT;
    if (rc != PAM_SUCCESS)
        return pam_raise(self->pamh, rc, NULL);
    Py_RETURN_NONE;
}

static PyObject *
pam_getenv_method(PamObject *self, PyObject *args)
{
    const char *name;

    if (!PyArg_ParseTuple(args, "s", &name))
        return type_error("parameter must be a string");
    return text_from_pam(self->pamh != NULL ? pam_getenv(self->pamh, name) : NULL);
}

static PyObject *
pam_getenvlist_method(PamObject *self, PyObject *Py_UNUSED(args))
{
    char **env = self->pamh != NULL ? pam_getenvlist(self->pamh) : NULL;
    PyObject *list;
    size_t i;

    if (env == NULL)
        Py_RETURN_NONE;
    list = PyList_New(0);
    for (i = 0; env[i] != NULL; i++) {
        if (list != NULL) {
            PyObject *entry = text_from_pam(env[i]);
            if (entry == NULL || PyList_Append(list, entry) < 0)
                Py_CLEAR(list);
            Py_XDECREF(entry);
        }
        /* The array and its strings are ours to free, converted or not. */
        free(env[i]);
    }
    free(env);
    return list;
}

static PyObject *
pam_set_user_data_method(PamObject *self, PyObject *args)
{
    PyObject *data;

    if (!PyArg_ParseTuple(args, "O", &data))
        return type_error("parameter error");
    Py_XSETREF(self->user_data, Py_NewRef(data));
    Py_RETURN_NONE;
}

static PyObject *
pam_repr(PamObject *self)
{
    char buffer[1024];
    /* A name never set shows as None, unquoted, unlike any name set. */
    const char *sq = self->service != NULL ? "\"" : "";
    const char *uq = self->user != NULL ? "\"" : "";

    snprintf(buffer, sizeof buffer,
             "<pam object, service=%s%s%s, user=%s%s%s, conv=%p, pamh=%p>",
             sq, self->service != NULL ? self->service : "None", sq,
             uq, self->user != NULL ? self->user : "None", uq,
             (void *)self->conv, (void *)self->pamh);
    /* The cut at 1023 bytes may fall inside a UTF-8 sequence. */
    return PyUnicode_DecodeUTF8(buffer, (Py_ssize_t)strlen(buffer), "surrogateescape");
}

static int
pam_traverse(PamObject *self, visitproc visit, void *arg)
{
    Py_VISIT(self->callback);
    Py_VISIT(self->user_data);
    Py_VISIT(self->conv_error);
    return 0;
}

static int
pam_clear(PamObject *self)
{
    Py_CLEAR(self->callback);
    Py_CLEAR(self->user_data);
    Py_CLEAR(self->conv_error);
    return 0;
}

static void
pam_dealloc(PamObject *self)
{
    PyObject_GC_UnTrack(self);
    /* The transaction ends while the record and the strings it may point
     * at still exist; no conversation may reach Python any more. */
    if (self->pamh != NULL) {
        self->closing = 1;
        pam_end(self->pamh, PAM_SUCCESS);
        self->pamh = NULL;
    }
    free(self->service);
    free(self->user);
    free(self->conv);
    pam_clear(self);
    PyObject_GC_Del(self);
}

static PyMethodDef pam_methods[] = {
    {"start", (PyCFunction)pam_start_method, METH_VARARGS,
     "start($self, service, user=None, callback=None, /)\n--\n\n"
     "Begin a transaction for service and user, conversing through callback(pam, messages, data)."},
    {"authenticate", (PyCFunction)pam_authenticate_method, METH_VARARGS,
     "authenticate($self, flags=0, /)\n--\n\n"
     "Authenticate the user (flags: PAM_SILENT, PAM_DISALLOW_NULL_AUTHTOK)."},
    {"setcred", (PyCFunction)pam_setcred_method, METH_VARARGS,
     "setcred($self, flags, /)\n--\n\n"
     "Establish, delete, reinitialise or refresh the credentials as flags says."},
    {"acct_mgmt", (PyCFunction)pam_acct_mgmt_method, METH_VARARGS,
     "acct_mgmt($self, flags=0, /)\n--\n\n"
     "Check that the account may be used now (flags: PAM_SILENT, PAM_DISALLOW_NULL_AUTHTOK)."},
    {"chauthtok", (PyCFunction)pam_chauthtok_method, METH_VARARGS,
     "chauthtok($self, flags=0, /)\n--\n\n"
     "Change the authentication token (flags: PAM_SILENT, PAM_CHANGE_EXPIRED_AUTHTOK)."},
    {"open_session", (PyCFunction)pam_open_session_method, METH_VARARGS,
     "open_session($self, flags=0, /)\n--\n\n"
     "Open a session (flags: PAM_SILENT)."},
    {"close_session", (PyCFunction)pam_close_session_method, METH_VARARGS,
     "close_session($self, flags=0, /)\n--\n\n"
     "Close the session (flags: PAM_SILENT)."},
    {"set_item", (PyCFunction)pam_set_item_method, METH_VARARGS,
     "set_item($self, item, value, /)\n--\n\n"
     "Set the PAM_* item item to value (a str, or for PAM_CONV a conversation function)."},
    {"get_item", (PyCFunction)pam_get_item_method, METH_VARARGS,
     "get_item($self, item, /)\n--\n\n"
     "The value of the PAM_* item item."},
    {"putenv", (PyCFunction)pam_putenv_method, METH_VARARGS,
     "putenv($self, text, /)\n--\n\n"
     "Set, or with no \"=\" remove, a variable of the PAM environment: text is NAME=value."},
    {"getenv", (PyCFunction)pam_getenv_method, METH_VARARGS,
     "getenv($self, name, /)\n--\n\n"
     "The value of the PAM environment variable name, or None."},
    {"getenvlist", (PyCFunction)pam_getenvlist_method, METH_VARARGS,
     "getenvlist($self)\n--\n\n"
     "The PAM environment as a list of NAME=value strings, or None."},
    {"setUserData", (PyCFunction)pam_set_user_data_method, METH_VARARGS,
     "setUserData($self, data, /)\n--\n\n"
     "Pass data to the conversation function as its third argument."},
    {NULL, NULL, 0, NULL},
};

PyTypeObject PamType = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "pam",
    .tp_basicsize = sizeof(PamObject),
    .tp_dealloc = (destructor)pam_dealloc,
    .tp_repr = (reprfunc)pam_repr,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "",
    .tp_traverse = (traverseproc)pam_traverse,
    .tp_clear = (inquiry)pam_clear,
    .tp_methods = pam_methods,
};

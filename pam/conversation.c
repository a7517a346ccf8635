/* The conversation bridge: libpam's questions go to the Python callback
 * as a list of (text, style) and its list of (answer, code) comes back in
 * the response array that libpam takes over and frees. */
#include "pammodule.h"

#include <stdlib.h>
#include <string.h>

/* The exception being raised, with its traceback attached. */
static PyObject *
take_exception(void)
{
#if PY_VERSION_HEX >= 0x030C0000
    return PyErr_GetRaisedException();
#else
    PyObject *type, *value, *traceback;

    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != NULL && traceback != NULL)
        PyException_SetTraceback(value, traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    return value;
#endif
}

static PyObject *
build_messages(int num_msg, const struct pam_message **msg)
{
    PyObject *messages = PyList_New(num_msg);

    for (int i = 0; messages != NULL && i < num_msg; i++) {
        PyObject *text, *entry;

        if (msg[i]->msg != NULL)
            /* Module texts need not be UTF-8; nothing of them is lost. */
            text = PyUnicode_DecodeUTF8(msg[i]->msg, (Py_ssize_t)strlen(msg[i]->msg),
                                        "surrogateescape");
        else
            text = Py_NewRef(Py_None);
        entry = text != NULL ? Py_BuildValue("(Ni)", text, msg[i]->msg_style) : NULL;
        if (entry == NULL)
            Py_CLEAR(messages);
        else
            PyList_SET_ITEM(messages, i, entry);
    }
    return messages;
}

/* Wipes and frees the answers copied so far: they may be passwords. */
static void
drop_replies(struct pam_response *reply, int count)
{
    for (int i = 0; i < count; i++) {
        if (reply[i].resp != NULL) {
            explicit_bzero(reply[i].resp, strlen(reply[i].resp));
            free(reply[i].resp);
        }
    }
    free(reply);
}

/* Raises the TypeError for an answer that is not a (text, code) pair,
 * naming what it is instead: its type, or the types inside a tuple.  The
 * values themselves are left out, as answers may be passwords. */
static void
bad_answer(int index, PyObject *item)
{
    if (!PyTuple_Check(item))
        PyErr_Format(PyExc_TypeError,
                     "answer %d of the conversation function is %.200s, "
                     "expected a (text: str, code: int) tuple",
                     index, Py_TYPE(item)->tp_name);
    else if (PyTuple_GET_SIZE(item) != 2)
        PyErr_Format(PyExc_TypeError,
                     "answer %d of the conversation function is a tuple of %zd items, "
                     "expected a (text: str, code: int) tuple",
                     index, PyTuple_GET_SIZE(item));
    else
        PyErr_Format(PyExc_TypeError,
                     "answer %d of the conversation function is a (%.200s, %.200s) tuple, "
                     "expected a (text: str, code: int) tuple",
                     index, Py_TYPE(PyTuple_GET_ITEM(item, 0))->tp_name,
                     Py_TYPE(PyTuple_GET_ITEM(item, 1))->tp_name);
}

static int
is_answer(PyObject *item)
{
    return PyTuple_Check(item) && PyTuple_GET_SIZE(item) == 2 &&
           PyUnicode_Check(PyTuple_GET_ITEM(item, 0)) && PyIndex_Check(PyTuple_GET_ITEM(item, 1));
}

/* One response per message, each a (str, int) tuple; extra list items are
 * not looked at.  NULL with the exception set (a TypeError saying what
 * came back, for a result of the wrong shape) if it cannot be had. */
static struct pam_response *
build_replies(PyObject *result, int num_msg)
{
    struct pam_response *reply;

    if (!PyList_Check(result)) {
        PyErr_Format(PyExc_TypeError,
                     "the conversation function returned %.200s, "
                     "expected a list of (text: str, code: int) tuples, one per message",
                     Py_TYPE(result)->tp_name);
        return NULL;
    }
    if (PyList_GET_SIZE(result) < num_msg) {
        PyErr_Format(PyExc_TypeError,
                     "the conversation function returned %zd answers for %d messages, "
                     "expected a list of (text: str, code: int) tuples, one per message",
                     PyList_GET_SIZE(result), num_msg);
        return NULL;
    }
    reply = calloc((size_t)num_msg, sizeof *reply);
    if (reply == NULL) {
        PyErr_NoMemory();
        return NULL;
    }
    for (int i = 0; i < num_msg; i++) {
        const char *text;
        int code, ok;
        PyObject *item;

        /* Converting the code may run Python code (__index__) that
         * changes the list, so the size is checked on every turn and the
         * item held while it is parsed. */
        if (PyList_GET_SIZE(result) < num_msg) {
            PyErr_SetString(PyExc_RuntimeError,
                            "the conversation function's answer list changed while it was read");
            goto fail;
        }
        item = Py_NewRef(PyList_GET_ITEM(result, i));
        if (!is_answer(item)) {
            bad_answer(i, item);
            Py_DECREF(item);
            goto fail;
        }
        /* What is left to fail are the values: a text with a NUL or a
         * lone surrogate, a code out of range; the parser says which. */
        ok = PyArg_ParseTuple(item, "si", &text, &code);
        if (ok) {
            reply[i].resp = strdup(text);
            reply[i].resp_retcode = code;
            if (reply[i].resp == NULL) {
                PyErr_NoMemory();
                ok = 0;
            }
        }
        Py_DECREF(item);
        if (!ok)
            goto fail;
    }
    return reply;

fail:
    drop_replies(reply, num_msg);
    return NULL;
}

int
pam_python_conv(int num_msg, const struct pam_message **msg,
                struct pam_response **resp, void *appdata_ptr)
{
    PamObject *self = appdata_ptr;
    PyObject *callback, *user_data, *messages, *result = NULL;
    struct pam_response *reply = NULL;

    /* After the callback failed once, the rest of the PAM call is
     * answered without it. */
    if (self == NULL || self->closing || self->callback == NULL || self->conv_error != NULL)
        return PAM_CONV_ERR;
    if (num_msg <= 0 || msg == NULL || resp == NULL)
        return PAM_CONV_ERR;
    for (int i = 0; i < num_msg; i++) {
        /* Binary prompts carry data, not text, for agents that speak
         * their protocol; a Python callback cannot answer them. */
        if (msg[i] == NULL || msg[i]->msg_style == PAM_BINARY_PROMPT)
            return PAM_CONV_ERR;
    }

    /* The callback may drop the object's own references to itself, to
     * the user data or to the object. */
    Py_INCREF(self);
    callback = Py_NewRef(self->callback);
    user_data = Py_NewRef(self->user_data != NULL ? self->user_data : Py_None);

    messages = build_messages(num_msg, msg);
    if (messages != NULL)
        result = PyObject_CallFunctionObjArgs(callback, (PyObject *)self, messages,
                                              user_data, NULL);
    if (result != NULL)
        reply = build_replies(result, num_msg);
    /* What the callback raised, or what was wrong with its answers, is
     * kept for the PAM call that ran this conversation to raise. */
    if (reply == NULL)
        Py_XSETREF(self->conv_error, take_exception());

    Py_XDECREF(result);
    Py_XDECREF(messages);
    Py_DECREF(user_data);
    Py_DECREF(callback);
    Py_DECREF(self);

    if (reply == NULL) {
        *resp = NULL;
        return PAM_CONV_ERR;
    }
    *resp = reply;
    return PAM_SUCCESS;
}

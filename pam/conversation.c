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

/* One response per message, each a (str, int) tuple; extra list items are
 * not looked at.  NULL if the result does not have that shape. */
static struct pam_response *
build_replies(PyObject *result, int num_msg)
{
    struct pam_response *reply;

    if (!PyList_Check(result) || PyList_GET_SIZE(result) < num_msg)
        return NULL;
    reply = calloc((size_t)num_msg, sizeof *reply);
    if (reply == NULL)
        return NULL;
    for (int i = 0; i < num_msg; i++) {
        const char *text;
        int code, ok;
        PyObject *item;

        /* Converting the code may run Python code (__index__) that
         * changes the list, so the size is checked on every turn and the
         * item held while it is parsed. */
        if (PyList_GET_SIZE(result) < num_msg)
            goto fail;
        item = Py_NewRef(PyList_GET_ITEM(result, i));
        ok = PyTuple_Check(item) && PyArg_ParseTuple(item, "si", &text, &code);
        if (ok) {
            reply[i].resp = strdup(text);
            reply[i].resp_retcode = code;
        }
        Py_DECREF(item);
        if (!ok || reply[i].resp == NULL)
            goto fail;
    }
    return reply;

fail:
    PyErr_Clear();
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
    if (result == NULL)
        Py_XSETREF(self->conv_error, take_exception());
    else
        reply = build_replies(result, num_msg);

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

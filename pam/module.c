/* Module entry of PAM: the factory, the exception and the constants. */
#include "pammodule.h"

PyObject *PamError;

/* Raises PAM.error((pam_strerror(code), code)).  With a context (stolen),
 * that exception becomes the new one's __context__: it is what went wrong
 * in the conversation of the failed call. */
PyObject *
pam_raise(pam_handle_t *pamh, int code, PyObject *context)
{
    PyObject *value = Py_BuildValue("(si)", pam_strerror(pamh, code), code);
    PyObject *exc = NULL;

    if (value != NULL) {
        exc = PyObject_CallObject(PamError, value);
        Py_DECREF(value);
    }
    if (exc == NULL) {
        Py_XDECREF(context);
        return NULL;
    }
    if (context != NULL)
        PyException_SetContext(exc, context);
    /* Restored rather than set, so that an exception being handled by
     * the caller does not replace the conversation's as the context. */
    PyErr_Restore(Py_NewRef(PyExceptionInstance_Class(exc)), exc, NULL);
    return NULL;
}

static PyObject *
pam_factory(PyObject *Py_UNUSED(module), PyObject *Py_UNUSED(args),
            PyObject *Py_UNUSED(kwargs))
{
    return pam_new_object();
}

static PyMethodDef module_methods[] = {
    {"pam", (PyCFunction)(void (*)(void))pam_factory, METH_VARARGS | METH_KEYWORDS,
     "pam()\n--\n\n"
     "A new PAM handle, not yet started."},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef pam_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "PAM",
    .m_doc = NULL,
    .m_size = -1,
    .m_methods = module_methods,
};

/* The module's constants, in the order they are added.  The values are
 * those of libpam's headers; PAM_AUTHTOK_RECOVER_ERR is the older name of
 * PAM_AUTHTOK_RECOVERY_ERR. */
static const struct {
    const char *name;
    long value;
} constants[] = {
    {"PAM_SUCCESS", PAM_SUCCESS},
    {"PAM_OPEN_ERR", PAM_OPEN_ERR},
    {"PAM_SYMBOL_ERR", PAM_SYMBOL_ERR},
    {"PAM_SERVICE_ERR", PAM_SERVICE_ERR},
    {"PAM_SYSTEM_ERR", PAM_SYSTEM_ERR},
    {"PAM_BUF_ERR", PAM_BUF_ERR},
    {"PAM_PERM_DENIED", PAM_PERM_DENIED},
    {"PAM_AUTH_ERR", PAM_AUTH_ERR},
    {"PAM_CRED_INSUFFICIENT", PAM_CRED_INSUFFICIENT},
    {"PAM_AUTHINFO_UNAVAIL", PAM_AUTHINFO_UNAVAIL},
    {"PAM_USER_UNKNOWN", PAM_USER_UNKNOWN},
    {"PAM_MAXTRIES", PAM_MAXTRIES},
    {"PAM_NEW_AUTHTOK_REQD", PAM_NEW_AUTHTOK_REQD},
    {"PAM_ACCT_EXPIRED", PAM_ACCT_EXPIRED},
    {"PAM_SESSION_ERR", PAM_SESSION_ERR},
    {"PAM_CRED_UNAVAIL", PAM_CRED_UNAVAIL},
    {"PAM_CRED_EXPIRED", PAM_CRED_EXPIRED},
    {"PAM_CRED_ERR", PAM_CRED_ERR},
    {"PAM_NO_MODULE_DATA", PAM_NO_MODULE_DATA},
    {"PAM_CONV_ERR", PAM_CONV_ERR},
    {"PAM_AUTHTOK_ERR", PAM_AUTHTOK_ERR},
    {"PAM_AUTHTOK_RECOVER_ERR", PAM_AUTHTOK_RECOVERY_ERR},
    {"PAM_AUTHTOK_LOCK_BUSY", PAM_AUTHTOK_LOCK_BUSY},
    {"PAM_AUTHTOK_DISABLE_AGING", PAM_AUTHTOK_DISABLE_AGING},
    {"PAM_TRY_AGAIN", PAM_TRY_AGAIN},
    {"PAM_IGNORE", PAM_IGNORE},
    {"PAM_ABORT", PAM_ABORT},
    {"PAM_AUTHTOK_EXPIRED", PAM_AUTHTOK_EXPIRED},
    {"PAM_MODULE_UNKNOWN", PAM_MODULE_UNKNOWN},
    {"PAM_BAD_ITEM", PAM_BAD_ITEM},
    {"_PAM_RETURN_VALUES", _PAM_RETURN_VALUES},

    {"PAM_SILENT", PAM_SILENT},
    {"PAM_DISALLOW_NULL_AUTHTOK", PAM_DISALLOW_NULL_AUTHTOK},
    {"PAM_ESTABLISH_CRED", PAM_ESTABLISH_CRED},
    {"PAM_DELETE_CRED", PAM_DELETE_CRED},
    {"PAM_REINITIALIZE_CRED", PAM_REINITIALIZE_CRED},
    {"PAM_REFRESH_CRED", PAM_REFRESH_CRED},
    {"PAM_CHANGE_EXPIRED_AUTHTOK", PAM_CHANGE_EXPIRED_AUTHTOK},

    {"PAM_SERVICE", PAM_SERVICE},
    {"PAM_USER", PAM_USER},
    {"PAM_TTY", PAM_TTY},
    {"PAM_RHOST", PAM_RHOST},
    {"PAM_CONV", PAM_CONV},
    {"PAM_RUSER", PAM_RUSER},
    {"PAM_USER_PROMPT", PAM_USER_PROMPT},

    {"PAM_DATA_SILENT", PAM_DATA_SILENT},

    {"PAM_PROMPT_ECHO_OFF", PAM_PROMPT_ECHO_OFF},
    {"PAM_PROMPT_ECHO_ON", PAM_PROMPT_ECHO_ON},
    {"PAM_ERROR_MSG", PAM_ERROR_MSG},
    {"PAM_TEXT_INFO", PAM_TEXT_INFO},
};

PyMODINIT_FUNC
PyInit_PAM(void)
{
    PyObject *m;

    if (PyType_Ready(&PamType) < 0)
        return NULL;
    m = PyModule_Create(&pam_module);
    if (m == NULL)
        return NULL;

    /* One exception class for the process, even if the module is
     * initialised again. */
    if (PamError == NULL)
        PamError = PyErr_NewException("PAM.error", NULL, NULL);
    if (PamError == NULL || PyModule_AddObjectRef(m, "error", PamError) < 0) {
        Py_DECREF(m);
        return NULL;
    }

    /* A constant that cannot be added is left out; the module is still
     * usable without it. */
    for (size_t i = 0; i < sizeof constants / sizeof constants[0]; i++) {
        if (PyModule_AddIntConstant(m, constants[i].name, constants[i].value) < 0)
            PyErr_Clear();
    }
    return m;
}

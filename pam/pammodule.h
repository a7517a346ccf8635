/* The PAM module: one transaction object per PAM handle and the bridge
 * that forwards libpam's conversation to a Python callable. */
#ifndef PAM_PAMMODULE_H
#define PAM_PAMMODULE_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <security/pam_appl.h>

typedef struct {
    PyObject_HEAD
    /* What libpam is handed as the conversation (it copies the two
     * pointers at pam_start and pam_set_item). */
    struct pam_conv *conv;
    pam_handle_t *pamh;
    char *service;
    char *user;
    PyObject *callback;  /* the Python conversation callable, or NULL */
    PyObject *user_data; /* passed to every conversation call */
    /* The exception a conversation raised during the PAM call now
     * running; once set, the rest of that call answers PAM_CONV_ERR. */
    PyObject *conv_error;
    /* Set while the handle is being ended (by start or on deallocation):
     * no conversation may then reach Python, which could use or end the
     * half torn-down handle, or the object being freed. */
    int closing;
} PamObject;

extern PyTypeObject PamType;
extern PyObject *PamError;

/* module.c */
PyObject *pam_raise(pam_handle_t *pamh, int code, PyObject *context);

/* handle.c */
PyObject *pam_new_object(void);

/* conversation.c */
int pam_python_conv(int num_msg, const struct pam_message **msg,
                    struct pam_response **resp, void *appdata_ptr);

#endif

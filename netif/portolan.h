/* Declarations shared by the files of the portolan module. */
#ifndef PORTOLAN_H
#define PORTOLAN_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

/* Room for one formatted address: a numeric host with its scope suffix, or
   up to 85 link-layer bytes written as "xx:". */
#define PORTOLAN_TEXT_SIZE 256

PyObject *portolan_interfaces(PyObject *module, PyObject *unused);
PyObject *portolan_ifaddresses(PyObject *module, PyObject *args);
PyObject *portolan_gateways(PyObject *module, PyObject *unused);

/* Appends item to the list under the int key family in dict, creating the
   list on first use.  Takes over the reference to item in every case.
   Returns 0, or -1 with an exception set. */
int portolan_append_to_family(PyObject *dict, int family, PyObject *item);

/* Makes the keys of the entry dicts.  Returns 0, or -1 with an exception
   set. */
int portolan_make_entry_keys(void);

/* A str from a name or text of the system (interface names may hold any
   byte but '/', ':' and white space): decoded like file names, so that no
   name makes a whole listing fail. */
PyObject *portolan_system_str(const char *text);

#endif

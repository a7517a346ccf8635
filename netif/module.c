/* The module entry of portolan: its functions, the address-family
   constants, their reverse table and the version string. */
#include "portolan.h"

/* Builds the extension module when Python imports it. The init function creates the module object
   from a static definition, then prepares the entry keys, the family constants with their reverse
   dict, and the version string; the first step that fails drops the module and leaves import with
   an error. One table of names and numbers feeds both the constants and the reverse dict, so a row
   added there shows up in both. */
struct family_constant {
    const char *name;
    int value;
};

/* In the order they are added: where two names share a number, the later
   one is the name address_families gives for it. */
static const struct family_constant family_constants[] = {
    {"AF_UNSPEC", 0},     {"AF_UNIX", 1},       {"AF_FILE", 1},
    {"AF_INET", 2},       {"AF_AX25", 3},       {"AF_SNA", 22},
    {"AF_DECnet", 12},    {"AF_APPLETALK", 5},  {"AF_ROUTE", 16},
    {"AF_LINK", 17},      {"AF_PACKET", 17},    {"AF_IPX", 4},
    {"AF_ISDN", 34},      {"AF_INET6", 10},     {"AF_NETBEUI", 13},
    {"AF_ATMPVC", 8},     {"AF_ATMSVC", 20},    {"AF_IRDA", 23},
    {"AF_NETROM", 6},     {"AF_BRIDGE", 7},     {"AF_X25", 9},
    {"AF_ROSE", 11},      {"AF_SECURITY", 14},  {"AF_KEY", 15},
    {"AF_NETLINK", 16},   {"AF_ASH", 18},       {"AF_ECONET", 19},
    {"AF_SNA", 22},       {"AF_PPPOX", 24},     {"AF_WANPIPE", 25},
    {"AF_BLUETOOTH", 31},
};

#define PORTOLAN_VERSION "0.10.4"

PyDoc_STRVAR(interfaces_doc,
"interfaces()\n--\n\n"
"interfaces() -> list of str\n\n"
"The names of the network interfaces, each once, in the order the system\n"
"lists them.");

PyDoc_STRVAR(ifaddresses_doc,
"ifaddresses(name, /)\n--\n\n"
"ifaddresses(name) -> dict\n\n"
"The addresses of interface name: a dict from address family to a list of\n"
"dicts with the keys 'addr', 'netmask' and 'broadcast' (or 'peer' on\n"
"loopback and point-to-point interfaces), each present if it applies.");

PyDoc_STRVAR(gateways_doc,
"gateways()\n--\n\n"
"gateways() -> dict\n\n"
"The gateways of the default routes: address family -> list of\n"
"(gateway, interface, is_default) in the kernel's order, and 'default' ->\n"
"{family: (gateway, interface)} with the main table's preferred route.");

/* The row of NULLs ends the table; Python reads rows until it meets it. */
static PyMethodDef portolan_methods[] = {
    {"interfaces", portolan_interfaces, METH_NOARGS, interfaces_doc},
    {"ifaddresses", portolan_ifaddresses, METH_VARARGS, ifaddresses_doc},
    {"gateways", portolan_gateways, METH_NOARGS, gateways_doc},
    {NULL, NULL, 0, NULL},
};

/* The size of -1 tells Python that the module keeps its state in C globals and so does not support
   sub-interpreters. */
static struct PyModuleDef portolan_module = {
    PyModuleDef_HEAD_INIT,
    "portolan",
    NULL,
    -1,
    portolan_methods,
    NULL, NULL, NULL, NULL,
};

/* Each row becomes a module constant and a number-to-name item. A later row replaces the item of
   an earlier one with the same number: 17 is first stored as AF_LINK and ends as AF_PACKET, while
   both constants remain. */
static int add_family_constants(PyObject *module)
{
    PyObject *families = PyDict_New();
    if (families == NULL)
        return -1;
    for (size_t i = 0; i < sizeof family_constants / sizeof family_constants[0]; i++) {
        const struct family_constant *c = &family_constants[i];
        if (PyModule_AddIntConstant(module, c->name, c->value) < 0)
            goto error;
        PyObject *key = PyLong_FromLong(c->value);
        PyObject *name = key == NULL ? NULL : PyUnicode_FromString(c->name);
        /* A failed key makes name NULL, and a failed name sets failed, so one test covers all
           three steps. The dict takes its own references, hence both are released on either path. */
        int failed = name == NULL || PyDict_SetItem(families, key, name) < 0;
        Py_XDECREF(key);
        Py_XDECREF(name);
        if (failed)
            goto error;
    }
    /* PyModule_AddObject takes the reference only when it succeeds. */
    if (PyModule_AddObject(module, "address_families", families) < 0)
        goto error;
    return 0;

error:
    Py_DECREF(families);
    return -1;
}

PyMODINIT_FUNC PyInit_portolan(void)
{
    PyObject *module = PyModule_Create2(&portolan_module, PYTHON_API_VERSION);
    if (module == NULL)
        return NULL;
    /* The steps run left to right and stop at the first failure. Dropping the module also frees
       whatever constants were already added to it. */
    if (portolan_make_entry_keys() < 0 || add_family_constants(module) < 0
        || PyModule_AddStringConstant(module, "version", PORTOLAN_VERSION) < 0) {
        Py_DECREF(module);
        return NULL;
    }
    return module;
}

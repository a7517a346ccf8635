// Double: a float with its variant level in a field of _FloatBase.
#include "ductwork.h"

PyTypeObject DBusPyDouble_Type = [] {
    PyTypeObject t = DBusPyType("dbus.Double", 0, Py_TPFLAGS_BASETYPE, &DBusPyFloatBase_Type);
    t.tp_doc = "Double(value=0.0, /, *, variant_level=0)\n--\n\n" "Double(value, variant_level=0)\n\nA D-Bus double: a float.";
    return t;
}();

bool dbus_py_init_float_types()
{
    return PyType_Ready(&DBusPyDouble_Type) >= 0;
}

// Symbol visibility for the names that other native modules may reach.
//
// Everything is built with -fvisibility=hidden; the type objects, the
// Py…_FromCpp constructors, HandleErrors and the converters are the
// binary interface of apt_pkg and are marked visible with APT_PY_API.
#ifndef APT_PY_EXPORT_H
#define APT_PY_EXPORT_H

#define APT_PY_API __attribute__((visibility("default")))

#endif

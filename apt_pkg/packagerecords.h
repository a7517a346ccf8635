// What other types need of a PackageRecords object.
#ifndef APT_PY_PACKAGERECORDS_H
#define APT_PY_PACKAGERECORDS_H

#include "apt_pkg.h"

#include <apt-pkg/pkgrecords.h>

// The reader of records (borrowed) behind records, a PackageRecords
// object or subtype; it lives as long as the object.
pkgRecords *PackageRecordsReader(PyObject *records);

#endif

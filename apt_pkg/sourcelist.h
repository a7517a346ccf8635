// What the source-list types share.
//
// libapt-pkg's pkgSourceList owns its meta indexes, and they own their
// index files; reading the list again deletes them all.  A SourceList
// object therefore holds its pkgSourceList through a private holder (the
// list's "generation"), which MetaIndex and IndexFile views, fetchers with
// queued index items and running updates keep alive.  Re-reading a list
// that something else still holds starts a new generation and leaves the
// old one to its holders.
#ifndef APT_PY_SOURCELIST_H
#define APT_PY_SOURCELIST_H

#include "apt_pkg.h"

// The holder of one generation's pkgSourceList; not part of the module.
extern PyTypeObject PySourceListData_Type;

// The object that keeps the records of a SourceList's current
// generation alive (borrowed): its generation, or the SourceList itself
// when another native module made it around a list of its own.
PyObject *SourceListKeeper(PyObject *sourcelist);

// A new IndexFile view of index, owned by owner (counted).
PyObject *NewIndexFileView(pkgIndexFile *index, PyObject *owner);

#endif

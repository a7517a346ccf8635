// Lists shared by several cache types: provides and the file relations of
// versions and descriptions.
#include "cacheobject.h"

namespace {
// Name is a pure function of the operator byte (a lookup in libapt-pkg's
// fixed tables), so its str can be made once for each byte value.
template <const char *(*Name)(unsigned char)> PyObject *OperatorString(unsigned char op)
{
    static PyObject *strings[256];
    if (strings[op] == nullptr &&
        (strings[op] = PyUnicode_InternFromString(OrEmpty(Name(op)))) == nullptr)
        return nullptr;
    return Py_NewRef(strings[op]);
}
} // namespace

PyObject *CompTypeString(unsigned char op)
{
    return OperatorString<pkgCache::CompType>(op);
}

PyObject *CompTypeDebString(unsigned char op)
{
    return OperatorString<pkgCache::CompTypeDeb>(op);
}

PyObject *DepTypeName(unsigned char type)
{
    static PyObject *names[MaxDepType + 1];
    // Unknown types are named "" as type 0 is.
    unsigned int slot = type <= MaxDepType ? type : 0;
    if (names[slot] == nullptr &&
        (names[slot] = PyUnicode_InternFromString(UntranslatedDepTypes[slot])) == nullptr)
        return nullptr;
    return Py_NewRef(names[slot]);
}

PyObject *CreateProvides(PyObject *Owner, pkgCache::PrvIterator I)
{
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    if (I.Cache() == nullptr)
        return list;
    for (; !I.end(); ++I) {
        PyObject *ver = PyVersion_FromCpp(I.OwnerVer(), true, Owner);
        if (ver == nullptr)
            goto fail;
        // "N" hands the Version's reference to the tuple; "s" makes None
        // of a missing provide version.
        PyObject *item = Py_BuildValue("(ssN)", OrEmpty(I.Name()), I.ProvideVersion(), ver);
        if (item == nullptr)
            goto fail;
        int rc = PyList_Append(list, item);
        Py_DECREF(item);
        if (rc < 0)
            goto fail;
    }
    return list;

fail:
    Py_DECREF(list);
    return nullptr;
}

namespace {
template <class Iterator> PyObject *FileList(Iterator I, PyObject *Owner)
{
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (; !I.end(); ++I) {
        PyObject *file = PyPackageFile_FromCpp(I.File(), true, Owner);
        if (file == nullptr)
            goto fail;
        PyObject *item = Py_BuildValue("(Nk)", file, static_cast<unsigned long>(I.Index()));
        if (item == nullptr)
            goto fail;
        int rc = PyList_Append(list, item);
        Py_DECREF(item);
        if (rc < 0)
            goto fail;
    }
    return list;

fail:
    Py_DECREF(list);
    return nullptr;
}
} // namespace

PyObject *PyVerFileList(pkgCache::VerFileIterator I, PyObject *Owner)
{
    return FileList(I, Owner);
}

PyObject *PyDescFileList(pkgCache::DescFileIterator I, PyObject *Owner)
{
    return FileList(I, Owner);
}

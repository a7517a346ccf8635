// The apt_pkg module entry: types, exceptions, constants, the global
// configuration and the capsule through which other native modules reach
// the types.
#include "apt_pkg.h"

#include <apt-pkg/init.h>
#include <apt-pkg/tagfile.h>

#include "sourcelist.h"
#include "typeobject.h"

// Python picks the calling convention from the flags alone, so each flag must match the signature
// of its function. AsCFunction is used for the entries whose signature is not the plain (self,
// args) one: version_compare with METH_FASTCALL and the two dependency parsers with METH_KEYWORDS.
// Functions go in through Guard, and the all-null row ends the table.
static PyMethodDef methods[] = {
    // Start-up, versions, dependencies, checksums.
    {"init", Guard<apt_init>, METH_VARARGS, doc_init},
    {"init_config", Guard<apt_init_config>, METH_VARARGS, doc_init_config},
    {"init_system", Guard<apt_init_system>, METH_VARARGS, doc_init_system},
    {"gettext", Guard<apt_gettext>, METH_VARARGS, doc_gettext},
    {"version_compare", AsCFunction(Guard<apt_version_compare>), METH_FASTCALL, doc_version_compare},
    {"check_dep", Guard<apt_check_dep>, METH_VARARGS, doc_check_dep},
    {"upstream_version", Guard<apt_upstream_version>, METH_VARARGS, doc_upstream_version},
    {"parse_depends", AsCFunction(Guard<apt_parse_depends>), METH_VARARGS | METH_KEYWORDS,
     doc_parse_depends},
    {"parse_src_depends", AsCFunction(Guard<apt_parse_src_depends>), METH_VARARGS | METH_KEYWORDS,
     doc_parse_src_depends},
    {"md5sum", Guard<apt_md5sum>, METH_VARARGS, doc_md5sum},
    {"sha1sum", Guard<apt_sha1sum>, METH_VARARGS, doc_sha1sum},
    {"sha256sum", Guard<apt_sha256sum>, METH_VARARGS, doc_sha256sum},
    {"sha512sum", Guard<apt_sha512sum>, METH_VARARGS, doc_sha512sum},
    {"get_architectures", Guard<apt_get_architectures>, METH_VARARGS, doc_get_architectures},
    {"open_maybe_clear_signed_file", Guard<apt_open_maybe_clear_signed_file>, METH_VARARGS,
     doc_open_maybe_clear_signed_file},
    // Configuration.
    {"read_config_file", Guard<LoadConfig>, METH_VARARGS, doc_LoadConfig},
    {"read_config_dir", Guard<LoadConfigDir>, METH_VARARGS, doc_LoadConfigDir},
    {"read_config_file_isc", Guard<LoadConfigISC>, METH_VARARGS, doc_LoadConfigISC},
    {"parse_commandline", Guard<ParseCommandLine>, METH_VARARGS, doc_ParseCommandLine},
    // Tag files.
    {"rewrite_section", Guard<RewriteSection>, METH_VARARGS, doc_RewriteSection},
    // Locks and string utilities.
    {"get_lock", Guard<apt_get_lock>, METH_VARARGS, doc_get_lock},
    {"pkgsystem_lock", Guard<apt_pkgsystem_lock>, METH_VARARGS, doc_pkgsystem_lock},
    {"pkgsystem_unlock", Guard<apt_pkgsystem_unlock>, METH_VARARGS, doc_pkgsystem_unlock},
    {"pkgsystem_lock_inner", Guard<apt_pkgsystem_lock_inner>, METH_VARARGS,
     doc_pkgsystem_lock_inner},
    {"pkgsystem_unlock_inner", Guard<apt_pkgsystem_unlock_inner>, METH_VARARGS,
     doc_pkgsystem_unlock_inner},
    {"pkgsystem_is_locked", Guard<apt_pkgsystem_is_locked>, METH_VARARGS, doc_pkgsystem_is_locked},
    {"check_domain_list", Guard<apt_check_domain_list>, METH_VARARGS, doc_check_domain_list},
    {"quote_string", Guard<apt_quote_string>, METH_VARARGS, doc_quote_string},
    {"dequote_string", Guard<apt_dequote_string>, METH_VARARGS, doc_dequote_string},
    {"size_to_str", Guard<apt_size_to_str>, METH_VARARGS, doc_size_to_str},
    {"time_to_str", Guard<apt_time_to_str>, METH_VARARGS, doc_time_to_str},
    {"uri_to_filename", Guard<apt_uri_to_filename>, METH_VARARGS, doc_uri_to_filename},
    {"base64_encode", Guard<apt_base64_encode>, METH_VARARGS, doc_base64_encode},
    {"string_to_bool", Guard<apt_string_to_bool>, METH_VARARGS, doc_string_to_bool},
    {"time_rfc1123", Guard<apt_time_rfc1123>, METH_VARARGS, doc_time_rfc1123},
    {"str_to_time", Guard<apt_str_to_time>, METH_VARARGS, doc_str_to_time},
    {nullptr, nullptr, 0, nullptr},
};

static const char module_doc[] =
    "Classes and functions wrapping the apt-pkg library.\n\n"
    "Call init() first: it loads the configuration into apt_pkg.config and\n"
    "sets up the packaging system that versions are compared with.";

// The -1 is m_size: the module keeps its state in C globals such as the static types and
// PyAptError, so it has no per-module state and does not support sub-interpreters. With no slots
// given, this is single-phase initialisation, which is why PyInit_apt_pkg fills the module itself
// and returns it finished. It is static because Python keeps pointing at it.
static struct PyModuleDef moduledef = {
    PyModuleDef_HEAD_INIT,
    "apt_pkg",
    module_doc,
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

namespace {
// One entry of the capsule table: a type with its from-native constructor
// and to-native accessor, either of which may be null.
struct CApiEntry {
    // Always set, also for the entries whose two function pointers are null.
    PyTypeObject *type;
    // A type-erased function such as PyIndexFile_FromCpp, which takes the native value, a Delete
    // flag and an Owner. The user of the table must cast it back to the exact signature before
    // calling it.
    void *from_cpp;
    // The GetCpp instantiation for the native type that this entry's objects hold, erased in the
    // same way.
    void *get_cpp;
};

// Naming &GetCpp<T> forces the instantiation, so the capsule has a real function to point at. T
// has to be what the holder stores: a pointer for types such as pkgCache *, the value itself for
// iterators, Hashes or pkgTagFile. Casting a function pointer to void * relies on the platform
// allowing it, as POSIX systems do.
template <class T> void *Accessor()
{
    return reinterpret_cast<void *>(&GetCpp<T>);
}

// F is deduced, so constructors with different native parameter types can share one column of the
// table. The compiler therefore does not check that a constructor belongs to the type beside it.
template <class F> void *Constructor(F f)
{
    return reinterpret_cast<void *>(f);
}

// This layout is a binary interface. The capsule carries only the address of the first entry, with
// no count or version, so inserting, removing or swapping entries shifts what other native modules
// find at a given position. PyDependencyList_Type, PyPackageList_Type, PyPackageRecords_Type,
// PySourceRecords_Type and PySourceRecordFiles_Type offer the type alone, so a user must test for
// null before calling. It is not const because PyCapsule_New takes a plain void *.
CApiEntry c_api[] = {
    {&PyAcquire_Type, Constructor(PyAcquire_FromCpp), Accessor<pkgAcquire *>()},
    {&PyAcquireFile_Type, Constructor(PyAcquireFile_FromCpp), Accessor<pkgAcqFile *>()},
    {&PyAcquireItem_Type, Constructor(PyAcquireItem_FromCpp), Accessor<pkgAcquire::Item *>()},
    {&PyAcquireItemDesc_Type, Constructor(PyAcquireItemDesc_FromCpp),
     Accessor<pkgAcquire::ItemDesc *>()},
    {&PyAcquireWorker_Type, Constructor(PyAcquireWorker_FromCpp), Accessor<pkgAcquire::Worker *>()},
    {&PyActionGroup_Type, Constructor(PyActionGroup_FromCpp),
     Accessor<pkgDepCache::ActionGroup *>()},
    {&PyCache_Type, Constructor(PyCache_FromCpp), Accessor<pkgCache *>()},
    {&PyCacheFile_Type, Constructor(PyCacheFile_FromCpp), Accessor<pkgCacheFile *>()},
    {&PyCdrom_Type, Constructor(PyCdrom_FromCpp), Accessor<pkgCdrom>()},
    {&PyConfiguration_Type, Constructor(PyConfiguration_FromCpp), Accessor<Configuration *>()},
    {&PyDepCache_Type, Constructor(PyDepCache_FromCpp), Accessor<pkgDepCache *>()},
    {&PyDependency_Type, Constructor(PyDependency_FromCpp), Accessor<pkgCache::DepIterator>()},
    {&PyDependencyList_Type, nullptr, nullptr},
    {&PyDescription_Type, Constructor(PyDescription_FromCpp), Accessor<pkgCache::DescIterator>()},
    {&PyHashes_Type, Constructor(PyHashes_FromCpp), Accessor<Hashes>()},
    {&PyHashString_Type, Constructor(PyHashString_FromCpp), Accessor<HashString *>()},
    {&PyMetaIndex_Type, Constructor(PyMetaIndex_FromCpp), Accessor<metaIndex *>()},
    {&PyPackage_Type, Constructor(PyPackage_FromCpp), Accessor<pkgCache::PkgIterator>()},
    {&PyPackageFile_Type, Constructor(PyPackageFile_FromCpp),
     Accessor<pkgCache::PkgFileIterator>()},
    {&PyIndexFile_Type, Constructor(PyIndexFile_FromCpp), Accessor<pkgIndexFile *>()},
    {&PyPackageList_Type, nullptr, nullptr},
    {&PyPackageManager_Type, Constructor(PyPackageManager_FromCpp),
     Accessor<pkgPackageManager *>()},
    {&PyPackageRecords_Type, nullptr, nullptr},
    {&PyPolicy_Type, Constructor(PyPolicy_FromCpp), Accessor<pkgPolicy *>()},
    {&PyProblemResolver_Type, Constructor(PyProblemResolver_FromCpp),
     Accessor<pkgProblemResolver *>()},
    {&PySourceList_Type, Constructor(PySourceList_FromCpp), Accessor<pkgSourceList *>()},
    {&PySourceRecords_Type, nullptr, nullptr},
    {&PyTagFile_Type, Constructor(PyTagFile_FromCpp), Accessor<pkgTagFile>()},
    {&PyTagSection_Type, Constructor(PyTagSection_FromCpp), Accessor<pkgTagSection>()},
    {&PyVersion_Type, Constructor(PyVersion_FromCpp), Accessor<pkgCache::VerIterator>()},
    {&PyGroup_Type, Constructor(PyGroup_FromCpp), Accessor<pkgCache::GrpIterator>()},
    {&PyOrderList_Type, Constructor(PyOrderList_FromCpp), Accessor<pkgOrderList *>()},
    {&PySourceRecordFiles_Type, nullptr, nullptr},
};
// Stops the build when an entry is added or dropped by accident. It does not notice two entries
// that have changed places.
static_assert(sizeof(c_api) / sizeof(c_api[0]) == 33, "the capsule table has 33 entries");

// Pairs a type with the attribute name it gets in the module, which need not follow the C++ name:
// "_PackageManager" is PyPackageManager_Type, while "PackageManager" is PyPackageManager2_Type.
struct NamedType {
    const char *name;
    PyTypeObject *type;
};

// Registration order of the module's types.
const NamedType module_types[] = {
    {"TagSection", &PyTagSection_Type},
    {"TagFile", &PyTagFile_Type},
    {"Tag", &PyTag_Type},
    {"TagRewrite", &PyTagRewrite_Type},
    {"TagRename", &PyTagRename_Type},
    {"TagRemove", &PyTagRemove_Type},
    {"Acquire", &PyAcquire_Type},
    {"AcquireFile", &PyAcquireFile_Type},
    {"AcquireItem", &PyAcquireItem_Type},
    {"AcquireWorker", &PyAcquireWorker_Type},
    {"Cache", &PyCache_Type},
    {"Dependency", &PyDependency_Type},
    {"Description", &PyDescription_Type},
    {"PackageFile", &PyPackageFile_Type},
    {"PackageList", &PyPackageList_Type},
    {"DependencyList", &PyDependencyList_Type},
    {"Package", &PyPackage_Type},
    {"Version", &PyVersion_Type},
    {"Group", &PyGroup_Type},
    {"GroupList", &PyGroupList_Type},
    {"Cdrom", &PyCdrom_Type},
    {"Configuration", &PyConfiguration_Type},
    {"ActionGroup", &PyActionGroup_Type},
    {"DepCache", &PyDepCache_Type},
    {"ProblemResolver", &PyProblemResolver_Type},
    {"IndexFile", &PyIndexFile_Type},
    {"MetaIndex", &PyMetaIndex_Type},
    {"_PackageManager", &PyPackageManager_Type},
    {"PackageManager", &PyPackageManager2_Type},
    {"PackageRecords", &PyPackageRecords_Type},
    {"SourceRecords", &PySourceRecords_Type},
    {"SourceRecordFiles", &PySourceRecordFiles_Type},
    {"SourceList", &PySourceList_Type},
    {"HashString", &PyHashString_Type},
    {"Policy", &PyPolicy_Type},
    {"Hashes", &PyHashes_Type},
    {"AcquireItemDesc", &PyAcquireItemDesc_Type},
    {"SystemLock", &PySystemLock_Type},
    {"FileLock", &PyFileLock_Type},
    {"OrderList", &PyOrderList_Type},
    {"HashStringList", &PyHashStringList_Type},
};

// Used for both the module's constants and those of its classes. The value is a long because
// PyLong_FromLong and PyModule_AddIntConstant take one.
struct IntConstant {
    const char *name;
    long value;
};

// An initializer_list only refers to its elements and does not own them. That works for
// class_constants because the table has static storage, and the arrays behind its lists live as
// long as it does; a ClassConstants assembled from a temporary list would be left dangling.
struct ClassConstants {
    PyTypeObject *type;
    std::initializer_list<IntConstant> constants;
};

// Constants that appear as class attributes, for example DepCache-independent names like
// Version.MULTI_ARCH_SAME. A type listed here must also be in module_types, since
// SetClassConstants writes to the tp_dict that PyType_Ready creates. MULTI_ARCH_NO and
// MULTI_ARCH_NONE are two names for the same value, so looking up a name from a value is ambiguous
// there.
const ClassConstants class_constants[] = {
    {&PyOrderList_Type,
     {{"FLAG_ADDED", pkgOrderList::Added},
      // The misspelling is the published name.
      {"FLAG_ADD_PENDIG", pkgOrderList::AddPending},
      {"FLAG_IMMEDIATE", pkgOrderList::Immediate},
      {"FLAG_LOOP", pkgOrderList::Loop},
      {"FLAG_UNPACKED", pkgOrderList::UnPacked},
      {"FLAG_CONFIGURED", pkgOrderList::Configured},
      {"FLAG_REMOVED", pkgOrderList::Removed},
      {"FLAG_IN_LIST", pkgOrderList::InList},
      {"FLAG_AFTER", pkgOrderList::After},
      {"FLAG_STATES_MASK", pkgOrderList::States}}},
    {&PyAcquire_Type,
     {{"RESULT_CANCELLED", pkgAcquire::Cancelled},
      {"RESULT_CONTINUE", pkgAcquire::Continue},
      {"RESULT_FAILED", pkgAcquire::Failed}}},
    {&PyDependency_Type,
     {{"TYPE_DEPENDS", pkgCache::Dep::Depends},
      {"TYPE_PREDEPENDS", pkgCache::Dep::PreDepends},
      {"TYPE_SUGGESTS", pkgCache::Dep::Suggests},
      {"TYPE_RECOMMENDS", pkgCache::Dep::Recommends},
      {"TYPE_CONFLICTS", pkgCache::Dep::Conflicts},
      {"TYPE_REPLACES", pkgCache::Dep::Replaces},
      {"TYPE_OBSOLETES", pkgCache::Dep::Obsoletes},
      {"TYPE_DPKG_BREAKS", pkgCache::Dep::DpkgBreaks},
      {"TYPE_ENHANCES", pkgCache::Dep::Enhances}}},
    {&PyPackageManager_Type,
     {{"RESULT_COMPLETED", pkgPackageManager::Completed},
      {"RESULT_FAILED", pkgPackageManager::Failed},
      {"RESULT_INCOMPLETE", pkgPackageManager::Incomplete}}},
    {&PyVersion_Type,
     {{"MULTI_ARCH_NO", pkgCache::Version::No},
      {"MULTI_ARCH_NONE", pkgCache::Version::No},
      {"MULTI_ARCH_ALL", pkgCache::Version::All},
      {"MULTI_ARCH_FOREIGN", pkgCache::Version::Foreign},
      {"MULTI_ARCH_SAME", pkgCache::Version::Same},
      {"MULTI_ARCH_ALLOWED", pkgCache::Version::Allowed},
      {"MULTI_ARCH_ALL_FOREIGN", pkgCache::Version::AllForeign},
      {"MULTI_ARCH_ALL_ALLOWED", pkgCache::Version::AllAllowed}}},
    {&PyAcquireItem_Type,
     {{"STAT_IDLE", pkgAcquire::Item::StatIdle},
      {"STAT_FETCHING", pkgAcquire::Item::StatFetching},
      {"STAT_DONE", pkgAcquire::Item::StatDone},
      {"STAT_ERROR", pkgAcquire::Item::StatError},
      {"STAT_AUTH_ERROR", pkgAcquire::Item::StatAuthError},
      {"STAT_TRANSIENT_NETWORK_ERROR", pkgAcquire::Item::StatTransientNetworkError}}},
    {&PyTag_Type,
     {{"REMOVE", pkgTagSection::Tag::REMOVE},
      {"RENAME", pkgTagSection::Tag::RENAME},
      {"REWRITE", pkgTagSection::Tag::REWRITE}}},
};

// The numbers come from libapt-pkg's enums, so the order of the rows means nothing. The three
// state groups have similar names that must not be mixed: SELSTATE_HOLD is State::Hold, the wanted
// state, while INSTSTATE_HOLD is State::HoldInst, the installation flag.
const IntConstant module_constants[] = {
    {"PRI_IMPORTANT", pkgCache::State::Important},
    {"PRI_REQUIRED", pkgCache::State::Required},
    {"PRI_STANDARD", pkgCache::State::Standard},
    {"PRI_OPTIONAL", pkgCache::State::Optional},
    {"PRI_EXTRA", pkgCache::State::Extra},
    {"CURSTATE_NOT_INSTALLED", pkgCache::State::NotInstalled},
    {"CURSTATE_UNPACKED", pkgCache::State::UnPacked},
    {"CURSTATE_HALF_CONFIGURED", pkgCache::State::HalfConfigured},
    {"CURSTATE_HALF_INSTALLED", pkgCache::State::HalfInstalled},
    {"CURSTATE_CONFIG_FILES", pkgCache::State::ConfigFiles},
    {"CURSTATE_INSTALLED", pkgCache::State::Installed},
    {"SELSTATE_UNKNOWN", pkgCache::State::Unknown},
    {"SELSTATE_INSTALL", pkgCache::State::Install},
    {"SELSTATE_HOLD", pkgCache::State::Hold},
    {"SELSTATE_DEINSTALL", pkgCache::State::DeInstall},
    {"SELSTATE_PURGE", pkgCache::State::Purge},
    {"INSTSTATE_OK", pkgCache::State::Ok},
    {"INSTSTATE_REINSTREQ", pkgCache::State::ReInstReq},
    {"INSTSTATE_HOLD", pkgCache::State::HoldInst},
    {"INSTSTATE_HOLD_REINSTREQ", pkgCache::State::HoldReInstReq},
};

// Uses up the caller's reference to value whatever happens: the module owns it on success, and it
// is released here on failure. A null value counts as a failure whose exception is already set, so
// a call that creates an object can be nested directly as the argument. Callers that want to keep
// their own reference must take an extra one first.
int AddObject(PyObject *module, const char *name, PyObject *value)
{
    // PyModule_AddObject steals the reference only on success.
    if (value == nullptr)
        return -1;
    if (PyModule_AddObject(module, name, value) < 0) {
        Py_DECREF(value);
        return -1;
    }
    return 0;
}

// Writes straight into each type's tp_dict, because setting an attribute on a static type through
// the normal calls is refused with TypeError. Returns -1 with the exception set at the first
// failure; constants stored before that stay in place.
int SetClassConstants()
{
    for (const ClassConstants &cls : class_constants) {
        for (const IntConstant &c : cls.constants) {
            PyObject *value = PyLong_FromLong(c.value);
            if (value == nullptr)
                return -1;
            // PyDict_SetItemString takes a reference of its own, so the local one is dropped next,
            // before rc is tested, on success and failure alike.
            int rc = PyDict_SetItemString(cls.type->tp_dict, c.name, value);
            Py_DECREF(value);
            if (rc < 0)
                return -1;
        }
        // Python caches attribute lookups per type and does not see direct changes to tp_dict.
        // This discards the cached answers, once per type after its last constant.
        PyType_Modified(cls.type);
    }
    return 0;
}
} // namespace

// The steps depend on each other: the exceptions and the module come first, then config, then the
// types, and only then the class constants, which need ready types. On failure it returns null
// with the Python exception set.
extern "C" APT_PY_API PyObject *PyInit_apt_pkg()
{
    // Configuration has to be ready early because an instance of it is made for apt_pkg.config
    // before the loop over module_types. The other two are not in that table, so no later step
    // would make them ready.
    if (PyType_Ready(&PyConfiguration_Type) < 0 || PyType_Ready(&PyCacheFile_Type) < 0 ||
        PyType_Ready(&PySourceListData_Type) < 0)
        return nullptr;

    // The exception classes live in globals that outlast the module object. If initialisation runs
    // again after a failure, the existing class is kept, so references to it elsewhere still match
    // what is raised.
    if (PyAptError == nullptr) {
        // Derives from SystemError, so an except clause for SystemError catches it too.
        PyAptError = PyErr_NewExceptionWithDoc(
            "apt_pkg.Error", "Exception class for most quillon exceptions.\n\n"
                             "Raised with the messages libapt-pkg queued, each one led by\n"
                             "'E:' for an error or 'W:' for a warning.",
            PyExc_SystemError, nullptr);
        if (PyAptError == nullptr)
            return nullptr;
    }
    if (PyAptCacheMismatchError == nullptr) {
        // Derives from ValueError and not from apt_pkg.Error, so code that catches only the latter
        // misses it.
        PyAptCacheMismatchError = PyErr_NewExceptionWithDoc(
            "apt_pkg.CacheMismatchError",
            "Raised when passing an object from a different cache to\n"
            "apt_pkg.DepCache methods.",
            PyExc_ValueError, nullptr);
        if (PyAptCacheMismatchError == nullptr)
            return nullptr;
    }

    // Up to here a failure can simply return, since there is no module to release. From here on
    // failures go to the fail label.
    PyObject *module = PyModule_Create(&moduledef);
    if (module == nullptr)
        return nullptr;

    // apt_pkg.config is libapt-pkg's own configuration: never freed here.
    CppHolder<Configuration *> *config =
        NewCppHolder<Configuration *>(&PyConfiguration_Type, nullptr, _config);
    // The test only protects the assignment. A null config still reaches AddObject, which reports
    // it as a failure.
    if (config != nullptr)
        config->no_delete = true;
    // C++ forbids a goto past an initialisation into the same scope. Variables needed after this
    // first jump therefore have to be declared above it or inside a nested scope, as the loops
    // below do.
    if (AddObject(module, "config", config) < 0)
        goto fail;

    // AddObject uses up one reference, and the global pointer needs to keep its own. If adding
    // fails, only this extra reference is dropped and PyAptError stays valid.
    Py_INCREF(PyAptError);
    if (AddObject(module, "Error", PyAptError) < 0)
        goto fail;
    Py_INCREF(PyAptCacheMismatchError);
    if (AddObject(module, "CacheMismatchError", PyAptCacheMismatchError) < 0)
        goto fail;

    for (const NamedType &t : module_types) {
        // Sets up the inherited slots and tp_dict. Configuration passes through here a second
        // time, which does no harm because PyType_Ready returns at once for a type that is ready.
        if (PyType_Ready(t.type) < 0)
            goto fail;
        // The types are static objects, so the module must be given a reference of its own;
        // otherwise releasing the module would take away one that it never held.
        Py_INCREF(t.type);
        if (AddObject(module, t.name, reinterpret_cast<PyObject *>(t.type)) < 0)
            goto fail;
    }

    // The || stops at the first failure, so the second list is not even built when the first
    // cannot be added. A null list is turned into a failure by AddObject.
    if (AddObject(module, "REWRITE_PACKAGE_ORDER", CharCharToList(TFRewritePackageOrder)) < 0 ||
        AddObject(module, "REWRITE_SOURCE_ORDER", CharCharToList(TFRewriteSourceOrder)) < 0)
        goto fail;

    // Must follow the loop above: a type's tp_dict is null until PyType_Ready has run.
    if (SetClassConstants() < 0)
        goto fail;

    // The capsule's name must equal the string a user passes to PyCapsule_Import or
    // PyCapsule_GetPointer, and its form of module plus attribute is what PyCapsule_Import
    // resolves. No destructor is given because c_api is static and must not be freed.
    if (AddObject(module, "_C_API", PyCapsule_New(c_api, "apt_pkg._C_API", nullptr)) < 0)
        goto fail;

    // VERSION and LIB_VERSION are strings supplied by libapt-pkg, whereas DATE and TIME record
    // when this source was compiled.
    if (PyModule_AddStringConstant(module, "VERSION", pkgVersion) < 0 ||
        PyModule_AddStringConstant(module, "LIB_VERSION", pkgLibVersion) < 0 ||
        PyModule_AddStringConstant(module, "DATE", __DATE__) < 0 ||
        PyModule_AddStringConstant(module, "TIME", __TIME__) < 0)
        goto fail;

    // PyModule_AddIntConstant creates and hands over the int itself, so there is no reference to
    // manage and AddObject is not needed.
    for (const IntConstant &c : module_constants)
        if (PyModule_AddIntConstant(module, c.name, c.value) < 0)
            goto fail;

    return module;

fail:
    // Releasing the module also releases what was added to it so far. The exception classes
    // survive through their global pointers, and the pending Python exception is left for the
    // importer.
    Py_DECREF(module);
    return nullptr;
}

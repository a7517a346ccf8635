/* LookupBase and VerifyingBase: memoising front ends of an adapter
 * registry's lookups.  The Python subclass computes answers in its
 * _uncached_* methods; these types keep them in nested dictionaries so
 * that asking again costs a few dictionary lookups. */
#include "coptimizations.h"

/* Answers adapter lookups from dictionaries and calls the subclass's _uncached_* method only on a
   miss. A call passes through parse_args(), then in VerifyingBase through verify(), then to a do_*
   function that gets its dictionary from getcache(). lookup, lookup1, queryAdapter and
   adapter_hook share one cache, so an answer found by one serves the others; lookupAll and
   subscriptions have their own. changed() drops all three, and they are rebuilt on demand. Python
   code can run in the middle of a lookup, so each step holds its own reference to the dictionaries
   it uses. */
typedef struct {
    PyObject_HEAD
    PyObject *cache;  /* provided -> [name ->] required key -> result */
    PyObject *mcache; /* provided -> required tuple -> lookupAll result */
    PyObject *scache; /* provided -> required tuple -> subscriptions result */
} LookupBase;

/* base has to stay the first member, since the LookupBase functions are handed these objects
   through a cast. The two verify fields are parallel tuples, and both are NULL until a changed()
   call has run to its end. */
typedef struct {
    LookupBase base;
    PyObject *verify_ro;          /* the registry's base registries */
    PyObject *verify_generations; /* their _generation when the caches were reset */
} VerifyingBase;

/* Arguments of the lookup methods.  Positional calls, the common case,
 * take no parsing at all; calls with keywords go through the interpreter's
 * parser so that their errors read as they do for any built-in.  out gets
 * four entries, NULL for those not given. */
static int parse_args(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                      Py_ssize_t nmin, Py_ssize_t nmax, const char *format, char **kwlist,
                      PyObject **out)
{
    /* The parser leaves the entries of omitted optional arguments untouched, so they must be NULL
       beforehand. */
    for (int i = 0; i < 4; i++)
        out[i] = NULL;
    if (kwnames == NULL && nargs >= nmin && nargs <= nmax) {
        /* The entries are borrowed from the caller's array, here as well as after parsing, so
           callers must not release them. */
        for (Py_ssize_t i = 0; i < nargs; i++)
            out[i] = args[i];
        return 0;
    }

    /* A call with a wrong number of positional arguments comes here even without keywords, so that
       the parser raises the TypeError. */
    Py_ssize_t nkw = kwnames == NULL ? 0 : PyTuple_GET_SIZE(kwnames);
    PyObject *tuple = PyTuple_New(nargs);
    PyObject *kwargs = PyDict_New();
    int result = -1;
    if (tuple == NULL || kwargs == NULL)
        goto done;
    /* PyTuple_SET_ITEM takes over a reference, while the array only lends its objects, hence the
       new reference for each. */
    for (Py_ssize_t i = 0; i < nargs; i++)
        PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
    /* Keyword values follow the positional ones in args. For lookup(r, p, default=d) nargs is 2
       and args[2] is d; the parser puts it in out[3] and out[2] stays NULL. */
    for (Py_ssize_t i = 0; i < nkw; i++) {
        if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) < 0)
            goto done;
    }
    /* The parsed objects stay alive: the caller's argument array holds them. */
    if (PyArg_ParseTupleAndKeywords(tuple, kwargs, format, kwlist, &out[0], &out[1], &out[2],
                                    &out[3]))
        result = 0;
done:
    Py_XDECREF(tuple);
    Py_XDECREF(kwargs);
    return result;
}

/* A new reference to dict[key], a dict stored there first if absent. */
static PyObject *subdict(PyObject *dict, PyObject *key)
{
    PyObject *sub = PyDict_GetItemWithError(dict, key);
    if (sub != NULL)
        return Py_NewRef(sub);
    if (PyErr_Occurred())
        return NULL;
    sub = PyDict_New();
    /* If storing fails, the new dictionary is dropped, so the caller gets NULL with the exception
       and never a dictionary that is missing from the cache. */
    if (sub != NULL && PyDict_SetItem(dict, key, sub) < 0)
        Py_CLEAR(sub);
    return sub;
}

/* A new reference to the per-key dictionary of *field for provided and,
 * when name is true, below it for name.  The caller holds it, since Python
 * code run during a lookup may reset the caches. */
static PyObject *getcache(PyObject **field, PyObject *provided, PyObject *name)
{
    /* Created on first use, and again after clear_caches() has set the field to NULL. */
    if (*field == NULL) {
        *field = PyDict_New();
        if (*field == NULL)
            return NULL;
    }
    /* Hashing or comparing provided may run Python code that resets *field; this reference keeps
       the dictionary alive until subdict() is done. */
    PyObject *top = Py_NewRef(*field);
    PyObject *cache = subdict(top, provided);
    Py_DECREF(top);
    if (cache != NULL && name != NULL) {
        /* A false name adds no level, so it shares its entries with calls that give no name. The
           truth test can itself raise, which gives -1. */
        int named = PyObject_IsTrue(name);
        if (named < 0)
            Py_CLEAR(cache);
        else if (named)
            Py_SETREF(cache, subdict(cache, name));
    }
    return cache;
}

static PyObject *as_tuple(PyObject *required)
{
    if (PyTuple_Check(required))
        return Py_NewRef(required);
    return PySequence_Tuple(required);
}

/* Takes over the reference to result, which must not be NULL, and returns a new one. It runs after
   the cache has been read or filled, so a caller's default is not stored and cannot leak into
   another call's answer. */
static PyObject *apply_default(PyObject *result, PyObject *deflt)
{
    if (result == Py_None && deflt != NULL) {
        Py_DECREF(result);
        return Py_NewRef(deflt);
    }
    return result;
}

/* The shared lookup algorithm, in the per-key dictionary cache. */
static PyObject *lookup_in(PyObject *self, PyObject *cache, PyObject *required,
                           PyObject *provided, PyObject *name, PyObject *deflt)
{
    PyObject *tuple = as_tuple(required);
    if (tuple == NULL)
        return NULL;
    /* One required specification is keyed by itself, more by the whole tuple: (A,) is stored under
       A, where do_lookup1() and do_query_adapter() look for it, and (A, B) under (A, B). The key
       is borrowed from tuple, so tuple is released only after the last use of key. */
    PyObject *key = PyTuple_GET_SIZE(tuple) == 1 ? PyTuple_GET_ITEM(tuple, 0) : tuple;
    PyObject *result = PyDict_GetItemWithError(cache, key);
    if (result != NULL) {
        /* The dictionary only lends its value, and the entry could go away once the caller
           releases the cache. */
        Py_INCREF(result);
    } else if (!PyErr_Occurred()) {
        PyObject *callargs[] = {self, tuple, provided, name};
        /* name is passed on only if the caller gave one; otherwise the method gets three
           arguments, self included, and its own default applies. */
        result = PyObject_VectorcallMethod(str__uncached_lookup, callargs, name ? 4 : 3, NULL);
        /* None is stored like any other result, so a lookup that finds nothing is remembered too.
           If changed() ran during the call, this dictionary is no longer reachable from self, and
           the possibly outdated answer vanishes with it. */
        if (result != NULL && PyDict_SetItem(cache, key, result) < 0)
            Py_CLEAR(result);
    }
    Py_DECREF(tuple);
    return result == NULL ? NULL : apply_default(result, deflt);
}

static PyObject *do_lookup(LookupBase *self, PyObject *required, PyObject *provided,
                           PyObject *name, PyObject *deflt)
{
    PyObject *cache = getcache(&self->cache, provided, name);
    if (cache == NULL)
        return NULL;
    PyObject *result = lookup_in((PyObject *)self, cache, required, provided, name, deflt);
    Py_DECREF(cache);
    return result;
}

static PyObject *do_lookup1(LookupBase *self, PyObject *required, PyObject *provided,
                            PyObject *name, PyObject *deflt)
{
    PyObject *cache = getcache(&self->cache, provided, name);
    if (cache == NULL)
        return NULL;
    /* Searches with the bare specification first, so a hit needs no tuple. On a miss lookup_in()
       unwraps the tuple to the same key, searches once more and then computes and stores the
       answer. */
    PyObject *result = PyDict_GetItemWithError(cache, required);
    if (result != NULL) {
        Py_INCREF(result);
        result = apply_default(result, deflt);
    } else if (!PyErr_Occurred()) {
        PyObject *tuple = PyTuple_Pack(1, required);
        if (tuple != NULL) {
            result = lookup_in((PyObject *)self, cache, tuple, provided, name, deflt);
            Py_DECREF(tuple);
        }
    }
    Py_DECREF(cache);
    return result;
}

/* Works in two stages: the object's specification leads to a factory, which is cached, and the
   factory is then called with the object. The adapter is not cached, so each query calls the
   factory again. */
static PyObject *do_query_adapter(LookupBase *self, PyObject *object, PyObject *provided,
                                  PyObject *name, PyObject *deflt)
{
    PyObject *decl = provided_by(object);
    if (decl == NULL)
        return NULL;
    PyObject *factory = NULL;
    PyObject *cache = getcache(&self->cache, provided, name);
    if (cache != NULL) {
        factory = PyDict_GetItemWithError(cache, decl);
        if (factory != NULL) {
            Py_INCREF(factory);
        } else if (!PyErr_Occurred()) {
            PyObject *tuple = PyTuple_Pack(1, decl);
            if (tuple != NULL) {
                /* Py_None as the default keeps "no factory" visible as None. With the caller's
                   default here, that default would be taken for a factory and called. */
                factory = lookup_in((PyObject *)self, cache, tuple, provided, name, Py_None);
                Py_DECREF(tuple);
            }
        }
        Py_DECREF(cache);
    }
    Py_DECREF(decl);
    if (factory == NULL)
        return NULL;

    if (factory != Py_None) {
        /* A factory may return None to decline the object, which ends in the default just as a
           missing factory does. An exception from it is passed on. */
        PyObject *adapter = PyObject_CallOneArg(factory, object);
        Py_DECREF(factory);
        if (adapter == NULL || adapter != Py_None)
            return adapter;
        Py_DECREF(adapter);
    } else {
        Py_DECREF(factory);
    }
    return Py_NewRef(deflt != NULL ? deflt : Py_None);
}

/* lookupAll and subscriptions: one level below provided, keyed by the
 * required tuple. */
static PyObject *do_cached_all(PyObject *self, PyObject **field, PyObject *method,
                               PyObject *required, PyObject *provided)
{
    /* field is the address of the member, not its value, so that getcache() can create the
       dictionary there when it is still NULL. */
    PyObject *cache = getcache(field, provided, NULL);
    if (cache == NULL)
        return NULL;
    PyObject *result = NULL;
    PyObject *tuple = as_tuple(required);
    if (tuple != NULL) {
        /* Unlike lookup_in(), this keeps a single specification in its tuple: (A,) is stored under
           (A,). These entries live in mcache or scache, so the two kinds of key do not meet. */
        result = PyDict_GetItemWithError(cache, tuple);
        if (result != NULL) {
            Py_INCREF(result);
        } else if (!PyErr_Occurred()) {
            PyObject *callargs[] = {self, tuple, provided};
            result = PyObject_VectorcallMethod(method, callargs, 3, NULL);
            if (result != NULL && PyDict_SetItem(cache, tuple, result) < 0)
                Py_CLEAR(result);
        }
        Py_DECREF(tuple);
    }
    Py_DECREF(cache);
    return result;
}

static void clear_caches(LookupBase *self)
{
    /* Py_CLEAR sets the field to NULL before it releases the dictionary, so code run by the
       release finds an empty cache. Lookups in progress go on with the references they hold. */
    Py_CLEAR(self->cache);
    Py_CLEAR(self->mcache);
    Py_CLEAR(self->scache);
}

/* Before every VerifyingBase lookup: reset the caches (through changed,
 * which a Python subclass may override) when a base registry has changed
 * since they were last reset, or when they never were. */
static int verify(VerifyingBase *self)
{
    /* Either field being NULL means there is no complete record to compare with, so control goes
       straight to changed(). */
    if (self->verify_ro != NULL && self->verify_generations != NULL) {
        /* Held here: fetching _generation may run code that resets them. */
        PyObject *ro = Py_NewRef(self->verify_ro);
        PyObject *generations = Py_NewRef(self->verify_generations);
        Py_ssize_t n = PyTuple_GET_SIZE(ro);
        /* fresh is 1 while all generations match, 0 after a difference and -1 after an error. With
           recorded generations (3, 5) and current ones 3 and 6, the first comparison gives 1, the
           second 0, and the caches are reset. With no bases the loop does not run and fresh stays
           1. */
        int fresh = PyTuple_GET_SIZE(generations) == n;
        /* Element by element, as comparing the tuples would, without
         * building a tuple on every lookup. */
        for (Py_ssize_t i = 0; fresh == 1 && i < n; i++) {
            PyObject *generation = PyObject_GetAttr(PyTuple_GET_ITEM(ro, i), str__generation);
            if (generation == NULL) {
                fresh = -1;
                break;
            }
            fresh = PyObject_RichCompareBool(generation, PyTuple_GET_ITEM(generations, i), Py_EQ);
            Py_DECREF(generation);
        }
        Py_DECREF(ro);
        Py_DECREF(generations);
        /* An error must be told from a difference: it fails the lookup with its exception and
           leaves the caches as they are. */
        if (fresh < 0)
            return -1;
        if (fresh)
            return 0;
    }
    /* Called by name, so an override in a subclass runs. An override has to reach the changed() of
       this type, or the verify fields are not renewed and each later lookup resets again. */
    PyObject *result = PyObject_CallMethodOneArg((PyObject *)self, str_changed, Py_None);
    if (result == NULL)
        return -1;
    Py_DECREF(result);
    return 0;
}

/* The order of the names decides which a[] entry an argument lands in. kw_hook starts with
   provided, which is why adapter_hook passes a[1] before a[0]. */
static char *kw_lookup[] = {"required", "provided", "name", "default", NULL};
static char *kw_query[] = {"object", "provided", "name", "default", NULL};
static char *kw_hook[] = {"provided", "object", "name", "default", NULL};
static char *kw_all[] = {"required", "provided", NULL};

#define FASTCALL_ARGS PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames

/* Each method in two forms: the LookupBase one, and the VerifyingBase one
 * that checks the base registries first. */
#define LOOKUP_METHOD(method, format, kwlist, nmin, nmax, call)                    \
    static PyObject *LookupBase_##method(FASTCALL_ARGS)                             \
    {                                                                               \
        PyObject *a[4];                                                             \
        if (parse_args(args, nargs, kwnames, nmin, nmax, format, kwlist, a) < 0)    \
            return NULL;                                                            \
        return call;                                                                \
    }                                                                               \
    static PyObject *VerifyingBase_##method(FASTCALL_ARGS)                          \
    {                                                                               \
        PyObject *a[4];                                                             \
        if (parse_args(args, nargs, kwnames, nmin, nmax, format, kwlist, a) < 0)    \
            return NULL;                                                            \
        if (verify((VerifyingBase *)self) < 0)                                      \
            return NULL;                                                            \
        return call;                                                                \
    }

/* Used inside the call arguments below, which are expanded in function bodies where self and a
   exist. */
#define SELF ((LookupBase *)self)
/* The call argument is evaluated only after parsing and, in the VerifyingBase form, after
   verify(). A reset made by verify() therefore takes effect before the cache is read, and a call
   with bad arguments does not touch the caches. */
LOOKUP_METHOD(lookup, "OO|OO:lookup", kw_lookup, 2, 4, do_lookup(SELF, a[0], a[1], a[2], a[3]))
LOOKUP_METHOD(lookup1, "OO|OO:lookup1", kw_lookup, 2, 4,
              do_lookup1(SELF, a[0], a[1], a[2], a[3]))
LOOKUP_METHOD(queryAdapter, "OO|OO:queryAdapter", kw_query, 2, 4,
              do_query_adapter(SELF, a[0], a[1], a[2], a[3]))
LOOKUP_METHOD(adapter_hook, "OO|OO:adapter_hook", kw_hook, 2, 4,
              do_query_adapter(SELF, a[1], a[0], a[2], a[3]))
LOOKUP_METHOD(lookupAll, "OO:lookupAll", kw_all, 2, 2,
              do_cached_all(self, &SELF->mcache, str__uncached_lookupAll, a[0], a[1]))
LOOKUP_METHOD(subscriptions, "OO:subscriptions", kw_all, 2, 2,
              do_cached_all(self, &SELF->scache, str__uncached_subscriptions, a[0], a[1]))

static PyObject *LookupBase_changed(PyObject *self, PyObject *Py_UNUSED(ignored))
{
    /* Nothing is recomputed here; getcache() makes new dictionaries when the next lookups need
       them. */
    clear_caches(SELF);
    Py_RETURN_NONE;
}
#undef SELF

static PyObject *VerifyingBase_changed(PyObject *op, PyObject *Py_UNUSED(ignored))
{
    VerifyingBase *self = (VerifyingBase *)op;
    /* Everything is cleared before the first step that can fail. If one of the fetches below
       raises, the verify fields are still NULL and the next lookup calls changed() again instead
       of relying on an old record. */
    clear_caches(&self->base);
    Py_CLEAR(self->verify_generations);
    Py_CLEAR(self->verify_ro);

    PyObject *registry = PyObject_GetAttr(op, str__registry);
    if (registry == NULL)
        return NULL;
    PyObject *ro = PyObject_GetAttr(registry, str_ro);
    Py_DECREF(registry);
    if (ro == NULL)
        return NULL;
    /* ro may be any iterable; the copy as a tuple fixes its contents and permits the unchecked
       tuple macros. For (R, A, B) the slice below gives (A, B), and an empty ro gives an empty
       slice. */
    PyObject *all = PySequence_Tuple(ro);
    Py_DECREF(ro);
    if (all == NULL)
        return NULL;
    /* The registry itself comes first; its own changes reset the caches
     * directly, so only its bases are watched. */
    PyObject *bases = PyTuple_GetSlice(all, 1, PyTuple_GET_SIZE(all));
    Py_DECREF(all);
    if (bases == NULL)
        return NULL;
    Py_ssize_t n = PyTuple_GET_SIZE(bases);
    PyObject *generations = PyTuple_New(n);
    if (generations == NULL) {
        Py_DECREF(bases);
        return NULL;
    }
    /* PyTuple_SET_ITEM takes over the new reference. Slots not yet filled are NULL, which tuple
       deallocation accepts, so the error path can release a half-filled tuple. */
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *generation = PyObject_GetAttr(PyTuple_GET_ITEM(bases, i), str__generation);
        if (generation == NULL) {
            Py_DECREF(generations);
            Py_DECREF(bases);
            return NULL;
        }
        PyTuple_SET_ITEM(generations, i, generation);
    }
    /* The fields were cleared above, but the attribute fetches may have run a nested changed()
       that filled them; Py_XSETREF releases such values instead of leaking them. */
    Py_XSETREF(self->verify_generations, generations);
    Py_XSETREF(self->verify_ro, bases);
    Py_RETURN_NONE;
}

static int LookupBase_traverse(PyObject *op, visitproc visit, void *arg)
{
    LookupBase *self = (LookupBase *)op;
    /* Cached keys and results are arbitrary Python objects that may refer back to this one; the
       collector can find such a cycle only if the dictionaries are visited. */
    Py_VISIT(self->cache);
    Py_VISIT(self->mcache);
    Py_VISIT(self->scache);
    return 0;
}

static int LookupBase_clear(PyObject *op)
{
    clear_caches((LookupBase *)op);
    return 0;
}

static void LookupBase_dealloc(PyObject *op)
{
    /* Untracking comes first, so that a collection started while the members are being released
       does not visit a half-destroyed object. */
    PyObject_GC_UnTrack(op);
    LookupBase_clear(op);
    Py_TYPE(op)->tp_free(op);
}

static int VerifyingBase_traverse(PyObject *op, visitproc visit, void *arg)
{
    VerifyingBase *self = (VerifyingBase *)op;
    Py_VISIT(self->verify_ro);
    Py_VISIT(self->verify_generations);
    /* Adds the inherited caches, which the collector would otherwise not see for this type. */
    return LookupBase_traverse(op, visit, arg);
}

static int VerifyingBase_clear(PyObject *op)
{
    VerifyingBase *self = (VerifyingBase *)op;
    Py_CLEAR(self->verify_ro);
    Py_CLEAR(self->verify_generations);
    /* Also runs from VerifyingBase_dealloc(), so the inherited caches are released there without a
       call of their own. */
    return LookupBase_clear(op);
}

static void VerifyingBase_dealloc(PyObject *op)
{
    PyObject_GC_UnTrack(op);
    VerifyingBase_clear(op);
    Py_TYPE(op)->tp_free(op);
}

/* The functions take the four FASTCALL_ARGS parameters, not the two of PyCFunction. The flags tell
   the interpreter which signature to use, so they must match it; the cast through void (*)(void)
   avoids a compiler warning about incompatible function types. */
#define FASTCALL_ENTRY(type, name, doc) \
    {#name, (PyCFunction)(void (*)(void))type##_##name, METH_FASTCALL | METH_KEYWORDS, doc}

/* Both types share the names and docs, and type selects the LookupBase_ or VerifyingBase_
   functions by token pasting. changed takes one argument because of METH_O, although both
   functions ignore it. */
#define LOOKUP_METHODS(type, changed_doc)                                                      \
    {                                                                                          \
        FASTCALL_ENTRY(type, lookup,                                                           \
                       "lookup($self, required, provided, name='', default=None)\n--\n\n"     \
                       "lookup(required, provided, name='', default=None)\n"                   \
                       "The registered value for required and provided."),                     \
        FASTCALL_ENTRY(type, lookup1,                                                          \
                       "lookup1($self, required, provided, name='', default=None)\n--\n\n"    \
                       "lookup1(required, provided, name='', default=None)\n"                  \
                       "lookup() for one required specification."),                            \
        FASTCALL_ENTRY(type, queryAdapter,                                                     \
                       "queryAdapter($self, object, provided, name='', default=None)\n--\n\n" \
                       "queryAdapter(object, provided, name='', default=None)\n"               \
                       "The adapter that the factory found for object makes, or default."),    \
        FASTCALL_ENTRY(type, adapter_hook,                                                     \
                       "adapter_hook($self, provided, object, name='', default=None)\n--\n\n" \
                       "adapter_hook(provided, object, name='', default=None)\n"               \
                       "queryAdapter() with the first two arguments swapped."),                \
        FASTCALL_ENTRY(type, lookupAll,                                                        \
                       "lookupAll($self, required, provided)\n--\n\n"                         \
                       "lookupAll(required, provided)\n"                                       \
                       "Every registered (name, value) pair."),                                \
        FASTCALL_ENTRY(type, subscriptions,                                                    \
                       "subscriptions($self, required, provided)\n--\n\n"                     \
                       "subscriptions(required, provided)\n"                                   \
                       "The subscribers for required and provided."),                          \
        {"changed", type##_changed, METH_O, changed_doc},                                      \
        {NULL, NULL, 0, NULL},                                                                 \
    }

static PyMethodDef LookupBase_methods[] =
    LOOKUP_METHODS(LookupBase, "changed($self, originally_changed, /)\n--\n\n"
                               "changed(originally_changed)\nForget every cached answer.");

/* Lists each lookup method again, although the type inherits them, because the inherited forms
   would read the caches without calling verify(). */
static PyMethodDef VerifyingBase_methods[] =
    LOOKUP_METHODS(VerifyingBase, "changed($self, originally_changed, /)\n--\n\n"
                                  "changed(originally_changed)\n"
                                  "Forget every cached answer and note the generations of the\n"
                                  "base registries.");

/* PyType_GenericAlloc fills a new object with zeros, so the caches start as NULL, the state
   getcache() expects. Py_TPFLAGS_HAVE_GC requires the traverse function and a tp_free that
   releases collector memory. */
PyTypeObject LookupBase_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_orrery_interface_coptimizations.LookupBase",
    .tp_basicsize = sizeof(LookupBase),
    .tp_dealloc = LookupBase_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "LookupBase()\n--\n\nBase type for adapter-registry lookups that cache their answers",
    .tp_traverse = LookupBase_traverse,
    .tp_clear = LookupBase_clear,
    .tp_methods = LookupBase_methods,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
    .tp_free = PyObject_GC_Del,
};

/* Has its own traverse, clear and dealloc, since those of LookupBase know nothing of the two
   verify fields. These start as NULL, so the first lookup goes through changed(). */
PyTypeObject VerifyingBase_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "_orrery_interface_coptimizations.VerifyingBase",
    .tp_basicsize = sizeof(VerifyingBase),
    .tp_dealloc = VerifyingBase_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "VerifyingBase()\n--\n\n"
              "Base type for cached lookups that notice changes of the base registries",
    .tp_traverse = VerifyingBase_traverse,
    .tp_clear = VerifyingBase_clear,
    .tp_methods = VerifyingBase_methods,
    .tp_base = &LookupBase_Type,
    .tp_alloc = PyType_GenericAlloc,
    .tp_new = PyType_GenericNew,
    .tp_free = PyObject_GC_Del,
};

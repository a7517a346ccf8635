/* _tessel: full-screen text forms over libnewt.
 *
 * A thin layer: each module function makes the libnewt call of the same
 * name with the caller's arguments.  What it adds is what libnewt cannot
 * do for itself: it bridges libnewt's callbacks back into Python, keeps
 * alive the Python objects whose memory libnewt writes into, and refuses
 * arguments that libnewt would misread (a widget of the wrong kind, an
 * unknown item key, a grid cell outside the grid).
 */

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <newt.h>
#include <stdint.h>
#include <string.h>
#include <sys/select.h>

/* libnewt 0.52 exports this, but its header does not declare it. */
int _newt_wstrlen(const char *str, int len);

/* ------------------------------------------------------------------ */
/* Callback records                                                    */

/* What libnewt is given as a callback's data pointer: the Python callable
 * and its optional extra argument. */
typedef struct {
    /* func is null while no callable is set. data is null when the caller gave no extra argument,
       which differs from None: None is an ordinary value and is passed on to the callable. Both
       are owned references, and libnewt holds the address of the record itself, so a record has to
       stay where it is for as long as it is registered. */
    PyObject *func;
    PyObject *data;
} CallbackRecord;

/* Py_CLEAR sets each pointer to null before it drops the reference, so Python code run by a
   destructor finds an empty record and not a dangling one. Clearing an empty record does nothing,
   which lets the deallocator, the garbage collector, init and finish share this helper. */
static void record_clear(CallbackRecord *rec)
{
    Py_CLEAR(rec->func);
    Py_CLEAR(rec->data);
}

/* Prints the pending exception and clears it.  SystemExit is reported
 * like any other error instead of ending the process from inside a form
 * run, which would leave the terminal in full-screen raw mode. */
static void report_callback_error(PyObject *func)
{
    if (PyErr_ExceptionMatches(PyExc_SystemExit))
        PyErr_WriteUnraisable(func);
    else
        PyErr_Print();
}

/* Called by libnewt, normally from inside a form run or a dialog, which
 * released the interpreter lock.  Does nothing while no callable is set
 * (init and finish clear the suspend record that stays registered). */
static void call_record(CallbackRecord *rec)
{
    /* PyGILState_Ensure works whether or not this thread already holds the interpreter lock, so
       the same path serves a callback from a form run, which released the lock, and one from a
       libnewt call made with it held. The matching release has to be reached on every path below. */
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *func = rec->func;
    if (func != NULL) {
        /* The callable may replace the record while it runs. */
        PyObject *data = rec->data;
        /* These references belong to the call: if the callable registers another callback, or ends
           the registration, the record drops its own references while func and data are still in
           use here. */
        Py_INCREF(func);
        Py_XINCREF(data);
        PyObject *result = data != NULL ? PyObject_CallOneArg(func, data)
                                        : PyObject_CallNoArgs(func);
        /* An exception cannot travel through libnewt's C frames to the Python caller of run().
           Left pending, it would surface later at an unrelated call that returns a result with an
           error set, so it is reported and cleared here and the form goes on. */
        if (result == NULL)
            report_callback_error(func);
        Py_XDECREF(result);
        Py_XDECREF(data);
        Py_DECREF(func);
    }
    PyGILState_Release(state);
}

/* Adapts libnewt's component callback signature to call_record. The component is not needed,
   because setCallback registers a record that already belongs to one widget. */
static void widget_bridge(newtComponent co, void *data)
{
    (void)co;
    call_record((CallbackRecord *)data);
}

/* The suspend callback gets a data pointer and no component; the pointer is the module-wide
   suspend_record. */
static void suspend_bridge(void *data)
{
    call_record((CallbackRecord *)data);
}

/* Module-wide: the help callable and the suspend record. */
static PyObject *help_callable;
/* Registered with libnewt by address, so it has static storage and is emptied, not freed, when the
   callback is dropped. An empty record stays registered and makes call_record do nothing. */
static CallbackRecord suspend_record;
/* Set by the first init() and not reset by finish(): it tells that init() has run at some time,
   not that the screen is up now. suspend() tests it. */
static int initialised_once;
/* Form runs and dialogs under way: their callbacks must not end the
 * screen, which libnewt goes on reading keys from. */
static int runs_under_way;

/* libnewt passes the form and the help tag the form was made with (the
 * Python object itself, or null for None). */
static void help_bridge(newtComponent co, void *tag)
{
    (void)co;
    /* Same locking and reference rules as call_record. The callable sits in a plain static
       variable instead of a record, because the argument differs from form to form and comes in
       through tag. */
    PyGILState_STATE state = PyGILState_Ensure();
    PyObject *func = help_callable;
    if (func != NULL) {
        Py_INCREF(func);
        /* Undoes the mapping made in tessel_form, where a help tag of None is handed to libnewt as
           null. The tag is a borrowed pointer; it stays valid because the form object owns a
           reference to it and form_run holds the form for the whole run. */
        PyObject *result = PyObject_CallOneArg(func, tag != NULL ? (PyObject *)tag : Py_None);
        if (result == NULL)
            report_callback_error(func);
        Py_XDECREF(result);
        Py_DECREF(func);
    }
    PyGILState_Release(state);
}

/* ------------------------------------------------------------------ */
/* Widgets                                                             */

/* The kind of component a widget wraps.  libnewt casts a component's data
 * to whatever the called function expects, so kind-specific calls are
 * checked against it first. */
enum widget_kind {
    /* The values are single bits so that a caller can accept several kinds with one mask:
       KIND_CHECKBOX | KIND_RADIOBUTTON is 8 | 16 = 24. need_kind walks the bits up to
       KIND_CHECKBOXTREE, so a kind added above it also needs that loop bound moved. */
    KIND_BUTTON = 1 << 0,
    KIND_COMPACTBUTTON = 1 << 1,
    KIND_LABEL = 1 << 2,
    KIND_CHECKBOX = 1 << 3,
    KIND_RADIOBUTTON = 1 << 4,
    KIND_ENTRY = 1 << 5,
    KIND_LISTBOX = 1 << 6,
    KIND_TEXTBOX = 1 << 7,
    KIND_SCALE = 1 << 8,
    KIND_CHECKBOXTREE = 1 << 9,
};

/* Expects one kind, not a mask. A combination of bits matches no case and falls through to the
   general word at the end. */
static const char *kind_name(int kind)
{
    switch (kind) {
    case KIND_BUTTON: return "button";
    case KIND_COMPACTBUTTON: return "compact button";
    case KIND_LABEL: return "label";
    case KIND_CHECKBOX: return "check box";
    case KIND_RADIOBUTTON: return "radio button";
    case KIND_ENTRY: return "entry";
    case KIND_LISTBOX: return "list box";
    case KIND_TEXTBOX: return "text box";
    case KIND_SCALE: return "scale";
    case KIND_CHECKBOXTREE: return "check-box tree";
    }
    return "widget";
}

/* libnewt keeps the addresses of value, entry_text and callback inside this struct and uses them
   after the constructor has returned. The object must therefore stay alive while a form can still
   run its component, which is why a form keeps its widgets in a list. */
typedef struct {
    PyObject_HEAD
    newtComponent co;
    char value;               /* a check box writes its state here */
    const char *entry_text;   /* an entry writes its text pointer here */
    int next_key;             /* next item key of list boxes and trees */
    CallbackRecord callback;  /* registered with libnewt by address */
    /* One KIND_* bit, set in widget_new and not changed afterwards; it decides which methods and
       attributes accept the widget. */
    int kind;
} WidgetObject;

static PyTypeObject Widget_Type;
static PyTypeObject Grid_Type;
static PyTypeObject Form_Type;

#define Widget_Check(op) PyObject_TypeCheck(op, &Widget_Type)

/* Makes a widget that has no component yet. The constructors call this before they call libnewt,
   since some of them pass libnewt the address of a field in the new object, and then hand both to
   widget_finish, which fills in co. */
static WidgetObject *widget_new(int kind)
{
    WidgetObject *w = PyObject_GC_New(WidgetObject, &Widget_Type);
    if (w == NULL)
        return NULL;
    /* PyObject_GC_New leaves the fields after the object header uninitialised, so each one is set
       before the object is tracked: from then on the collector may traverse it and would follow a
       garbage callback pointer. */
    w->co = NULL;
    /* A space is the unchecked state, so checkboxValue reads 0 until something else is stored. The
       check box constructor overwrites it with its own initial state. */
    w->value = ' ';
    w->entry_text = NULL;
    w->next_key = 0;
    w->callback.func = NULL;
    w->callback.data = NULL;
    w->kind = kind;
    PyObject_GC_Track(w);
    return w;
}

/* The libnewt component stays: libnewt owns components through the forms
 * they were added to, and those forms hold a reference on this object for
 * as long as they live. */
static void widget_dealloc(WidgetObject *self)
{
    /* Untracking comes first: dropping the callables below can run Python code and start a
       collection, which must not visit an object that is half torn down. */
    PyObject_GC_UnTrack(self);
    record_clear(&self->callback);
    PyObject_GC_Del(self);
}

static int widget_traverse(WidgetObject *self, visitproc visit, void *arg)
{
    /* A callback often refers back to its own widget, for instance through a bound method or a
       closure, and that forms a cycle. Reporting both references lets the collector find it, and
       widget_clear breaks it. */
    Py_VISIT(self->callback.func);
    Py_VISIT(self->callback.data);
    return 0;
}

static int widget_clear(WidgetObject *self)
{
    record_clear(&self->callback);
    return 0;
}

/* The largest width or height taken for a widget, a grid side or a
 * window: larger than any screen.  libnewt sizes its buffers from these
 * values without checking them (an entry of width -1 writes before its
 * buffer, one of width 2**31 - 1 asks for a buffer of that size), so each
 * is checked against 0 .. SIZE_MAX_CELLS first. */
#define SIZE_MAX_CELLS 4096

/* Tests low <= value <= high, both ends allowed. It returns 1 when the value is fine and 0 with
   ValueError set when it is not, the opposite way round from need_kind and window_fits, which
   return 0 for success and -1 for failure. */
static int size_ok(const char *what, const char *name, int value, int low, int high)
{
    if (value < low || value > high) {
        PyErr_Format(PyExc_ValueError, "%s needs a %s from %d to %d, not %d", what, name, low,
                     high, value);
        return 0;
    }
    return 1;
}

/* Raises TypeError unless the widget is one of the kinds in mask. */
static int need_kind(WidgetObject *self, int mask, const char *what)
{
    /* One shared bit is enough, because self->kind holds a single bit and mask may hold several. */
    if (self->kind & mask)
        return 0;
    const char *wanted = "widget";
    /* Names the lowest accepted kind in the message. For the mask of check box and radio button
       (24) the loop tries 1, 2 and 4, stops at 8 and says "check box", although a radio button
       would have been accepted too. */
    for (int k = 1; k <= KIND_CHECKBOXTREE; k <<= 1)
        if (mask & k) {
            wanted = kind_name(k);
            break;
        }
    PyErr_Format(PyExc_TypeError, "%s needs a %s widget, not a %s",
                 what, wanted, kind_name(self->kind));
    return -1;
}

/* The macro returns NULL from the function that uses it, so it fits only functions that return a
   pointer and hold nothing that needs releasing yet. The methods place it ahead of the argument
   parsing, so a widget of the wrong kind is reported before a wrong argument. The do/while makes
   it a single statement after an if. */
#define NEED_KIND(self, mask, what) \
    do { if (need_kind(self, mask, what) < 0) return NULL; } while (0)

/* Turns a component address into an integer that serves as the widget's identity in Python: the
   key attribute, radioValue and the value of a "widget" exit can be compared with each other. The
   number is not converted back into a pointer here. A null handle gives 0. */
static PyObject *handle_to_int(const void *handle)
{
    return PyLong_FromVoidPtr((void *)handle);
}

/* Item keys travel through libnewt as data pointers. */
static void *key_ptr(int key)
{
    /* The key itself is stored in the pointer's bits; it points at nothing and must not be
       dereferenced. Going through intptr_t keeps the sign, so that key_from_ptr gets the same
       number back: 7 gives 7, and -1 gives -1. */
    return (void *)(intptr_t)key;
}

static PyObject *key_from_ptr(const void *p)
{
    return PyLong_FromLong((long)(intptr_t)p);
}

static PyObject *widget_setCallback(WidgetObject *self, PyObject *args)
{
    PyObject *func, *data = NULL;
    if (!PyArg_ParseTuple(args, "O|O:setCallback", &func, &data))
        return NULL;
    /* The new references are taken before the old ones are dropped, since the same object may be
       set again and the record may hold its last reference. */
    Py_INCREF(func);
    Py_XINCREF(data);
    /* The record is fully updated before the old objects are released: their destructors may run
       Python code, which must not meet a record with a stale func or data. Leaving out the extra
       argument stores null here and so drops the one set before, unlike suspendcallback, which
       keeps it. */
    PyObject *old_func = self->callback.func, *old_data = self->callback.data;
    self->callback.func = func;
    self->callback.data = data;
    Py_XDECREF(old_func);
    Py_XDECREF(old_data);
    /* libnewt gets the address of the record inside this object, not the callable, so a later call
       replaces the contents and registers the same address again. */
    newtComponentAddCallback(self->co, widget_bridge, &self->callback);
    Py_RETURN_NONE;
}

static PyObject *widget_labelSetColors(WidgetObject *self, PyObject *args)
{
    int colorset;
    NEED_KIND(self, KIND_LABEL, "labelSetColors");
    if (!PyArg_ParseTuple(args, "i:labelSetColors", &colorset))
        return NULL;
    newtLabelSetColors(self->co, colorset);
    Py_RETURN_NONE;
}

static PyObject *widget_labelText(WidgetObject *self, PyObject *args)
{
    const char *text;
    NEED_KIND(self, KIND_LABEL, "labelText");
    if (!PyArg_ParseTuple(args, "s:labelText", &text))
        return NULL;
    newtLabelSetText(self->co, text);
    Py_RETURN_NONE;
}

static PyObject *widget_textboxText(WidgetObject *self, PyObject *args)
{
    const char *text;
    NEED_KIND(self, KIND_TEXTBOX, "textboxText");
    if (!PyArg_ParseTuple(args, "s:textboxText", &text))
        return NULL;
    newtTextboxSetText(self->co, text);
    Py_RETURN_NONE;
}

static PyObject *widget_textboxHeight(WidgetObject *self, PyObject *args)
{
    int height;
    NEED_KIND(self, KIND_TEXTBOX, "textboxHeight");
    if (!PyArg_ParseTuple(args, "i:textboxHeight", &height))
        return NULL;
    if (!size_ok("textboxHeight", "height", height, 0, SIZE_MAX_CELLS))
        return NULL;
    newtTextboxSetHeight(self->co, height);
    Py_RETURN_NONE;
}

static PyObject *widget_entrySetValue(WidgetObject *self, PyObject *args)
{
    const char *text;
    int cursor_at_end = 1;
    NEED_KIND(self, KIND_ENTRY, "entrySetValue");
    if (!PyArg_ParseTuple(args, "s|i:entrySetValue", &text, &cursor_at_end))
        return NULL;
    newtEntrySet(self->co, text, cursor_at_end);
    Py_RETURN_NONE;
}

/* flag holds flag bits such as FLAG_DISABLED, and sense is one of FLAGS_SET, FLAGS_RESET and
   FLAGS_TOGGLE. Both go to libnewt as given. */
static PyObject *widget_entrySetFlags(WidgetObject *self, PyObject *args)
{
    int flag, sense;
    NEED_KIND(self, KIND_ENTRY, "entrySetFlags");
    if (!PyArg_ParseTuple(args, "ii:entrySetFlags", &flag, &sense))
        return NULL;
    newtEntrySetFlags(self->co, flag, sense);
    Py_RETURN_NONE;
}

/* Radio buttons are check boxes to libnewt, so they take flags too. */
static PyObject *widget_checkboxSetFlags(WidgetObject *self, PyObject *args)
{
    int flag, sense;
    NEED_KIND(self, KIND_CHECKBOX | KIND_RADIOBUTTON, "checkboxSetFlags");
    if (!PyArg_ParseTuple(args, "ii:checkboxSetFlags", &flag, &sense))
        return NULL;
    newtCheckboxSetFlags(self->co, flag, sense);
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxSetValue(WidgetObject *self, PyObject *args)
{
    const char *value;
    NEED_KIND(self, KIND_CHECKBOX, "checkboxSetValue");
    if (!PyArg_ParseTuple(args, "s:checkboxSetValue", &value))
        return NULL;
    /* A NUL state is not in the check box's value sequence: libnewt would
     * search past the sequence's end on the next toggle. */
    if (value[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "checkboxSetValue needs a non-empty value");
        return NULL;
    }
    newtCheckboxSetValue(self->co, value[0]);
    Py_RETURN_NONE;
}

static PyObject *widget_listboxAddItem(WidgetObject *self, PyObject *args)
{
    const char *text;
    NEED_KIND(self, KIND_LISTBOX, "listboxAddItem");
    if (!PyArg_ParseTuple(args, "s:listboxAddItem", &text))
        return NULL;
    /* Keys are handed out in rising order and are not reused, even after an item is deleted: the
       first two items of a new list box get 1 and 2, and if 2 is deleted the next item gets 3. A
       key kept by the caller therefore cannot come to mean a different item. */
    int key = self->next_key;
    newtListboxAppendEntry(self->co, text, key_ptr(key));
    self->next_key++;
    return PyLong_FromLong(key);
}

static PyObject *widget_listboxInsertItem(WidgetObject *self, PyObject *args)
{
    const char *text;
    int before;
    NEED_KIND(self, KIND_LISTBOX, "listboxInsertItem");
    if (!PyArg_ParseTuple(args, "si:listboxInsertItem", &text, &before))
        return NULL;
    int key = self->next_key;
    /* libnewt looks for the item whose data pointer equals before and answers non-zero when it
       finds none. The new key is used up only on success, so a failed insert leaves next_key as it
       was. */
    if (newtListboxInsertEntry(self->co, text, key_ptr(key), key_ptr(before)) != 0) {
        PyErr_Format(PyExc_KeyError, "no list box item with key %d", before);
        return NULL;
    }
    self->next_key++;
    return PyLong_FromLong(key);
}

static PyObject *widget_listboxGetCurrent(WidgetObject *self, PyObject *args)
{
    NEED_KIND(self, KIND_LISTBOX, "listboxGetCurrent");
    if (!PyArg_ParseTuple(args, ":listboxGetCurrent"))
        return NULL;
    return key_from_ptr(newtListboxGetCurrent(self->co));
}

/* libnewt hands back a malloc'd array of item keys (or null for none). */
static PyObject *keys_to_list(const void **keys, int n)
{
    /* This function takes over the array: every path, including a failed list allocation, ends at
       out, where it is freed. Callers must not touch keys afterwards. */
    PyObject *list = PyList_New(0);
    if (list == NULL)
        goto out;
    /* A null array gives an empty list whatever n says. */
    for (int i = 0; keys != NULL && i < n; i++) {
        PyObject *key = key_from_ptr(keys[i]);
        /* On failure the partial list is dropped and NULL is returned with the exception already
           set. key itself may be null here, hence Py_XDECREF. */
        if (key == NULL || PyList_Append(list, key) < 0) {
            Py_XDECREF(key);
            Py_CLEAR(list);
            goto out;
        }
        /* PyList_Append took its own reference, so the one from key_from_ptr is released here. */
        Py_DECREF(key);
    }
out:
    free((void *)keys);
    return list;
}

static PyObject *widget_listboxGetSelection(WidgetObject *self, PyObject *args)
{
    int n = 0;
    NEED_KIND(self, KIND_LISTBOX, "listboxGetSelection");
    if (!PyArg_ParseTuple(args, ":listboxGetSelection"))
        return NULL;
    void **keys = newtListboxGetSelection(self->co, &n);
    /* The cast only adds const, so that list boxes and trees, whose libnewt calls differ in that
       one word, can share keys_to_list. */
    return keys_to_list((const void **)keys, n);
}

static PyObject *widget_listboxSetCurrent(WidgetObject *self, PyObject *args)
{
    int key;
    NEED_KIND(self, KIND_LISTBOX, "listboxSetCurrent");
    if (!PyArg_ParseTuple(args, "i:listboxSetCurrent", &key))
        return NULL;
    /* This libnewt call returns nothing, so there is no failure to turn into an exception; compare
       listboxDeleteItem, which raises KeyError for an unknown key. */
    newtListboxSetCurrentByKey(self->co, key_ptr(key));
    Py_RETURN_NONE;
}

static PyObject *widget_listboxSetWidth(WidgetObject *self, PyObject *args)
{
    int width;
    NEED_KIND(self, KIND_LISTBOX, "listboxSetWidth");
    if (!PyArg_ParseTuple(args, "i:listboxSetWidth", &width))
        return NULL;
    if (!size_ok("listboxSetWidth", "width", width, 0, SIZE_MAX_CELLS))
        return NULL;
    newtListboxSetWidth(self->co, width);
    Py_RETURN_NONE;
}

static PyObject *widget_listboxDeleteItem(WidgetObject *self, PyObject *args)
{
    int key;
    NEED_KIND(self, KIND_LISTBOX, "listboxDeleteItem");
    if (!PyArg_ParseTuple(args, "i:listboxDeleteItem", &key))
        return NULL;
    if (newtListboxDeleteEntry(self->co, key_ptr(key)) != 0) {
        PyErr_Format(PyExc_KeyError, "no list box item with key %d", key);
        return NULL;
    }
    Py_RETURN_NONE;
}

static PyObject *widget_listboxClear(WidgetObject *self, PyObject *args)
{
    NEED_KIND(self, KIND_LISTBOX, "listboxClear");
    if (!PyArg_ParseTuple(args, ":listboxClear"))
        return NULL;
    /* next_key is left alone: items added after a clear go on with fresh numbers, and keys from
       before it stay unused. */
    newtListboxClear(self->co);
    Py_RETURN_NONE;
}

static PyObject *widget_scaleSet(WidgetObject *self, PyObject *args)
{
    int amount;
    NEED_KIND(self, KIND_SCALE, "scaleSet");
    if (!PyArg_ParseTuple(args, "i:scaleSet", &amount))
        return NULL;
    newtScaleSet(self->co, (unsigned long long)amount);
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxtreeAddItem(WidgetObject *self, PyObject *args)
{
    const char *text;
    PyObject *path;
    int selected;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeAddItem");
    if (!PyArg_ParseTuple(args, "sOi:checkboxtreeAddItem", &text, &path, &selected))
        return NULL;
    if (!PyTuple_Check(path)) {
        PyErr_Format(PyExc_TypeError, "checkboxtreeAddItem path must be a tuple of ints, not %.100s",
                     Py_TYPE(path)->tp_name);
        return NULL;
    }
    /* The path gives one index for each level of the tree, the last being the place within its
       branch: (0, 1) means position 1 under the first top-level item. An empty path names no place
       and is refused, as is one longer than 1024. */
    Py_ssize_t n = PyTuple_GET_SIZE(path);
    if (n == 0 || n > 1024) {
        PyErr_SetString(PyExc_ValueError, "checkboxtreeAddItem path must hold 1 to 1024 indexes");
        return NULL;
    }
    /* One slot more than the path, for the end marker: a path of 2 indexes needs 3 ints. */
    int *indexes = PyMem_New(int, n + 1);
    if (indexes == NULL)
        return PyErr_NoMemory();
    for (Py_ssize_t i = 0; i < n; i++) {
        int overflow;
        PyObject *item = PyTuple_GET_ITEM(path, i);
        /* For an integer too large for a long, PyLong_AsLongAndOverflow returns -1 and sets
           overflow without raising. overflow stays unset for an item that is not an int, so the
           test below has to check the type before it reads overflow. */
        long v = PyLong_Check(item) ? PyLong_AsLongAndOverflow(item, &overflow) : -1;
        /* On platforms where long is wider than int, the range test catches values that the cast
           to int would cut down to another index. NEWT_ARG_LAST itself is refused because libnewt
           would take it for the end of the path and put the item at a shallower place. */
        if (!PyLong_Check(item) || overflow || v < INT_MIN || v > INT_MAX || v == NEWT_ARG_LAST) {
            /* An out-of-range value arrives without an exception set, so one is set here; an error
               raised during the conversion is kept. */
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "checkboxtreeAddItem path must be a tuple of ints");
            PyMem_Free(indexes);
            return NULL;
        }
        indexes[i] = (int)v;
    }
    /* libnewt is given no length: it reads the array up to this marker. */
    indexes[n] = NEWT_ARG_LAST;
    int key = self->next_key;
    int rc = newtCheckboxTreeAddArray(self->co, text, key_ptr(key),
                                      selected ? NEWT_FLAG_SELECTED : 0, indexes);
    /* The array is released before the result is examined, so the error return and the normal one
       both leave nothing behind. */
    PyMem_Free(indexes);
    if (rc < 0) {
        PyErr_SetString(PyExc_ValueError, "checkboxtreeAddItem: no such place in the tree");
        return NULL;
    }
    /* Reached only when the item was added, so a refused path does not use up a key. */
    self->next_key++;
    return PyLong_FromLong(key);
}

static PyObject *widget_checkboxtreeGetCurrent(WidgetObject *self, PyObject *args)
{
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeGetCurrent");
    if (!PyArg_ParseTuple(args, ":checkboxtreeGetCurrent"))
        return NULL;
    return key_from_ptr(newtCheckboxTreeGetCurrent(self->co));
}

static PyObject *widget_checkboxtreeGetEntryValue(WidgetObject *self, PyObject *args)
{
    int key;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeGetEntryValue");
    if (!PyArg_ParseTuple(args, "i:checkboxtreeGetEntryValue", &key))
        return NULL;
    /* Plain char is unsigned on some platforms, where libnewt's -1 would arrive as 255 and miss
       the comparison below. The cast to signed char makes the test hold everywhere. */
    signed char v = (signed char)newtCheckboxTreeGetEntryValue(self->co, key_ptr(key));
    /* libnewt answers -1 for a key it does not know. */
    if (v == -1) {
        PyErr_Format(PyExc_KeyError, "no check-box tree item with key %d", key);
        return NULL;
    }
    /* A branch answers with 0 (collapsed) or 1 (expanded), a leaf with its state character. So 1
       becomes (1, 1), 0 becomes (1, 0), '*' becomes (0, 1) and ' ' becomes (0, 0): for a branch
       is_on means expanded, for a leaf it means selected. */
    int is_branch = v == 0 || v == 1;
    int is_on = is_branch ? v == 1 : v != ' ';
    return Py_BuildValue("(ii)", is_branch, is_on);
}

static PyObject *widget_checkboxtreeSetEntry(WidgetObject *self, PyObject *args)
{
    int key;
    const char *text;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeSetEntry");
    if (!PyArg_ParseTuple(args, "is:checkboxtreeSetEntry", &key, &text))
        return NULL;
    newtCheckboxTreeSetEntry(self->co, key_ptr(key), text);
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxtreeSetWidth(WidgetObject *self, PyObject *args)
{
    int width;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeSetWidth");
    if (!PyArg_ParseTuple(args, "i:checkboxtreeSetWidth", &width))
        return NULL;
    /* libnewt draws the tree through a buffer of that width. */
    if (!size_ok("checkboxtreeSetWidth", "width", width, 0, SIZE_MAX_CELLS))
        return NULL;
    newtCheckboxTreeSetWidth(self->co, width);
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxtreeSetCurrent(WidgetObject *self, PyObject *args)
{
    int key;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeSetCurrent");
    if (!PyArg_ParseTuple(args, "i:checkboxtreeSetCurrent", &key))
        return NULL;
    newtCheckboxTreeSetCurrent(self->co, key_ptr(key));
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxtreeSetEntryValue(WidgetObject *self, PyObject *args)
{
    int key, selected = 1;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeSetEntryValue");
    if (!PyArg_ParseTuple(args, "i|i:checkboxtreeSetEntryValue", &key, &selected))
        return NULL;
    /* '*' and ' ' are the same state characters that checkboxtreeGetEntryValue reads back as on
       and off for a leaf. */
    newtCheckboxTreeSetEntryValue(self->co, key_ptr(key), selected ? '*' : ' ');
    Py_RETURN_NONE;
}

static PyObject *widget_checkboxtreeGetSelection(WidgetObject *self, PyObject *args)
{
    int n = 0;
    NEED_KIND(self, KIND_CHECKBOXTREE, "checkboxtreeGetSelection");
    if (!PyArg_ParseTuple(args, ":checkboxtreeGetSelection"))
        return NULL;
    const void **keys = newtCheckboxTreeGetSelection(self->co, &n);
    return keys_to_list(keys, n);
}

/* The first line of each docstring, up to the "--" and the blank line, is a signature that CPython
   splits off as __text_signature__. A changed layout would turn it into ordinary help text. The
   casts are needed because the methods take a WidgetObject where PyCFunction has a PyObject. */
static PyMethodDef widget_methods[] = {
    {"setCallback", (PyCFunction)widget_setCallback, METH_VARARGS,
     "setCallback($self, func, data=..., /)\n--\n\n"
     "Call func (with data, when given) whenever the widget is activated."},
    {"labelSetColors", (PyCFunction)widget_labelSetColors, METH_VARARGS,
     "labelSetColors($self, colorset, /)\n--\n\nDraw the label in the colour set colorset."},
    {"labelText", (PyCFunction)widget_labelText, METH_VARARGS,
     "labelText($self, text, /)\n--\n\nShow text in the label."},
    {"textboxText", (PyCFunction)widget_textboxText, METH_VARARGS,
     "textboxText($self, text, /)\n--\n\nShow text in the text box."},
    {"textboxHeight", (PyCFunction)widget_textboxHeight, METH_VARARGS,
     "textboxHeight($self, height, /)\n--\n\nMake the text box height lines high."},
    {"entrySetValue", (PyCFunction)widget_entrySetValue, METH_VARARGS,
     "entrySetValue($self, text, cursor_at_end=0, /)\n--\n\n"
     "Put text into the entry, the cursor at its end when cursor_at_end is true."},
    {"entrySetFlags", (PyCFunction)widget_entrySetFlags, METH_VARARGS,
     "entrySetFlags($self, flag, sense, /)\n--\n\n"
     "Set, reset or toggle (sense: a FLAGS_* constant) the entry flag flag."},
    {"checkboxSetFlags", (PyCFunction)widget_checkboxSetFlags, METH_VARARGS,
     "checkboxSetFlags($self, flag, sense, /)\n--\n\n"
     "Set, reset or toggle (sense: a FLAGS_* constant) the check box flag flag."},
    {"checkboxSetValue", (PyCFunction)widget_checkboxSetValue, METH_VARARGS,
     "checkboxSetValue($self, value, /)\n--\n\nSet the check box to the state character value."},
    {"listboxAddItem", (PyCFunction)widget_listboxAddItem, METH_VARARGS,
     "listboxAddItem($self, text, /)\n--\n\nAppend an item showing text; return its key."},
    {"listboxInsertItem", (PyCFunction)widget_listboxInsertItem, METH_VARARGS,
     "listboxInsertItem($self, text, before, /)\n--\n\n"
     "Insert an item showing text before the item with key before; return its key."},
    {"listboxGetCurrent", (PyCFunction)widget_listboxGetCurrent, METH_VARARGS,
     "listboxGetCurrent($self)\n--\n\nThe key of the current item."},
    {"listboxGetSelection", (PyCFunction)widget_listboxGetSelection, METH_VARARGS,
     "listboxGetSelection($self)\n--\n\nThe keys of the selected items."},
    {"listboxSetCurrent", (PyCFunction)widget_listboxSetCurrent, METH_VARARGS,
     "listboxSetCurrent($self, key, /)\n--\n\nMake the item with key key the current one."},
    {"listboxSetWidth", (PyCFunction)widget_listboxSetWidth, METH_VARARGS,
     "listboxSetWidth($self, width, /)\n--\n\nMake the list box width columns wide."},
    {"listboxDeleteItem", (PyCFunction)widget_listboxDeleteItem, METH_VARARGS,
     "listboxDeleteItem($self, key, /)\n--\n\nRemove the item with key key."},
    {"listboxClear", (PyCFunction)widget_listboxClear, METH_VARARGS,
     "listboxClear($self)\n--\n\nRemove every item."},
    {"scaleSet", (PyCFunction)widget_scaleSet, METH_VARARGS,
     "scaleSet($self, amount, /)\n--\n\nFill the scale up to amount."},
    {"checkboxtreeAddItem", (PyCFunction)widget_checkboxtreeAddItem, METH_VARARGS,
     "checkboxtreeAddItem($self, text, path, selected, /)\n--\n\n"
     "Add an item showing text at the index path (a tuple), selected or not; return its key."},
    {"checkboxtreeGetCurrent", (PyCFunction)widget_checkboxtreeGetCurrent, METH_VARARGS,
     "checkboxtreeGetCurrent($self)\n--\n\nThe key of the current item."},
    {"checkboxtreeGetEntryValue", (PyCFunction)widget_checkboxtreeGetEntryValue, METH_VARARGS,
     "checkboxtreeGetEntryValue($self, key, /)\n--\n\n"
     "The (is_branch, is_on) pair of the item with key key."},
    {"checkboxtreeSetEntry", (PyCFunction)widget_checkboxtreeSetEntry, METH_VARARGS,
     "checkboxtreeSetEntry($self, key, text, /)\n--\n\nShow text for the item with key key."},
    {"checkboxtreeSetWidth", (PyCFunction)widget_checkboxtreeSetWidth, METH_VARARGS,
     "checkboxtreeSetWidth($self, width, /)\n--\n\nMake the tree width columns wide."},
    {"checkboxtreeSetCurrent", (PyCFunction)widget_checkboxtreeSetCurrent, METH_VARARGS,
     "checkboxtreeSetCurrent($self, key, /)\n--\n\nMake the item with key key the current one."},
    {"checkboxtreeSetEntryValue", (PyCFunction)widget_checkboxtreeSetEntryValue, METH_VARARGS,
     "checkboxtreeSetEntryValue($self, key, selected=1, /)\n--\n\n"
     "Select (or, with selected false, deselect) the item with key key."},
    {"checkboxtreeGetSelection", (PyCFunction)widget_checkboxtreeGetSelection, METH_VARARGS,
     "checkboxtreeGetSelection($self)\n--\n\nThe keys of the selected items."},
    {NULL, NULL, 0, NULL},
};

static PyObject *widget_get_key(WidgetObject *self, void *closure)
{
    (void)closure;
    /* This is the number that run() returns for a "widget" exit and that radioValue gives for the
       chosen button, so Python code finds the widget by comparing it with this one. */
    return handle_to_int(self->co);
}

static PyObject *widget_get_entryValue(WidgetObject *self, void *closure)
{
    (void)closure;
    NEED_KIND(self, KIND_ENTRY, "entryValue");
    /* Still null if nothing has stored a text pointer yet; Python sees None. */
    if (self->entry_text == NULL)
        Py_RETURN_NONE;
    /* The text is decoded afresh at each read, because libnewt owns the buffer and changes it as
       the user types; the str made here is independent of it. Bytes that are not valid UTF-8
       become lone surrogates instead of raising: a stray byte 0xE9 reads as U+DCE9. */
    return PyUnicode_DecodeUTF8(self->entry_text, strlen(self->entry_text), "surrogateescape");
}

static PyObject *widget_get_checkboxValue(WidgetObject *self, void *closure)
{
    (void)closure;
    NEED_KIND(self, KIND_CHECKBOX, "checkboxValue");
    /* libnewt keeps self->value up to date through the address given to it at construction. A
       space reads as 0 and any other state as 1. */
    return PyLong_FromLong(self->value != ' ');
}

static PyObject *widget_get_radioValue(WidgetObject *self, void *closure)
{
    (void)closure;
    NEED_KIND(self, KIND_RADIOBUTTON, "radioValue");
    /* The answer is the same from whichever button of the group it is read. It is the chosen
       button's component as an integer, to be compared with key, or 0 for a null component. */
    return handle_to_int(newtRadioGetCurrent(self->co));
}

/* There are no setters, so these attributes are read-only. Reading one on a widget of another kind
   raises TypeError and not AttributeError, so hasattr() lets the error through instead of
   answering False. */
static PyGetSetDef widget_getset[] = {
    {"key", (getter)widget_get_key, NULL, NULL, NULL},
    {"entryValue", (getter)widget_get_entryValue, NULL, NULL, NULL},
    {"checkboxValue", (getter)widget_get_checkboxValue, NULL, NULL, NULL},
    {"radioValue", (getter)widget_get_radioValue, NULL, NULL, NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

/* No tp_new is given, and a static type based directly on object does not inherit one, so Python
   code cannot create a widget by calling the type. Widgets come from the module's constructors,
   which return one only after co is set, and the methods rely on that. */
static PyTypeObject Widget_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tesselwidget",
    .tp_basicsize = sizeof(WidgetObject),
    .tp_dealloc = (destructor)widget_dealloc,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = (traverseproc)widget_traverse,
    .tp_clear = (inquiry)widget_clear,
    .tp_methods = widget_methods,
    .tp_getset = widget_getset,
};

/* ------------------------------------------------------------------ */
/* Grids                                                               */

typedef struct {
    /* A grid is either live, with grid and items both set, or forgotten, with both null.
       forget_grid moves it from the first state to the second, and grid_alive has to be passed
       before a method uses either field. */
    PyObject_HEAD
    newtGrid grid;    /* null once libnewt has freed it */
    /* Fixed when the grid is made. They are the bounds for setfield, and columns also turns a cell
       position into its key in items. */
    int columns, rows;
    int placed;       /* set into a cell of another grid */
    PyObject *items;  /* cell index -> the widget or sub-grid set there */
} GridObject;

#define Grid_Check(op) PyObject_TypeCheck(op, &Grid_Type)

/* The libnewt grid stays when the object goes (it frees nothing); the
 * references to its items are released. */
static void grid_dealloc(GridObject *self)
{
    /* Untracked first, so that a collection started while the items are released does not visit
       this grid. */
    PyObject_GC_UnTrack(self);
    Py_CLEAR(self->items);
    PyObject_GC_Del(self);
}

static int grid_traverse(GridObject *self, visitproc visit, void *arg)
{
    /* The items are widgets and sub-grids, and a widget's callback may refer back to this grid;
       the dictionary has to be visited for such a cycle to be found. */
    Py_VISIT(self->items);
    return 0;
}

static int grid_clear(GridObject *self)
{
    Py_CLEAR(self->items);
    return 0;
}

/* libnewt frees a sub-grid, and the sub-grids inside it, when the cell
 * holding it is set again; using such a grid would touch freed memory. */
static int grid_alive(GridObject *g)
{
    /* Returns 0 for a grid that can still be used and -1 with ValueError set for a forgotten one,
       so callers test for a negative answer. */
    if (g->grid != NULL)
        return 0;
    PyErr_SetString(PyExc_ValueError,
                    "grid was freed when the cell of its parent grid was set again");
    return -1;
}

/* Calls fn on grid and on every sub-grid below it, depth first; stops
 * at the first non-zero answer and returns it (-1 with an exception set
 * if the walk itself failed). */
static int grid_walk(GridObject *grid, int (*fn)(GridObject *, void *), void *arg)
{
    /* The list serves as a stack of grids still to visit, which takes the place of recursion: deep
       nesting uses heap memory instead of C stack. The list also owns a reference to each grid
       waiting on it. */
    PyObject *stack = PyList_New(0);
    if (stack == NULL || PyList_Append(stack, (PyObject *)grid) < 0) {
        Py_XDECREF(stack);
        return -1;
    }
    int rc = 0;
    Py_ssize_t n;
    while (rc == 0 && (n = PyList_GET_SIZE(stack)) > 0) {
        /* Takes the last grid off the stack. The extra reference is needed because deleting the
           slice drops the one the list held, and fn still has to use g. */
        GridObject *g = (GridObject *)PyList_GET_ITEM(stack, n - 1);
        Py_INCREF(g);
        if (PyList_SetSlice(stack, n - 1, n, NULL) < 0) {
            Py_DECREF(g);
            rc = -1;
            break;
        }
        /* fn may clear g->items, as forget_grid does, yet the sub-grids listed there must still be
           visited. Fetching and holding the dictionary before the call keeps it whole for the loop
           below. */
        PyObject *items = g->items;
        Py_XINCREF(items);
        rc = fn(g, arg);
        if (rc == 0 && items != NULL) {
            PyObject *key, *value;
            Py_ssize_t pos = 0;
            /* key and value are borrowed, and the loop only appends to the stack, so the
               dictionary does not change while PyDict_Next walks it. Widgets are passed over
               because only grids have anything below them. */
            while (PyDict_Next(items, &pos, &key, &value))
                if (Grid_Check(value) && PyList_Append(stack, value) < 0) {
                    rc = -1;
                    break;
                }
        }
        Py_XDECREF(items);
        Py_DECREF(g);
    }
    Py_DECREF(stack);
    return rc;
}

static int is_grid(GridObject *g, void *target)
{
    /* Answers 1 at the grid searched for, which ends the walk at once; setfield reads that 1 as a
       cycle. */
    return g == (GridObject *)target;
}

/* The sub-grid's memory is gone: its object keeps only the error. */
static int forget_grid(GridObject *g, void *arg)
{
    (void)arg;
    /* With grid null, grid_alive refuses the object from here on, so Python code that still holds
       it gets an exception instead of reaching freed memory. Releasing the items matters as well:
       this grid no longer places them. */
    g->grid = NULL;
    g->placed = 0;
    Py_CLEAR(g->items);
    return 0;
}

/* libnewt indexes its cell table without bounds checks, sizing a grid
 * that contains itself never ends, and a sub-grid belongs to the one
 * cell that holds it: setting that cell again frees it. */
static PyObject *grid_setfield(GridObject *self, PyObject *args)
{
    /* Padding, anchor and growth are optional. The padding comes as one tuple of four, parsed by
       the nested (iiii), so it has to be given whole. */
    int column, row, pad_left = 0, pad_top = 0, pad_right = 0, pad_bottom = 0;
    int anchor = 0, grow = 0;
    PyObject *item;
    if (!PyArg_ParseTuple(args, "iiO|(iiii)ii:setfield", &column, &row, &item,
                          &pad_left, &pad_top, &pad_right, &pad_bottom, &anchor, &grow))
        return NULL;
    /* The checks from here to the bounds test change nothing, so a refused call leaves the grid,
       the dictionary and libnewt as they were. */
    if (grid_alive(self) < 0)
        return NULL;
    enum newtGridElement type;
    void *handle;
    if (Widget_Check(item)) {
        type = NEWT_GRID_COMPONENT;
        handle = ((WidgetObject *)item)->co;
    } else if (Grid_Check(item)) {
        GridObject *sub = (GridObject *)item;
        if (grid_alive(sub) < 0)
            return NULL;
        /* Looks for self in the tree below the new sub-grid, before anything is linked. With B
           inside A, setting A into a cell of B walks A, then B, finds B and refuses. The walk
           starts at sub itself, so setting a grid into its own cell is caught too. */
        int cycle = grid_walk(sub, is_grid, self);
        if (cycle < 0)
            return NULL;
        if (cycle) {
            PyErr_SetString(PyExc_ValueError, "a grid cannot contain itself");
            return NULL;
        }
        /* Two cells holding one sub-grid would each free it when set again. This also refuses
           setting a sub-grid once more into the very cell that holds it, where libnewt would free
           the grid it is being given. */
        if (sub->placed) {
            PyErr_SetString(PyExc_ValueError,
                            "grid is already set into a grid cell, which owns it");
            return NULL;
        }
        type = NEWT_GRID_SUBGRID;
        handle = sub->grid;
    } else {
        PyErr_Format(PyExc_TypeError, "setfield needs a widget or a grid, not %.100s",
                     Py_TYPE(item)->tp_name);
        return NULL;
    }
    if (column < 0 || column >= self->columns || row < 0 || row >= self->rows) {
        PyErr_Format(PyExc_IndexError, "grid cell (%d, %d) outside a %d x %d grid",
                     column, row, self->columns, self->rows);
        return NULL;
    }
    /* Cells are numbered row by row: in a grid of 3 columns, column 1 of row 2 is 2 * 3 + 1 = 7.
       The column bound checked above is what keeps two cells from sharing a number. */
    PyObject *cell = PyLong_FromLongLong((long long)row * self->columns + column);
    if (cell == NULL)
        return NULL;
    /* PyDict_GetItemWithError returns a borrowed reference, and storing the new item drops the
       dictionary's own. The reference taken next keeps the old item alive until it has been dealt
       with below. */
    PyObject *old = PyDict_GetItemWithError(self->items, cell);
    Py_XINCREF(old);
    /* A null old means either an empty cell or a failed lookup; PyErr_Occurred tells them apart.
       The dictionary is updated before libnewt, so running out of memory here leaves the libnewt
       grid unchanged, and an item is held before libnewt gets its pointer. */
    if ((old == NULL && PyErr_Occurred()) || PyDict_SetItem(self->items, cell, item) < 0) {
        Py_XDECREF(old);
        Py_DECREF(cell);
        return NULL;
    }
    Py_DECREF(cell);
    /* If the cell held a sub-grid, libnewt frees it during this call, so the objects for it and
       for the grids inside it name freed memory until the walk below has marked them. */
    newtGridSetField(self->grid, column, row, type, handle, pad_left, pad_top,
                     pad_right, pad_bottom, anchor, grow);
    if (type == NEWT_GRID_SUBGRID)
        ((GridObject *)item)->placed = 1;
    int rc = 0;
    /* forget_grid is applied to the old sub-grid and everything under it, since libnewt freed them
       together. A replaced widget needs only its reference released, because its component stays. */
    if (old != NULL && Grid_Check(old))
        rc = grid_walk((GridObject *)old, forget_grid, NULL);
    Py_XDECREF(old);
    if (rc < 0)
        return NULL;
    Py_RETURN_NONE;
}

static PyObject *grid_place(GridObject *self, PyObject *args)
{
    int left, top;
    if (!PyArg_ParseTuple(args, "ii:place", &left, &top))
        return NULL;
    if (grid_alive(self) < 0)
        return NULL;
    /* libnewt works out the layout and gives the components in the cells, and in the sub-grids
       below them, their positions. This replaces the provisional coordinates the widgets were made
       with. */
    newtGridPlace(self->grid, left, top);
    Py_RETURN_NONE;
}

static PyMethodDef grid_methods[] = {
    {"setfield", (PyCFunction)grid_setfield, METH_VARARGS,
     "setfield($self, column, row, item, padding=(0, 0, 0, 0), anchor=0, growflags=0, /)\n--\n\n"
     "Put item (a widget or a grid) into the cell at column, row, with padding (left, top, right, bottom), anchor and grow flags."},
    {"place", (PyCFunction)grid_place, METH_VARARGS,
     "place($self, left, top, /)\n--\n\nPlace the grid with its top left corner at left, top."},
    {NULL, NULL, 0, NULL},
};

/* As with widgets, there is no tp_new: a grid comes from tessel_grid, which gives it its size and
   its dictionary, or from nowhere. */
static PyTypeObject Grid_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tesselgrid",
    .tp_basicsize = sizeof(GridObject),
    .tp_dealloc = (destructor)grid_dealloc,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = (traverseproc)grid_traverse,
    .tp_clear = (inquiry)grid_clear,
    .tp_methods = grid_methods,
};

/* ------------------------------------------------------------------ */
/* Forms                                                               */

typedef struct {
    /* libnewt holds raw pointers to the help tag and into the added widgets, and it does not count
       references. The two Python fields are the references that keep those pointers valid while
       the form can run. */
    PyObject_HEAD
    newtComponent form;
    PyObject *help_tag;  /* given to libnewt as a raw pointer */
    PyObject *widgets;   /* everything added: libnewt writes into them */
} FormObject;

/* The libnewt form stays (destroying it would destroy components that
 * widget objects still name); nothing can run it once this object is
 * gone, so the references it held are released. */
static void form_dealloc(FormObject *self)
{
    /* Untracked first, because releasing the widgets can set off a collection that would otherwise
       visit this form. */
    PyObject_GC_UnTrack(self);
    Py_CLEAR(self->help_tag);
    Py_CLEAR(self->widgets);
    PyObject_GC_Del(self);
}

static int form_traverse(FormObject *self, visitproc visit, void *arg)
{
    Py_VISIT(self->help_tag);
    Py_VISIT(self->widgets);
    return 0;
}

static int form_clear(FormObject *self)
{
    Py_CLEAR(self->help_tag);
    Py_CLEAR(self->widgets);
    return 0;
}

static PyObject *form_add(FormObject *self, PyObject *args)
{
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    /* An empty call always fails in this branch: the format asks for one widget and there is none. */
    if (n == 0) {
        PyObject *unused;
        /* Fails with the parser's own message for a missing widget. */
        if (!PyArg_ParseTuple(args, "O!:add", &Widget_Type, &unused))
            return NULL;
    }
    /* The arguments are all checked before the first one is added, so a wrong type in third place
       does not leave the first two in the form. The message counts from 1, as Python does. */
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyTuple_GET_ITEM(args, i);
        if (!Widget_Check(item)) {
            PyErr_Format(PyExc_TypeError, "add() argument %zd must be tesselwidget, not %.100s",
                         i + 1, Py_TYPE(item)->tp_name);
            return NULL;
        }
    }
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyTuple_GET_ITEM(args, i);
        /* The reference is taken before libnewt learns of the component. In the other order a
           failed append would leave libnewt with a component whose widget could be freed while
           libnewt still writes into it. */
        if (PyList_Append(self->widgets, item) < 0)
            return NULL;
        newtFormAddComponent(self->form, ((WidgetObject *)item)->co);
    }
    Py_RETURN_NONE;
}

static PyObject *form_draw(FormObject *self, PyObject *args)
{
    (void)args;
    newtDrawForm(self->form);
    Py_RETURN_NONE;
}

static PyObject *form_run(FormObject *self, PyObject *args)
{
    (void)args;
    struct newtExitStruct es;
    /* Zeroed so that a field libnewt leaves unset reads as 0 and not as whatever was on the stack. */
    memset(&es, 0, sizeof es);
    /* The widgets stay alive through the run: the form holds them. */
    Py_INCREF(self);
    /* Counted while the lock is still held, and again after it has been taken back, so the lock
       protects the counter. It is a count and not a flag because runs nest: a dialog opened from a
       form's callback makes it 2, and finish() is refused until both have ended. */
    runs_under_way++;
    /* libnewt waits for keys in here, so other Python threads may run meanwhile. No Python object
       may be touched before the lock is back; the bridges take it for themselves. */
    Py_BEGIN_ALLOW_THREADS
    newtFormRun(self->form, &es);
    Py_END_ALLOW_THREADS
    runs_under_way--;
    Py_DECREF(self);
    /* Each reason selects the member of the union that is valid: the key, the component or the
       descriptor. A timer exit carries no value, so the pair is filled up with 0. */
    switch (es.reason) {
    case NEWT_EXIT_HOTKEY:
        return Py_BuildValue("(si)", "hotkey", es.u.key);
    case NEWT_EXIT_COMPONENT:
        /* The N format hands over the new integer's reference instead of adding one, and passes on
           the failure if handle_to_int returned NULL. */
        return Py_BuildValue("(sN)", "widget", handle_to_int(es.u.co));
    case NEWT_EXIT_FDREADY:
        return Py_BuildValue("(si)", "fdready", es.u.watch);
    case NEWT_EXIT_TIMER:
        return Py_BuildValue("(si)", "timer", 0);
    default:
        return Py_BuildValue("(si)", "error", 0);
    }
}

static PyObject *form_addhotkey(FormObject *self, PyObject *args)
{
    int key;
    if (!PyArg_ParseTuple(args, "i:addhotkey", &key))
        return NULL;
    /* Pressing this key ends the run with ("hotkey", key), the same number that was given here. */
    newtFormAddHotKey(self->form, key);
    Py_RETURN_NONE;
}

static PyObject *form_setcurrent(FormObject *self, PyObject *args)
{
    PyObject *widget;
    if (!PyArg_ParseTuple(args, "O!:setcurrent", &Widget_Type, &widget))
        return NULL;
    /* libnewt searches its table for the component and reads past its
     * end when the component was never added. */
    Py_ssize_t i, n = PyList_GET_SIZE(self->widgets);
    /* The widgets are compared by identity. The list gets an entry before the matching libnewt
       call in form_add, so a widget missing from it was not added to this form. */
    for (i = 0; i < n && PyList_GET_ITEM(self->widgets, i) != widget; i++)
        ;
    if (i == n) {
        PyErr_SetString(PyExc_ValueError, "setcurrent: the widget is not in this form");
        return NULL;
    }
    newtFormSetCurrent(self->form, ((WidgetObject *)widget)->co);
    Py_RETURN_NONE;
}

static PyObject *form_settimer(FormObject *self, PyObject *args)
{
    int ms;
    if (!PyArg_ParseTuple(args, "i:settimer", &ms))
        return NULL;
    /* When the time runs out, run() returns ("timer", 0). */
    newtFormSetTimer(self->form, ms);
    Py_RETURN_NONE;
}

static PyObject *form_watchfd(FormObject *self, PyObject *args)
{
    int fd, flags;
    if (!PyArg_ParseTuple(args, "ii:watchfd", &fd, &flags))
        return NULL;
    /* libnewt waits with select(): a descriptor outside its set aborts the
     * process when the form runs. */
    if (fd < 0 || fd >= FD_SETSIZE) {
        PyErr_Format(PyExc_ValueError, "watchfd needs a descriptor from 0 to %d, not %d",
                     FD_SETSIZE - 1, fd);
        return NULL;
    }
    newtFormWatchFd(self->form, fd, flags);
    Py_RETURN_NONE;
}

static PyMethodDef form_methods[] = {
    {"add", (PyCFunction)form_add, METH_VARARGS,
     "add($self, *widgets)\n--\n\nAdd widgets to the form."},
    {"draw", (PyCFunction)form_draw, METH_VARARGS,
     "draw($self)\n--\n\nDraw the form."},
    {"run", (PyCFunction)form_run, METH_VARARGS,
     "run($self)\n--\n\n"
     "Run the form until it exits; return (reason, value), reason a FORM_EXIT_* constant."},
    {"addhotkey", (PyCFunction)form_addhotkey, METH_VARARGS,
     "addhotkey($self, key, /)\n--\n\nMake the key key end the run as a hot key."},
    {"setcurrent", (PyCFunction)form_setcurrent, METH_VARARGS,
     "setcurrent($self, widget, /)\n--\n\nGive the widget widget the focus."},
    {"settimer", (PyCFunction)form_settimer, METH_VARARGS,
     "settimer($self, ms, /)\n--\n\nEnd the run after ms milliseconds without input."},
    {"watchfd", (PyCFunction)form_watchfd, METH_VARARGS,
     "watchfd($self, fd, flags, /)\n--\n\n"
     "End the run when the descriptor fd is ready for the FD_* flags."},
    {NULL, NULL, 0, NULL},
};

/* No tp_new here either: tessel_form is the way to make a form, so the methods can count on a
   libnewt form and a widget list being present. */
static PyTypeObject Form_Type = {
    PyVarObject_HEAD_INIT(NULL, 0)
    .tp_name = "tesselform",
    .tp_basicsize = sizeof(FormObject),
    .tp_dealloc = (destructor)form_dealloc,
    .tp_getattro = PyObject_GenericGetAttr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_traverse = (traverseproc)form_traverse,
    .tp_clear = (inquiry)form_clear,
    .tp_methods = form_methods,
};

/* ------------------------------------------------------------------ */
/* Module functions: screen and windows                                */

static PyObject *tessel_init(PyObject *module, PyObject *args)
{
    (void)module; (void)args;
    /* Drops any suspend callable set before, so suspendcallback() has to come after init() for its
       callable to be in place. */
    record_clear(&suspend_record);
    newtInit();
    if (!initialised_once) {
        initialised_once = 1;
        newtInit();
    }
    newtCls();
    Py_RETURN_NONE;
}

static PyObject *tessel_finish(PyObject *module, PyObject *args)
{
    (void)module; (void)args;
    /* A callback can call finish() in the middle of a run, as can another thread while the lock is
       released. Refusing it here keeps the screen up for the run that is waiting on it. */
    if (runs_under_way > 0) {
        PyErr_SetString(PyExc_RuntimeError,
                        "finish() cannot end the screen while a form or dialog runs");
        return NULL;
    }
    record_clear(&suspend_record);
    newtFinished();
    Py_RETURN_NONE;
}

/* libnewt saves what a window covers into a buffer of (width + 5) x
 * (height + 3) cells, sized in unsigned arithmetic and not checked for a
 * failed allocation, and it clips the rows it saves to the screen in a
 * way that overruns the buffer when the window lies wholly above or left
 * of the screen.  Windows up to SIZE_MAX_CELLS cells a side are taken (larger
 * than any screen; libnewt clips what it draws). */

static int window_fits(const char *what, int left, int top, int width, int height)
{
    /* The size is tested first, so the sums below deal with a width and height already known to
       lie between 0 and SIZE_MAX_CELLS. */
    if (width < 0 || height < 0 || width > SIZE_MAX_CELLS || height > SIZE_MAX_CELLS) {
        PyErr_Format(PyExc_ValueError, "%s: a window of %d x %d, not from 0 to %d a side",
                     what, width, height, SIZE_MAX_CELLS);
        return -1;
    }
    /* The right and bottom edges must not fall below 0: at left -5 a width of 5 gives 0 and
       passes, a width of 4 gives -1 and is refused. The sum is made in long so that, where long
       has 64 bits, a left near the int limit does not overflow. A window too far right or down is
       not refused. */
    if ((long)left + width < 0 || (long)top + height < 0) {
        PyErr_Format(PyExc_ValueError, "%s: a window at (%d, %d) of %d x %d is off the screen",
                     what, left, top, width, height);
        return -1;
    }
    return 0;
}

static PyObject *tessel_openwindow(PyObject *module, PyObject *args)
{
    int left, top, width, height;
    const char *title;
    (void)module;
    if (!PyArg_ParseTuple(args, "iiiis:openwindow", &left, &top, &width, &height, &title))
        return NULL;
    if (window_fits("openwindow", left, top, width, height) < 0)
        return NULL;
    newtOpenWindow(left, top, width, height, title);
    Py_RETURN_NONE;
}

static PyObject *tessel_centeredwindow(PyObject *module, PyObject *args)
{
    int width, height;
    const char *title;
    (void)module;
    if (!PyArg_ParseTuple(args, "iis:centeredwindow", &width, &height, &title))
        return NULL;
    /* Centred, a window of a size that fits is on the screen. */
    if (window_fits("centeredwindow", 0, 0, width, height) < 0)
        return NULL;
    newtCenteredWindow(width, height, title);
    Py_RETURN_NONE;
}

static PyObject *tessel_gridwrappedwindow(PyObject *module, PyObject *args)
{
    PyObject *grid;
    const char *title;
    /* Only y selects the placement: -1 means centred, whatever x holds. With another y the window
       goes to (x, y), and x may then be -1. */
    int x = -1, y = -1;
    (void)module;
    if (!PyArg_ParseTuple(args, "O!s|ii:gridwrappedwindow", &Grid_Type, &grid, &title, &x, &y))
        return NULL;
    if (grid_alive((GridObject *)grid) < 0)
        return NULL;
    /* The window libnewt opens: the grid and a frame of one cell, centred
     * and at least as wide as the title, or at (x, y). */
    int width = 0, height = 0;
    /* The size comes from libnewt because it depends on the widgets in the cells and their
       padding. The window is opened around the result, so this has to be measured before it can be
       checked. */
    newtGridGetSize(((GridObject *)grid)->grid, &width, &height);
    if (y == -1) {
        /* strlen counts bytes, which for UTF-8 is at least the number of columns, so a title with
           accents is judged too wide rather than too narrow. With a grid 10 wide and a title of 20
           letters, width becomes 22, and 24 with the frame. */
        size_t title_width = strlen(title) + 2;
        if ((size_t)width < title_width)
            width = title_width > SIZE_MAX_CELLS ? SIZE_MAX_CELLS + 1 : (int)title_width;
    }
    /* The 2 cells of frame are added only to a side that is within the limit. A side already above
       it is passed on as it is, since window_fits refuses it anyway and adding 2 to a value near
       the int limit would overflow. A side of 4094 becomes 4096 and passes; 4095 becomes 4097 and
       is refused. */
    if (window_fits("gridwrappedwindow", y == -1 ? 0 : x, y == -1 ? 0 : y,
                    width > SIZE_MAX_CELLS ? width : width + 2,
                    height > SIZE_MAX_CELLS ? height : height + 2) < 0)
        return NULL;
    if (y == -1)
        newtGridWrappedWindow(((GridObject *)grid)->grid, (char *)title);
    else
        newtGridWrappedWindowAt(((GridObject *)grid)->grid, (char *)title, x, y);
    Py_RETURN_NONE;
}

/* Defines a module function named tessel_ plus name around a single libnewt call that takes
   nothing and whose result is not used. Arguments passed from Python are ignored, not refused,
   unlike in the functions that parse an empty format such as ":size". */
#define SIMPLE_CALL(name, call)                                   \
    static PyObject *tessel_##name(PyObject *module, PyObject *args) \
    {                                                             \
        (void)module; (void)args;                                 \
        call;                                                     \
        Py_RETURN_NONE;                                           \
    }

SIMPLE_CALL(popwindow, newtPopWindow())
SIMPLE_CALL(popwindownorefresh, newtPopWindowNoRefresh())
SIMPLE_CALL(pophelpline, newtPopHelpLine())
SIMPLE_CALL(refresh, newtRefresh())

/* Before libnewt has been set up there is no screen to leave, and its
 * suspend call dereferences terminal state that does not exist yet. */
static PyObject *tessel_suspend(PyObject *module, PyObject *args)
{
    (void)module; (void)args;
    /* The flag is set by the first init() and stays set, so this refuses only a suspend() that
       comes before it. */
    if (!initialised_once) {
        PyErr_SetString(PyExc_RuntimeError, "suspend() needs init() first");
        return NULL;
    }
    newtSuspend();
    Py_RETURN_NONE;
}

SIMPLE_CALL(resume, newtResume())

static PyObject *tessel_pushhelpline(PyObject *module, PyObject *args)
{
    const char *text;
    (void)module;
    if (!PyArg_ParseTuple(args, "s:pushhelpline", &text))
        return NULL;
    /* The text "*default*" stands for libnewt's own default help line, which it shows when given
       null. That exact text therefore cannot be shown literally. */
    newtPushHelpLine(strcmp(text, "*default*") == 0 ? NULL : text);
    Py_RETURN_NONE;
}

static PyObject *tessel_drawroottext(PyObject *module, PyObject *args)
{
    int left, top;
    const char *text;
    (void)module;
    if (!PyArg_ParseTuple(args, "iis:drawroottext", &left, &top, &text))
        return NULL;
    /* The position goes through as given; libnewt counts a negative left or top back from the
       right or bottom edge of the screen. */
    newtDrawRootText(left, top, text);
    Py_RETURN_NONE;
}

static PyObject *tessel_setcolor(PyObject *module, PyObject *args)
{
    int colorset;
    const char *fg, *bg;
    (void)module;
    if (!PyArg_ParseTuple(args, "iss:setcolor", &colorset, &fg, &bg))
        return NULL;
    newtSetColor(colorset, (char *)fg, (char *)bg);
    Py_RETURN_NONE;
}

static PyObject *tessel_size(PyObject *module, PyObject *args)
{
    int cols = 0, rows = 0;
    (void)module;
    if (!PyArg_ParseTuple(args, ":size"))
        return NULL;
    newtGetScreenSize(&cols, &rows);
    return Py_BuildValue("(ii)", cols, rows);
}

/* Together with the width itself this bounds the work: at most 32 + 1 + 32 = 65 widths are tried.
   The default flexes of 5 try 11; for a width of 40 those are 35 to 45. */
#define REFLOW_FLEX_MAX 32

static PyObject *tessel_reflow(PyObject *module, PyObject *args)
{
    const char *text;
    int width, flex_down = 5, flex_up = 5, w = 0, h = 0;
    (void)module;
    if (!PyArg_ParseTuple(args, "si|ii:reflow", &text, &width, &flex_down, &flex_up))
        return NULL;
    /* libnewt reflows the whole text once for every width from width -
     * flex_down to width + flex_up, with an int counter that never passes
     * 2**31 - 1 (an endless loop there); each pass costs time in the
     * length of the text, so the flexes are kept to REFLOW_FLEX_MAX. */
    if (!size_ok("reflow", "width", width, 0, SIZE_MAX_CELLS) ||
        !size_ok("reflow", "flex_down", flex_down, 0, REFLOW_FLEX_MAX) ||
        !size_ok("reflow", "flex_up", flex_up, 0, REFLOW_FLEX_MAX))
        return NULL;
    /* Returns a malloc'd string and stores the width and height of the wrapped text in w and h. */
    char *out = newtReflowText((char *)text, width, flex_down, flex_up, &w, &h);
    if (out == NULL)
        return PyErr_NoMemory();
    /* Py_BuildValue copies the text into a new str, so the buffer can be freed whether or not
       building the tuple succeeded. */
    PyObject *result = Py_BuildValue("(sii)", out, w, h);
    free(out);
    return result;
}

static PyObject *tessel_wstrlen(PyObject *module, PyObject *args)
{
    const char *text;
    int length = -1;
    (void)module;
    if (!PyArg_ParseTuple(args, "s|i:wstrlen", &text, &length))
        return NULL;
    /* A length of -1, the default, makes libnewt measure the whole string. Otherwise length counts
       bytes of the UTF-8 text, not characters, while the result is in screen columns. */
    return PyLong_FromLong(_newt_wstrlen(text, length));
}

/* The dialog functions are printf-like: the caller's text goes in as the
 * argument of a "%s" format, so that a '%' in it shows as it is. */
static PyObject *tessel_message(PyObject *module, PyObject *args)
{
    const char *title, *text, *button = "Ok";
    (void)module;
    if (!PyArg_ParseTuple(args, "ss|s:message", &title, &text, &button))
        return NULL;
    /* A dialog runs a form of its own inside libnewt, so it is counted like form_run, with the
       counter changed only while the lock is held. The strings point into str objects that the
       caller's argument tuple keeps alive, so they stay valid while the lock is released. */
    runs_under_way++;
    Py_BEGIN_ALLOW_THREADS
    newtWinMessage((char *)title, (char *)button, "%s", text);
    Py_END_ALLOW_THREADS
    runs_under_way--;
    Py_RETURN_NONE;
}

static PyObject *tessel_choice(PyObject *module, PyObject *args)
{
    const char *title, *text, *button1 = "Ok", *button2 = "Cancel";
    int rc;
    (void)module;
    if (!PyArg_ParseTuple(args, "ss|ss:choice", &title, &text, &button1, &button2))
        return NULL;
    /* Same pattern as in message(): count, release the lock, run, take it back, uncount. rc is a
       plain C int, so it can be set without the lock; it becomes a Python object only afterwards. */
    runs_under_way++;
    Py_BEGIN_ALLOW_THREADS
    rc = newtWinChoice((char *)title, (char *)button1, (char *)button2, "%s", text);
    Py_END_ALLOW_THREADS
    runs_under_way--;
    return PyLong_FromLong(rc);
}

static PyObject *tessel_ternary(PyObject *module, PyObject *args)
{
    const char *title, *text, *button1, *button2, *button3;
    int rc;
    (void)module;
    /* Unlike in choice(), the three button labels have no defaults and must be given. */
    if (!PyArg_ParseTuple(args, "sssss:ternary", &title, &text, &button1, &button2, &button3))
        return NULL;
    runs_under_way++;
    Py_BEGIN_ALLOW_THREADS
    rc = newtWinTernary((char *)title, (char *)button1, (char *)button2, (char *)button3,
                        "%s", text);
    Py_END_ALLOW_THREADS
    runs_under_way--;
    return PyLong_FromLong(rc);
}

static PyObject *tessel_helpcallback(PyObject *module, PyObject *args)
{
    PyObject *func;
    (void)module;
    if (!PyArg_ParseTuple(args, "O:helpcallback", &func))
        return NULL;
    Py_INCREF(func);
    /* Py_XSETREF stores the new callable before it releases the old one, so a destructor that runs
       Python code already finds the new one in place. The reference taken above is the one the
       variable keeps. */
    Py_XSETREF(help_callable, func);
    newtSetHelpCallback(help_bridge);
    Py_RETURN_NONE;
}

/* An omitted extra argument keeps the one stored before. */
static PyObject *tessel_suspendcallback(PyObject *module, PyObject *args)
{
    PyObject *func, *data = NULL;
    (void)module;
    if (!PyArg_ParseTuple(args, "O|O:suspendcallback", &func, &data))
        return NULL;
    Py_INCREF(func);
    Py_XSETREF(suspend_record.func, func);
    /* Only init() and finish() empty the stored argument. Passing None here does not remove it:
       None is stored and handed to the callable. */
    if (data != NULL) {
        Py_INCREF(data);
        Py_XSETREF(suspend_record.data, data);
    }
    newtSetSuspendCallback(suspend_bridge, &suspend_record);
    Py_RETURN_NONE;
}

/* ------------------------------------------------------------------ */
/* Module functions: constructors                                      */

/* The constructors take the fast calling convention: forms are built
 * from many widgets, and a positional argument vector needs no tuple. */

/* Wraps a component just made, or reports that libnewt could not. */
static PyObject *widget_finish(WidgetObject *w, newtComponent co)
{
    /* On failure the widget's only reference is dropped, which frees it, so the caller must not
       use w after a NULL result. On success that same reference is what Python receives. */
    if (co == NULL) {
        Py_DECREF(w);
        return PyErr_NoMemory();
    }
    w->co = co;
    return (PyObject *)w;
}

static PyObject *tessel_button(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    const char *text;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "s:button", &text))
        return NULL;
    WidgetObject *w = widget_new(KIND_BUTTON);
    /* The coordinates -1, -1 are provisional, here and in the other constructors: the real
       position is given when the widget's grid is placed. */
    return w ? widget_finish(w, newtButton(-1, -1, text)) : NULL;
}

static PyObject *tessel_compactbutton(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    const char *text;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "s:compactbutton", &text))
        return NULL;
    WidgetObject *w = widget_new(KIND_COMPACTBUTTON);
    return w ? widget_finish(w, newtCompactButton(-1, -1, text)) : NULL;
}

static PyObject *tessel_label(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    const char *text;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "s:label", &text))
        return NULL;
    WidgetObject *w = widget_new(KIND_LABEL);
    return w ? widget_finish(w, newtLabel(-1, -1, text)) : NULL;
}

static PyObject *tessel_checkbox(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    const char *text;
    int is_on;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "si:checkbox", &text, &is_on))
        return NULL;
    WidgetObject *w = widget_new(KIND_CHECKBOX);
    if (w == NULL)
        return NULL;
    char initial = is_on ? '*' : ' ';
    /* The state is stored in the object as well as given to libnewt. The null in the call below
       selects libnewt's default state sequence, space and '*', which are the two characters used
       here. */
    w->value = initial;
    return widget_finish(w, newtCheckbox(-1, -1, text, initial, NULL, &w->value));
}

static PyObject *tessel_radiobutton(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    const char *text;
    PyObject *group;
    int is_default;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "sOi:radiobutton", &text, &group, &is_default))
        return NULL;
    /* A null previous button starts a new group. Otherwise libnewt links the new button to the one
       given, so a group is built by passing the button made before. */
    newtComponent prev = NULL;
    if (group != Py_None) {
        if (!Widget_Check(group)) {
            PyErr_Format(PyExc_TypeError, "radiobutton group must be a radio button or None, not %.100s",
                         Py_TYPE(group)->tp_name);
            return NULL;
        }
        if (need_kind((WidgetObject *)group, KIND_RADIOBUTTON, "radiobutton group") < 0)
            return NULL;
        /* Only the component is used, and no reference to the group's widget is kept: the
           component stays even when its widget object goes. */
        prev = ((WidgetObject *)group)->co;
    }
    WidgetObject *w = widget_new(KIND_RADIOBUTTON);
    return w ? widget_finish(w, newtRadiobutton(-1, -1, text, is_default, prev)) : NULL;
}

static PyObject *tessel_entry(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    int width, hidden, password, scroll, return_exit;
    const char *text;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "isiiii:entry", &width, &text, &hidden, &password, &scroll,
                          &return_exit))
        return NULL;
    if (!size_ok("entry", "width", width, 0, SIZE_MAX_CELLS))
        return NULL;
    int flags = (hidden ? NEWT_FLAG_HIDDEN : 0) | (password ? NEWT_FLAG_PASSWORD : 0) |
                (scroll ? NEWT_FLAG_SCROLL : 0) | (return_exit ? NEWT_FLAG_RETURNEXIT : 0);
    WidgetObject *w = widget_new(KIND_ENTRY);
    /* libnewt stores the address of its text in w->entry_text and keeps it up to date there, which
       is why the widget has to exist before the entry is made. */
    return w ? widget_finish(w, newtEntry(-1, -1, text, width, &w->entry_text, flags)) : NULL;
}

static PyObject *tessel_listbox(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    int height, scroll = 0, return_exit = 0, show_cursor = 0, multiple = 0, border = 0;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "i|iiiii:listbox", &height, &scroll, &return_exit, &show_cursor,
                          &multiple, &border))
        return NULL;
    if (!size_ok("listbox", "height", height, 0, SIZE_MAX_CELLS))
        return NULL;
    int flags = (scroll ? NEWT_FLAG_SCROLL : 0) | (return_exit ? NEWT_FLAG_RETURNEXIT : 0) |
                (show_cursor ? NEWT_FLAG_SHOWCURSOR : 0) | (multiple ? NEWT_FLAG_MULTIPLE : 0) |
                (border ? NEWT_FLAG_BORDER : 0);
    WidgetObject *w = widget_new(KIND_LISTBOX);
    if (w == NULL)
        return NULL;
    /* Key 0 would travel as a null pointer. Starting at 1 keeps an item's key distinct from null,
       so the 0 read back from a null pointer is no item's key. */
    w->next_key = 1;
    return widget_finish(w, newtListbox(-1, -1, height, flags));
}

static PyObject *tessel_textbox(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    int width, height, scroll = 0, wrap = 0;
    const char *text;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "iis|ii:textbox", &width, &height, &text, &scroll, &wrap))
        return NULL;
    if (!size_ok("textbox", "width", width, 0, SIZE_MAX_CELLS) ||
        !size_ok("textbox", "height", height, 0, SIZE_MAX_CELLS))
        return NULL;
    int flags = (scroll ? NEWT_FLAG_SCROLL : 0) | (wrap ? NEWT_FLAG_WRAP : 0);
    WidgetObject *w = widget_new(KIND_TEXTBOX);
    if (w == NULL)
        return NULL;
    PyObject *result = widget_finish(w, newtTextbox(-1, -1, width, height, flags));
    /* newtTextbox takes no text, so it is set in a second step. w may be used here only because
       result is not null: after a failure widget_finish has already released it. */
    if (result != NULL)
        newtTextboxSetText(w->co, text);
    return result;
}

static PyObject *tessel_scale(PyObject *module, PyObject *const *args, Py_ssize_t nargs)
{
    int width, full;
    (void)module;
    if (!_PyArg_ParseStack(args, nargs, "ii:scale", &width, &full))
        return NULL;
    if (!size_ok("scale", "width", width, 0, SIZE_MAX_CELLS))
        return NULL;
    /* libnewt takes the full value as unsigned: a negative one ends in a
     * division by zero when the scale is set. */
    if (full < 0) {
        PyErr_Format(PyExc_ValueError, "scale needs a full value of 0 or more, not %d", full);
        return NULL;
    }
    WidgetObject *w = widget_new(KIND_SCALE);
    return w ? widget_finish(w, newtScale(-1, -1, width, full)) : NULL;
}

static PyObject *tessel_checkboxtree(PyObject *module, PyObject *args, PyObject *kwargs)
{
    static char *keywords[] = {"height", "scrollbar", "hide_checkbox", "unselectable", NULL};
    int height, scrollbar = 0, hide_checkbox = 0, unselectable = 0;
    (void)module;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "i|iii:checkboxtree", keywords, &height,
                                     &scrollbar, &hide_checkbox, &unselectable))
        return NULL;
    if (!size_ok("checkboxtree", "height", height, 0, SIZE_MAX_CELLS))
        return NULL;
    int flags = (scrollbar ? NEWT_FLAG_SCROLL : 0) | (hide_checkbox ? NEWT_CHECKBOXTREE_HIDE_BOX : 0) |
                (unselectable ? NEWT_CHECKBOXTREE_UNSELECTABLE : 0);
    WidgetObject *w = widget_new(KIND_CHECKBOXTREE);
    if (w == NULL)
        return NULL;
    /* Starts at 1 for the same reason as in a list box: 0 is the null pointer. */
    w->next_key = 1;
    return widget_finish(w, newtCheckboxTree(-1, -1, height, flags));
}

static PyObject *tessel_grid(PyObject *module, PyObject *args)
{
    int columns, rows;
    (void)module;
    if (!PyArg_ParseTuple(args, "ii:grid", &columns, &rows))
        return NULL;
    /* libnewt allocates every cell up front: a side of 2**31 - 1 runs away
     * with memory. */
    if (columns <= 0 || rows <= 0 || columns > SIZE_MAX_CELLS || rows > SIZE_MAX_CELLS) {
        PyErr_Format(PyExc_ValueError, "a grid needs from 1 to %d columns and rows, not %d x %d",
                     SIZE_MAX_CELLS, columns, rows);
        return NULL;
    }
    GridObject *g = PyObject_GC_New(GridObject, &Grid_Type);
    if (g == NULL)
        return NULL;
    /* The fields are all filled in before the object is tracked, because the collector may
       traverse it from then on. items may be null at that point, which grid_traverse and
       grid_dealloc accept. */
    g->columns = columns;
    g->rows = rows;
    g->placed = 0;
    g->items = PyDict_New();
    g->grid = newtCreateGrid(columns, rows);
    PyObject_GC_Track(g);
    if (g->items == NULL || g->grid == NULL) {
        Py_DECREF(g);
        /* A failed PyDict_New has already set MemoryError, while a failed libnewt call sets
           nothing, so the exception is raised here only in the second case. */
        return PyErr_Occurred() ? NULL : PyErr_NoMemory();
    }
    return (PyObject *)g;
}

static PyObject *tessel_form(PyObject *module, PyObject *args)
{
    PyObject *help_tag = Py_None;
    (void)module;
    if (!PyArg_ParseTuple(args, "|O:form", &help_tag))
        return NULL;
    FormObject *f = PyObject_GC_New(FormObject, &Form_Type);
    if (f == NULL)
        return NULL;
    /* libnewt stores the tag as a bare pointer, so the form has to own a reference for as long as
       it can run. None is passed as null, and help_bridge turns null back into None. */
    Py_INCREF(help_tag);
    f->help_tag = help_tag;
    f->widgets = PyList_New(0);
    f->form = newtForm(NULL, help_tag == Py_None ? NULL : help_tag, 0);
    /* Tracked only after help_tag, widgets and form are set; a null widgets from a failed
       PyList_New is harmless to the traverse and dealloc functions. */
    PyObject_GC_Track(f);
    if (f->widgets == NULL || f->form == NULL) {
        Py_DECREF(f);
        return PyErr_Occurred() ? NULL : PyErr_NoMemory();
    }
    return (PyObject *)f;
}

/* Functions with METH_FASTCALL or METH_KEYWORDS have a different signature from PyCFunction, hence
   the casts; the flag tells CPython how to call them, so flag and signature must be changed
   together. */
static PyMethodDef tessel_functions[] = {
    {"init", tessel_init, METH_VARARGS,
     "init()\n--\n\nTake over the terminal and clear the screen."},
    {"finish", tessel_finish, METH_VARARGS,
     "finish()\n--\n\nGive the terminal back."},
    {"openwindow", tessel_openwindow, METH_VARARGS,
     "openwindow(left, top, width, height, title, /)\n--\n\n"
     "Open a window of width by height at left, top, with title."},
    {"centeredwindow", tessel_centeredwindow, METH_VARARGS,
     "centeredwindow(width, height, title, /)\n--\n\n"
     "Open a centred window of width by height with title."},
    {"gridwrappedwindow", tessel_gridwrappedwindow, METH_VARARGS,
     "gridwrappedwindow(grid, title, x=-1, y=-1, /)\n--\n\n"
     "Open a window around grid with title, centred or at x, y."},
    {"popwindow", tessel_popwindow, METH_VARARGS,
     "popwindow()\n--\n\nClose the top window and refresh the screen."},
    {"popwindownorefresh", tessel_popwindownorefresh, METH_VARARGS,
     "popwindownorefresh()\n--\n\nClose the top window without refreshing the screen."},
    {"pushhelpline", tessel_pushhelpline, METH_VARARGS,
     "pushhelpline(text, /)\n--\n\nShow text on the help line, keeping the one before."},
    {"pophelpline", tessel_pophelpline, METH_VARARGS,
     "pophelpline()\n--\n\nShow the help line shown before the last pushhelpline()."},
    {"drawroottext", tessel_drawroottext, METH_VARARGS,
     "drawroottext(left, top, text, /)\n--\n\nWrite text on the root window at left, top."},
    {"refresh", tessel_refresh, METH_VARARGS,
     "refresh()\n--\n\nBring the screen up to date."},
    {"suspend", tessel_suspend, METH_VARARGS,
     "suspend()\n--\n\nGive the terminal back for a while, until resume()."},
    {"resume", tessel_resume, METH_VARARGS,
     "resume()\n--\n\nTake the terminal over again after suspend()."},
    {"setcolor", tessel_setcolor, METH_VARARGS,
     "setcolor(colorset, fg, bg, /)\n--\n\nGive the colour set colorset the colours fg on bg."},
    {"size", tessel_size, METH_VARARGS,
     "size()\n--\n\nThe screen size as (columns, rows)."},
    {"reflow", tessel_reflow, METH_VARARGS,
     "reflow(text, width, flex_down=5, flex_up=5, /)\n--\n\n"
     "text wrapped to about width columns: (text, width, height)."},
    {"wstrlen", tessel_wstrlen, METH_VARARGS,
     "wstrlen(text, length=-1, /)\n--\n\nThe width of text (its first length bytes) in columns."},
    {"message", tessel_message, METH_VARARGS,
     "message(title, text, button='Ok', /)\n--\n\n"
     "Show text in a window with title and one button."},
    {"choice", tessel_choice, METH_VARARGS,
     "choice(title, text, button1='Ok', button2='Cancel', /)\n--\n\n"
     "Ask with text in a window with title and two buttons; return the number pressed."},
    {"ternary", tessel_ternary, METH_VARARGS,
     "ternary(title, text, button1, button2, button3, /)\n--\n\n"
     "Ask with text in a window with title and three buttons; return the number pressed."},
    {"helpcallback", tessel_helpcallback, METH_VARARGS,
     "helpcallback(func, /)\n--\n\nCall func(help_tag) of the running form when F1 is pressed."},
    {"suspendcallback", tessel_suspendcallback, METH_VARARGS,
     "suspendcallback(func, data=..., /)\n--\n\n"
     "Call func (with data, when given) when the suspend key is pressed."},
    {"button", (PyCFunction)(void (*)(void))tessel_button, METH_FASTCALL,
     "button(text, /)\n--\n\nA push button labelled text."},
    {"compactbutton", (PyCFunction)(void (*)(void))tessel_compactbutton, METH_FASTCALL,
     "compactbutton(text, /)\n--\n\nA compact push button labelled text."},
    {"label", (PyCFunction)(void (*)(void))tessel_label, METH_FASTCALL,
     "label(text, /)\n--\n\nA label showing text."},
    {"checkbox", (PyCFunction)(void (*)(void))tessel_checkbox, METH_FASTCALL,
     "checkbox(text, is_on, /)\n--\n\nA check box labelled text, checked when is_on is true."},
    {"radiobutton", (PyCFunction)(void (*)(void))tessel_radiobutton, METH_FASTCALL,
     "radiobutton(text, group, is_default, /)\n--\n\n"
     "A radio button labelled text, after group (a radio button or None), chosen when is_default is true."},
    {"entry", (PyCFunction)(void (*)(void))tessel_entry, METH_FASTCALL,
     "entry(width, text, hidden, password, scroll, return_exit, /)\n--\n\n"
     "An entry width columns wide holding text, with the given flags."},
    {"listbox", (PyCFunction)(void (*)(void))tessel_listbox, METH_FASTCALL,
     "listbox(height, scroll=0, return_exit=0, show_cursor=0, multiple=0, border=0, /)\n--\n\n"
     "A list box height lines high, with the given flags."},
    {"textbox", (PyCFunction)(void (*)(void))tessel_textbox, METH_FASTCALL,
     "textbox(width, height, text, scroll=0, wrap=0, /)\n--\n\n"
     "A text box of width by height showing text, with the given flags."},
    {"scale", (PyCFunction)(void (*)(void))tessel_scale, METH_FASTCALL,
     "scale(width, full, /)\n--\n\nA scale width columns wide that is full at full."},
    {"checkboxtree", (PyCFunction)(void (*)(void))tessel_checkboxtree,
     METH_VARARGS | METH_KEYWORDS,
     "checkboxtree(height, scrollbar=0, hide_checkbox=0, unselectable=0)\n--\n\n"
     "A check-box tree height lines high, with the given flags."},
    {"grid", tessel_grid, METH_VARARGS,
     "grid(columns, rows, /)\n--\n\nA grid of columns by rows cells."},
    {"form", tessel_form, METH_VARARGS,
     "form(help_tag=None, /)\n--\n\nA form; help_tag is what the help callback gets."},
    {NULL, NULL, 0, NULL},
};

/* ------------------------------------------------------------------ */
/* Module                                                              */

static struct PyModuleDef tessel_module = {
    PyModuleDef_HEAD_INIT,
    .m_name = "_tessel",
    .m_size = -1,
    .m_methods = tessel_functions,
};

/* A name and value pair for the tables below. A null name ends a table, and add_int_constants
   relies on it because it is given no length. */
struct int_constant {
    const char *name;
    long value;
};

static const struct int_constant int_constants_head[] = {
    {"ANCHOR_LEFT", NEWT_ANCHOR_LEFT},
    {"ANCHOR_TOP", NEWT_ANCHOR_TOP},
    {"ANCHOR_RIGHT", NEWT_ANCHOR_RIGHT},
    {"ANCHOR_BOTTOM", NEWT_ANCHOR_BOTTOM},
    {"GRID_GROWX", NEWT_GRID_FLAG_GROWX},
    {"GRID_GROWY", NEWT_GRID_FLAG_GROWY},
    {"FD_READ", NEWT_FD_READ},
    {"FD_WRITE", NEWT_FD_WRITE},
    {"FD_EXCEPT", NEWT_FD_EXCEPT},
    {NULL, 0},
};

/* Added after the FORM_EXIT_* strings, while the first table goes in before them; the split fixes
   the order in which the names enter the module. */
static const struct int_constant int_constants_tail[] = {
    {"KEY_TAB", NEWT_KEY_TAB},
    {"KEY_ENTER", NEWT_KEY_ENTER},
    {"KEY_SUSPEND", NEWT_KEY_SUSPEND},
    {"KEY_UP", NEWT_KEY_UP},
    {"KEY_DOWN", NEWT_KEY_DOWN},
    {"KEY_LEFT", NEWT_KEY_LEFT},
    {"KEY_RIGHT", NEWT_KEY_RIGHT},
    {"KEY_BACKSPACE", NEWT_KEY_BKSPC},
    {"KEY_DELETE", NEWT_KEY_DELETE},
    {"KEY_HOME", NEWT_KEY_HOME},
    {"KEY_END", NEWT_KEY_END},
    {"KEY_UNTAB", NEWT_KEY_UNTAB},
    {"KEY_PAGEUP", NEWT_KEY_PGUP},
    {"KEY_PAGEGDOWN", NEWT_KEY_PGDN},
    {"KEY_INSERT", NEWT_KEY_INSERT},
    {"KEY_F1", NEWT_KEY_F1},
    {"KEY_F2", NEWT_KEY_F2},
    {"KEY_F3", NEWT_KEY_F3},
    {"KEY_F4", NEWT_KEY_F4},
    {"KEY_F5", NEWT_KEY_F5},
    {"KEY_F6", NEWT_KEY_F6},
    {"KEY_F7", NEWT_KEY_F7},
    {"KEY_F8", NEWT_KEY_F8},
    {"KEY_F9", NEWT_KEY_F9},
    {"KEY_F10", NEWT_KEY_F10},
    {"KEY_F11", NEWT_KEY_F11},
    {"KEY_F12", NEWT_KEY_F12},
    {"KEY_ESC", NEWT_KEY_ESCAPE},
    {"KEY_RESIZE", NEWT_KEY_RESIZE},
    {"FLAG_DISABLED", NEWT_FLAG_DISABLED},
    {"FLAGS_SET", NEWT_FLAGS_SET},
    {"FLAGS_RESET", NEWT_FLAGS_RESET},
    {"FLAGS_TOGGLE", NEWT_FLAGS_TOGGLE},
    {"COLORSET_ROOT", NEWT_COLORSET_ROOT},
    {"COLORSET_BORDER", NEWT_COLORSET_BORDER},
    {"COLORSET_WINDOW", NEWT_COLORSET_WINDOW},
    {"COLORSET_SHADOW", NEWT_COLORSET_SHADOW},
    {"COLORSET_TITLE", NEWT_COLORSET_TITLE},
    {"COLORSET_BUTTON", NEWT_COLORSET_BUTTON},
    {"COLORSET_ACTBUTTON", NEWT_COLORSET_ACTBUTTON},
    {"COLORSET_CHECKBOX", NEWT_COLORSET_CHECKBOX},
    {"COLORSET_ACTCHECKBOX", NEWT_COLORSET_ACTCHECKBOX},
    {"COLORSET_ENTRY", NEWT_COLORSET_ENTRY},
    {"COLORSET_LABEL", NEWT_COLORSET_LABEL},
    {"COLORSET_LISTBOX", NEWT_COLORSET_LISTBOX},
    {"COLORSET_ACTLISTBOX", NEWT_COLORSET_ACTLISTBOX},
    {"COLORSET_TEXTBOX", NEWT_COLORSET_TEXTBOX},
    {"COLORSET_ACTTEXTBOX", NEWT_COLORSET_ACTTEXTBOX},
    {"COLORSET_HELPLINE", NEWT_COLORSET_HELPLINE},
    {"COLORSET_ROOTTEXT", NEWT_COLORSET_ROOTTEXT},
    {"COLORSET_EMPTYSCALE", NEWT_COLORSET_EMPTYSCALE},
    {"COLORSET_FULLSCALE", NEWT_COLORSET_FULLSCALE},
    {"COLORSET_DISENTRY", NEWT_COLORSET_DISENTRY},
    {"COLORSET_COMPACTBUTTON", NEWT_COLORSET_COMPACTBUTTON},
    {"COLORSET_ACTSELLISTBOX", NEWT_COLORSET_ACTSELLISTBOX},
    {"COLORSET_SELLISTBOX", NEWT_COLORSET_SELLISTBOX},
    {NULL, 0},
};

static int add_int_constants(PyObject *m, const struct int_constant *c)
{
    /* Stops at the first failure with the exception set, leaving the constants added so far; the
       module's init function then discards the whole module. */
    for (; c->name != NULL; c++)
        if (PyModule_AddIntConstant(m, c->name, c->value) < 0)
            return -1;
    return 0;
}

PyMODINIT_FUNC PyInit__tessel(void)
{
    /* The types must be ready before the first object is made or the first method looked up. They
       are not added to the module, so Python code meets them only through the objects the
       constructors return. */
    if (PyType_Ready(&Widget_Type) < 0 || PyType_Ready(&Grid_Type) < 0 ||
        PyType_Ready(&Form_Type) < 0)
        return NULL;
    /* The callbacks, the run counter and the init flag live in C static variables, which is why
       the module definition gives a state size of -1: there is one set of them for the process. */
    PyObject *m = PyModule_Create(&tessel_module);
    if (m == NULL)
        return NULL;
    /* libnewt copies the help callback into each form when the form is
     * made: registering the bridge now lets a help callable set later
     * reach forms made before it (the bridge does nothing without one). */
    newtSetHelpCallback(help_bridge);
    if (add_int_constants(m, int_constants_head) < 0 ||
        PyModule_AddStringConstant(m, "FORM_EXIT_HOTKEY", "hotkey") < 0 ||
        PyModule_AddStringConstant(m, "FORM_EXIT_WIDGET", "widget") < 0 ||
        PyModule_AddStringConstant(m, "FORM_EXIT_TIMER", "timer") < 0 ||
        PyModule_AddStringConstant(m, "FORM_EXIT_FDREADY", "fdready") < 0 ||
        PyModule_AddStringConstant(m, "FORM_EXIT_ERROR", "error") < 0 ||
        add_int_constants(m, int_constants_tail) < 0) {
        /* Dropping the module here discards the constants already added, so a failed import does
           not leave a half-filled module behind. */
        Py_DECREF(m);
        return NULL;
    }
    return m;
}

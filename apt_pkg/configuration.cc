// apt_pkg.Configuration: libapt-pkg's option tree as a mapping of str to
// str, plus the configuration readers and the command-line parser.
//
// A subtree view is a Configuration rooted at an item of its parent's
// tree; it owns no items.  Clearing a key in the parent frees the items
// below it, so a view never keeps a raw item across calls: before each
// operation it finds its item again by key through its parent (which may
// itself be a view), and rebuilds itself when the item moved.  A view
// whose key is gone raises KeyError with that key.
#include "apt_pkg.h"

#include <apt-pkg/cmndline.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/error.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "typeobject.h"

namespace {
struct ConfigurationObject : CppHolder<Configuration *> {
    // For a view: its key in the owner's tree (bytes, UTF-8) and the item
    // the current value was built on.  Null for a tree of its own.
    PyObject *key;
    const Configuration::Item *node;
};

ConfigurationObject *AsConfig(PyObject *self)
{
    return static_cast<ConfigurationObject *>(self);
}

// The live Configuration behind self, or null with KeyError set when a
// view's key no longer exists.
Configuration *Live(PyObject *self)
{
    ConfigurationObject *c = AsConfig(self);
    if (c->key == nullptr)
        return c->value;
    Configuration *parent = Live(c->owner);
    if (parent == nullptr)
        return nullptr;
    const Configuration::Item *item = parent->Tree(PyBytes_AS_STRING(c->key));
    if (item == nullptr) {
        PyObject *key = PyUnicode_FromStringAndSize(PyBytes_AS_STRING(c->key),
                                                    PyBytes_GET_SIZE(c->key));
        if (key != nullptr) {
            PyErr_SetObject(PyExc_KeyError, key);
            Py_DECREF(key);
        }
        return nullptr;
    }
    // Only the address is compared: the old item may be freed already, and
    // an item found at the key is the live one whatever its address.
    if (item != c->node) {
        Configuration *fresh = new Configuration(item);
        delete c->value;
        c->value = fresh;
        c->node = item;
    }
    return c->value;
}

void ConfigurationDealloc(PyObject *self)
{
    Py_CLEAR(AsConfig(self)->key);
    CppDeallocPtr<Configuration *>(self);
}

PyObject *Utf8(const std::string &s)
{
    return PyUnicode_FromStringAndSize(s.data(), s.size());
}

PyObject *FsText(const std::string &s)
{
    return PyUnicode_DecodeFSDefaultAndSize(s.data(), s.size());
}

// The item whose children are the tree's top-level items: the parent of
// the first top-level item, or null for an empty tree.
const Configuration::Item *TreeRoot(const Configuration *cnf)
{
    const Configuration::Item *first = cnf->Tree(nullptr);
    return first == nullptr ? nullptr : first->Parent;
}

PyObject *ConfigurationNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {nullptr};
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "", const_cast<char **>(kwlist)))
        return nullptr;
    ConfigurationObject *self = static_cast<ConfigurationObject *>(
        NewCppHolder<Configuration *>(type, nullptr, new Configuration()));
    return self;
}

#define LIVE_OR_FAIL(cnf)                                                                        \
    Configuration *cnf = Live(self);                                                             \
    if (cnf == nullptr)                                                                          \
        return nullptr

PyObject *CnfFind(PyObject *self, PyObject *args)
{
    const char *name, *def = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &def))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return Utf8(cnf->Find(name, def));
}

PyObject *CnfFindFile(PyObject *self, PyObject *args)
{
    const char *name, *def = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &def))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return FsText(cnf->FindFile(name, def));
}

PyObject *CnfFindDir(PyObject *self, PyObject *args)
{
    const char *name, *def = nullptr;
    if (!PyArg_ParseTuple(args, "s|s", &name, &def))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return FsText(cnf->FindDir(name, def));
}

PyObject *CnfFindI(PyObject *self, PyObject *args)
{
    const char *name;
    int def = 0;
    if (!PyArg_ParseTuple(args, "s|i", &name, &def))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return PyLong_FromLong(cnf->FindI(name, def));
}

PyObject *CnfFindB(PyObject *self, PyObject *args)
{
    const char *name;
    int def = 0;
    if (!PyArg_ParseTuple(args, "s|i", &name, &def))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return PyBool_FromLong(cnf->FindB(name, def != 0));
}

PyObject *CnfSet(PyObject *self, PyObject *args)
{
    const char *name, *value;
    if (!PyArg_ParseTuple(args, "ss", &name, &value))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    cnf->Set(name, value);
    Py_RETURN_NONE;
}

PyObject *CnfExists(PyObject *self, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    return PyBool_FromLong(cnf->Exists(name));
}

PyObject *CnfSubTree(PyObject *self, PyObject *args)
{
    PyObject *keyobj;
    if (!PyArg_ParseTuple(args, "U", &keyobj))
        return nullptr;
    Py_ssize_t len;
    const char *name = PyUnicode_AsUTF8AndSize(keyobj, &len);
    if (name == nullptr)
        return nullptr;
    if (static_cast<size_t>(len) != strlen(name)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    LIVE_OR_FAIL(cnf);
    const Configuration::Item *item = cnf->Tree(name);
    if (item == nullptr) {
        PyErr_SetObject(PyExc_KeyError, keyobj);
        return nullptr;
    }
    PyObject *key = PyBytes_FromStringAndSize(name, len);
    if (key == nullptr)
        return nullptr;
    ConfigurationObject *view = static_cast<ConfigurationObject *>(
        NewCppHolder<Configuration *>(&PyConfiguration_Type, self, new Configuration(item)));
    if (view == nullptr) {
        Py_DECREF(key);
        return nullptr;
    }
    view->key = key;
    view->node = item;
    return view;
}

// list() and value_list(): the direct children of root, or the top-level
// items.
PyObject *ChildList(PyObject *self, PyObject *args, bool values)
{
    const char *root = nullptr;
    if (!PyArg_ParseTuple(args, "|s", &root))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    const Configuration::Item *stop = TreeRoot(cnf);
    const Configuration::Item *item = cnf->Tree(root);
    if (stop == nullptr || item == nullptr)
        return list;
    if (root != nullptr)
        item = item->Child;
    for (; item != nullptr; item = item->Next) {
        PyObject *text = values ? Utf8(item->Value) : Utf8(item->FullTag(stop));
        if (text == nullptr || PyList_Append(list, text) < 0) {
            Py_XDECREF(text);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(text);
    }
    return list;
}

PyObject *CnfList(PyObject *self, PyObject *args)
{
    return ChildList(self, args, false);
}

PyObject *CnfValueList(PyObject *self, PyObject *args)
{
    return ChildList(self, args, true);
}

PyObject *CnfMyTag(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    const Configuration::Item *root = TreeRoot(cnf);
    return Utf8(root == nullptr ? std::string() : root->Tag);
}

PyObject *CnfClear(PyObject *self, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    cnf->Clear(name);
    Py_RETURN_NONE;
}

PyObject *CnfDump(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    std::stringstream ss;
    cnf->Dump(ss);
    return Utf8(ss.str());
}

// keys(): the full keys of a whole subtree, depth first, the given root
// first.  The walk never leaves the subtree of top (with a root) or of the
// tree's own root item (without one): a view's root item has siblings in
// the parent tree that are not part of the view.
PyObject *CnfKeys(PyObject *self, PyObject *args)
{
    const char *root = nullptr;
    if (!PyArg_ParseTuple(args, "|s", &root))
        return nullptr;
    LIVE_OR_FAIL(cnf);
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    const Configuration::Item *stop = TreeRoot(cnf);
    const Configuration::Item *top = cnf->Tree(root);
    if (top == nullptr)
        return list;
    // Climbing back to this item ends the walk.
    const Configuration::Item *end = root != nullptr ? top : stop;
    const Configuration::Item *item = top;
    while (item != nullptr) {
        PyObject *key = Utf8(item->FullTag(stop));
        if (key == nullptr || PyList_Append(list, key) < 0) {
            Py_XDECREF(key);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(key);
        if (item->Child != nullptr) {
            item = item->Child;
            continue;
        }
        if (item == end)
            break;
        while (item != nullptr && item->Next == nullptr) {
            item = item->Parent;
            if (item == end)
                item = nullptr;
        }
        if (item != nullptr)
            item = item->Next;
    }
    return list;
}

// The UTF-8 text of a mapping key or value, refused with a NUL byte as
// the methods' format "s" refuses it: the library would read the text
// only up to the NUL, so "Dir\0::Etc" would name Dir.
const char *MapText(PyObject *obj)
{
    Py_ssize_t len;
    const char *text = PyUnicode_AsUTF8AndSize(obj, &len);
    if (text != nullptr && strlen(text) != static_cast<size_t>(len)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return nullptr;
    }
    return text;
}

// Mapping and containment protocol.
PyObject *CnfMap(PyObject *self, PyObject *arg)
{
    if (!PyUnicode_Check(arg)) {
        PyErr_SetNone(PyExc_TypeError);
        return nullptr;
    }
    const char *key = MapText(arg);
    if (key == nullptr)
        return nullptr;
    LIVE_OR_FAIL(cnf);
    if (!cnf->Exists(key)) {
        PyErr_SetObject(PyExc_KeyError, arg);
        return nullptr;
    }
    return Utf8(cnf->Find(key));
}

int CnfMapSet(PyObject *self, PyObject *arg, PyObject *value)
{
    if (!PyUnicode_Check(arg) || (value != nullptr && !PyUnicode_Check(value))) {
        PyErr_SetNone(PyExc_TypeError);
        return -1;
    }
    const char *key = MapText(arg);
    if (key == nullptr)
        return -1;
    const char *text = nullptr;
    if (value != nullptr && (text = MapText(value)) == nullptr)
        return -1;
    Configuration *cnf = Live(self);
    if (cnf == nullptr)
        return -1;
    if (value == nullptr)
        cnf->Clear(key);
    else
        cnf->Set(key, text);
    return 0;
}

int CnfContains(PyObject *self, PyObject *arg)
{
    if (!PyUnicode_Check(arg)) {
        PyErr_SetNone(PyExc_TypeError);
        return -1;
    }
    const char *key = MapText(arg);
    if (key == nullptr)
        return -1;
    Configuration *cnf = Live(self);
    if (cnf == nullptr)
        return -1;
    return cnf->Exists(key);
}

// The Configuration of an argument that must be a Configuration.
Configuration *ConfigArgument(PyObject *obj)
{
    if (!PyObject_TypeCheck(obj, &PyConfiguration_Type)) {
        PyErr_SetString(PyExc_TypeError, "argument 1: expected Configuration.");
        return nullptr;
    }
    return Live(obj);
}

// A configuration file that cannot be opened fails the read with only a
// warning queued: after a failed read, the queued warnings are re-queued
// as the errors they are for the caller.
void WarningsAsErrors()
{
    if (_error->PendingError())
        return;
    std::vector<std::string> messages;
    std::string msg;
    while (!_error->empty(GlobalError::WARNING)) {
        _error->PopMessage(msg);
        messages.push_back(msg);
    }
    for (const std::string &m : messages)
        _error->Error("%s", m.c_str());
}

// libapt-pkg reads the target of "#include" as a directory only when its
// name ends in a slash and is longer than two characters; any other name
// it opens as a file, and for a directory it then waits forever for the
// end of the stream that never comes.  Before a read, every file the read
// can reach is scanned for "#include" and a directory named without the
// slash is refused.  The scan finds every "#include" in the text, in
// comments and values too: it may refuse a little more than the library
// would follow, never less.
class DirectoryIncludeCheck {
  public:
    // False, with an error queued, when the file or a file it reaches
    // names a directory the library would read as a file.
    bool File(const std::string &path, unsigned depth)
    {
        struct stat st;
        if (depth > kMaxDepth || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !seen.insert(Identity(st)).second)
            return true;  // the library reports what it cannot read
        std::ifstream in(path, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        static const std::string directive = "#include";
        for (size_t at = text.find(directive); at != std::string::npos;
             at = text.find(directive, at + 1)) {
            std::string name = IncludedName(text, at + directive.size());
            if (name.empty())
                continue;
            if (name.size() > 2 && name.back() == '/') {
                if (!Directory(name, depth + 1))
                    return false;
                continue;
            }
            struct stat target;
            if (stat(name.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
                unsigned line = 1 + std::count(text.begin(), text.begin() + at, '\n');
                _error->Error("Syntax error %s:%u: #include names the directory %s, which "
                              "is read as a directory only by a name of three or more "
                              "characters ending in '/'",
                              path.c_str(), line, name.c_str());
                return false;
            }
            if (!File(name, depth + 1))
                return false;
        }
        return true;
    }

    // Every regular file of the directory: a superset of what the library
    // reads from it.
    bool Directory(const std::string &dir, unsigned depth)
    {
        DIR *d = opendir(dir.c_str());
        if (d == nullptr)
            return true;
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
        std::string prefix = dir.back() == '/' ? dir : dir + "/";
        for (const std::string &n : names)
            if (n != "." && n != ".." && !File(prefix + n, depth))
                return false;
        return true;
    }

  private:
    // Deeper than the library follows includes.
    static constexpr unsigned kMaxDepth = 256;
    std::set<std::pair<dev_t, ino_t>> seen;

    static std::pair<dev_t, ino_t> Identity(const struct stat &st)
    {
        return {st.st_dev, st.st_ino};
    }

    // The name after "#include" as the library reads a word: up to a
    // blank, ';', '{' or '}' outside quotes, the quotes themselves dropped
    // ("a"b, a"" and "ab" all name ab).
    static std::string IncludedName(const std::string &text, size_t at)
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
            ++at;
        std::string name;
        bool quoted = false;
        for (; at < text.size(); ++at) {
            char c = text[at];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && strchr(" \t\r\n;{}", c) != nullptr)
                break;
            else
                name += c;
        }
        return name;
    }
};

// Refuses a read that would make libapt-pkg read a directory as a file:
// path itself (unless it is read as a directory) or any "#include" the
// read reaches.
bool SafeToRead(const char *path, bool dir)
{
    DirectoryIncludeCheck check;
    if (dir)
        return check.Directory(path, 0);
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode))
        return _error->Error("Unable to read %s as a configuration file: it is a directory",
                             path);
    return check.File(path, 0);
}

// The files that CommandLine::Parse reads for ConfigFile options, as it
// finds them: "--long=FILE", "--long FILE" (long names in any case),
// "-cFILE", "-c=FILE" and "-c FILE", also at the end of a group of short
// options, anywhere before a "--".  Each is checked as read_config_file
// checks its file.
bool SafeConfigFileOptions(const CommandLine::Args *opts, int argc, const char **argv)
{
    auto takes_value = [](const CommandLine::Args *o) {
        return (o->Flags & CommandLine::HasArg) != 0;
    };
    auto is_file = [](const CommandLine::Args *o) {
        return (o->Flags & CommandLine::ConfigFile) == CommandLine::ConfigFile;
    };
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (strcmp(arg, "--") == 0)
            break;
        if (arg[0] != '-' || arg[1] == '\0')
            continue;
        const char *value = nullptr;
        const CommandLine::Args *opt = nullptr;
        if (arg[1] == '-') {
            std::string name = arg + 2;
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = arg + 2 + eq + 1;
                name.resize(eq);
            }
            for (const CommandLine::Args *o = opts; o->ShortOpt != 0 || o->LongOpt != nullptr; o++)
                if (o->LongOpt != nullptr && strcasecmp(o->LongOpt, name.c_str()) == 0)
                    opt = o;
        } else {
            for (const char *c = arg + 1; *c != '\0' && opt == nullptr; c++) {
                const CommandLine::Args *found = nullptr;
                for (const CommandLine::Args *o = opts; o->ShortOpt != 0 || o->LongOpt != nullptr;
                     o++)
                    if (o->ShortOpt == *c)
                        found = o;
                if (found == nullptr)
                    break;
                if (takes_value(found)) {
                    opt = found;
                    if (c[1] != '\0')
                        value = c[1] == '=' ? c + 2 : c + 1;
                }
            }
        }
        if (opt == nullptr || !takes_value(opt))
            continue;
        if (value == nullptr && i + 1 < argc)
            value = argv[++i];
        if (value != nullptr && is_file(opt) && !SafeToRead(value, false))
            return false;
    }
    return true;
}

PyObject *ReadConfig(PyObject *args, bool dir, bool sectional)
{
    PyObject *obj;
    PyApt_Filename name;
    if (!PyArg_ParseTuple(args, "OO&", &obj, PyApt_Filename::Converter, &name))
        return nullptr;
    Configuration *cnf = ConfigArgument(obj);
    if (cnf == nullptr)
        return nullptr;
    if (!SafeToRead(name.path, dir))
        return HandleErrors(nullptr);
    bool ok = dir ? ReadConfigDir(*cnf, name.path, sectional, 0)
                  : ReadConfigFile(*cnf, name.path, sectional, 0);
    if (!ok) {
        WarningsAsErrors();
        return HandleErrors(nullptr);
    }
    Py_INCREF(Py_None);
    return HandleErrors(Py_None);
}

struct OptionType {
    const char *name;
    unsigned long flags;
};

const OptionType option_types[] = {
    {"HasArg", CommandLine::HasArg},         {"IntLevel", CommandLine::IntLevel},
    {"Boolean", CommandLine::Boolean},       {"InvBoolean", CommandLine::InvBoolean},
    {"ConfigFile", CommandLine::ConfigFile}, {"ArbItem", CommandLine::ArbItem},
};

unsigned long OptionFlags(const char *type)
{
    if (type == nullptr)
        return 0;
    for (const OptionType &t : option_types)
        if (strcasecmp(type, t.name) == 0)
            return t.flags;
    return 0;
}
} // namespace

PyObject *LoadConfig(PyObject *, PyObject *args)
{
    return ReadConfig(args, false, false);
}

PyObject *LoadConfigISC(PyObject *, PyObject *args)
{
    return ReadConfig(args, false, true);
}

PyObject *LoadConfigDir(PyObject *, PyObject *args)
{
    return ReadConfig(args, true, false);
}

PyObject *ParseCommandLine(PyObject *, PyObject *args)
{
    PyObject *obj, *options, *argv;
    if (!PyArg_ParseTuple(args, "OO!O!", &obj, &PyList_Type, &options, &PyList_Type, &argv))
        return nullptr;
    if (!PyObject_TypeCheck(obj, &PyConfiguration_Type)) {
        PyErr_SetString(PyExc_TypeError, "argument 1: expected Configuration.");
        return nullptr;
    }
    if (PyList_GET_SIZE(argv) < 1) {
        PyErr_SetString(PyExc_ValueError, "argv is an empty sequence");
        return nullptr;
    }
    Configuration *cnf = Live(obj);
    if (cnf == nullptr)
        return nullptr;

    // The option texts point into the items, which the list keeps alive
    // while no Python code runs.
    Py_ssize_t n = PyList_GET_SIZE(options);
    CommandLine::Args *opts = new CommandLine::Args[n + 1]();
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = PyList_GET_ITEM(options, i);
        int shortopt;
        const char *longopt, *confname, *type = nullptr;
        if (!PyTuple_Check(item)) {
            PyErr_Format(PyExc_TypeError, "option %zd must be a tuple, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            delete[] opts;
            return nullptr;
        }
        if (!PyArg_ParseTuple(item, "Czs|s", &shortopt, &longopt, &confname, &type)) {
            delete[] opts;
            return nullptr;
        }
        // A short option is one byte: a wider character would be cut
        // down to another option.
        if (shortopt < 0 || shortopt > 127) {
            PyErr_SetString(PyExc_ValueError, "short option must be an ASCII character");
            delete[] opts;
            return nullptr;
        }
        opts[i].ShortOpt = static_cast<char>(shortopt);
        opts[i].LongOpt = longopt;
        opts[i].ConfName = confname;
        opts[i].Flags = OptionFlags(type);
    }
    opts[n].ShortOpt = 0;
    opts[n].LongOpt = nullptr;

    const char **argarray = ListToCharCharBorrowed(argv);
    if (argarray == nullptr) {
        delete[] opts;
        return nullptr;
    }
    // libapt-pkg's CommandLine::SaveInConfig drops quotes and line breaks
    // from the program name and crashes when nothing is left.
    if (argarray[0][strspn(argarray[0], "\"'\r\n")] == '\0') {
        PyErr_SetString(PyExc_ValueError,
                        "argv[0], the program name, must hold more than quotes and line breaks");
        delete[] argarray;
        delete[] opts;
        return nullptr;
    }

    if (!SafeConfigFileOptions(opts, PyList_GET_SIZE(argv), argarray)) {
        delete[] argarray;
        delete[] opts;
        return HandleErrors(nullptr);
    }

    PyObject *result = nullptr;
    {
        CommandLine cmd(opts, cnf);
        if (cmd.Parse(PyList_GET_SIZE(argv), argarray))
            result = CharCharToList(cmd.FileList);
        else
            // A ConfigFile option naming a file that cannot be read.
            WarningsAsErrors();
    }
    delete[] argarray;
    delete[] opts;
    return HandleErrors(result);
}

const char doc_LoadConfig[] =
    "read_config_file(configuration, filename, /)\n--\n\n"
    "read_config_file(configuration: apt_pkg.Configuration, filename: str)\n\n"
    "Read the configuration file 'filename' into 'configuration'.";
const char doc_LoadConfigISC[] =
    "read_config_file_isc(configuration, filename, /)\n--\n\n"
    "read_config_file_isc(configuration: apt_pkg.Configuration, filename: str)\n\n"
    "Read the configuration file 'filename' into 'configuration', treating\n"
    "it as sectional (ISC style: 'name \"value\" { ... };' opens a section).";
const char doc_LoadConfigDir[] =
    "read_config_dir(configuration, dirname, /)\n--\n\n"
    "read_config_dir(configuration: apt_pkg.Configuration, dirname: str)\n\n"
    "Read every configuration file of the directory 'dirname' into\n"
    "'configuration', in the order libapt-pkg uses.";
const char doc_ParseCommandLine[] =
    "parse_commandline(config, options, argv, /)\n--\n\n"
    "parse_commandline(config: Configuration, options: list, argv: list) -> list\n\n"
    "Parse the command line 'argv' (argv[0] being the program name) into\n"
    "'config'.  Each option is a tuple (short option, long option or None,\n"
    "configuration key[, type]), the type one of 'HasArg', 'IntLevel',\n"
    "'Boolean', 'InvBoolean', 'ConfigFile' or 'ArbItem'.  Returns the\n"
    "arguments that are not options.";

PyObject *PyConfiguration_FromCpp(Configuration *const &obj, bool Delete, PyObject *Owner)
{
    return CppFromCpp(&PyConfiguration_Type, obj, Delete, Owner);
}

namespace {
// find and get are one method under two names; each docstring needs its
// own signature line, which names the method it belongs to.
#define FIND_DOC                                                                                  \
    "find(key: str[, default: str = '']) -> str\n\n"                                               \
    "The value of 'key', or 'default' when it is not set."
const char doc_find[] = "find($self, key, default='', /)\n--\n\n" FIND_DOC;
const char doc_get[] = "get($self, key, default='', /)\n--\n\n" FIND_DOC;
#undef FIND_DOC

PyMethodDef Configuration_methods[] = {
    {"find", Guard<CnfFind>, METH_VARARGS, doc_find},
    {"get", Guard<CnfFind>, METH_VARARGS, doc_get},
    {"find_file", Guard<CnfFindFile>, METH_VARARGS,
     "find_file($self, key, default='', /)\n--\n\n"
     "find_file(key: str[, default: str = '']) -> str\n\n"
     "The file name of 'key', prefixed with the directories of its parent\n"
     "options as libapt-pkg resolves them."},
    {"find_dir", Guard<CnfFindDir>, METH_VARARGS,
     "find_dir($self, key, default='', /)\n--\n\n"
     "find_dir(key: str[, default: str = '']) -> str\n\n"
     "Like find_file(), with a trailing slash."},
    {"find_i", Guard<CnfFindI>, METH_VARARGS,
     "find_i($self, key, default=0, /)\n--\n\n"
     "find_i(key: str[, default: int = 0]) -> int\n\n"
     "The value of 'key' as an integer."},
    {"find_b", Guard<CnfFindB>, METH_VARARGS,
     "find_b($self, key, default=False, /)\n--\n\n"
     "find_b(key: str[, default: bool = False]) -> bool\n\n"
     "The value of 'key' as a truth value."},
    {"set", Guard<CnfSet>, METH_VARARGS,
     "set($self, key, value, /)\n--\n\n"
     "set(key: str, value: str)\n\nSet 'key' to 'value'."},
    {"exists", Guard<CnfExists>, METH_VARARGS,
     "exists($self, key, /)\n--\n\n"
     "exists(key: str) -> bool\n\nWhether the option 'key' exists."},
    {"subtree", Guard<CnfSubTree>, METH_VARARGS,
     "subtree($self, key, /)\n--\n\n"
     "subtree(key: str) -> apt_pkg.Configuration\n\n"
     "A view of the options below 'key'; changing it changes this tree."},
    {"list", Guard<CnfList>, METH_VARARGS,
     "list($self, root=..., /)\n--\n\n"
     "list([root: str]) -> list\n\n"
     "The full keys of the children of 'root', or of the top-level options."},
    {"value_list", Guard<CnfValueList>, METH_VARARGS,
     "value_list($self, root=..., /)\n--\n\n"
     "value_list([root: str]) -> list\n\n"
     "The values of the children of 'root', or of the top-level options."},
    {"my_tag", Guard<CnfMyTag>, METH_VARARGS,
     "my_tag($self)\n--\n\n"
     "my_tag() -> str\n\nThe name of this tree's root: '' for a whole tree."},
    {"clear", Guard<CnfClear>, METH_VARARGS,
     "clear($self, key, /)\n--\n\n"
     "clear(key: str)\n\nRemove the option 'key' and all options below it."},
    {"dump", Guard<CnfDump>, METH_VARARGS,
     "dump($self)\n--\n\n"
     "dump() -> str\n\nThe whole tree as text, one 'key \"value\";' a line."},
    {"keys", Guard<CnfKeys>, METH_VARARGS,
     "keys($self, root=..., /)\n--\n\n"
     "keys([root: str]) -> list\n\n"
     "The full keys of the subtree of 'root' (itself first) or of the\n"
     "whole tree, depth first."},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods Configuration_as_mapping = {nullptr, Guard<CnfMap>, Guard<CnfMapSet>};

PySequenceMethods Configuration_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_contains = Guard<CnfContains>;
    return s;
}();
} // namespace

PyTypeObject PyConfiguration_Type = [] {
    PyTypeObject t = HolderType<Configuration *>("apt_pkg.Configuration", ConfigurationDealloc,
                                                 Py_TPFLAGS_BASETYPE, nullptr,
                                                 sizeof(ConfigurationObject));
    t.tp_doc = "Configuration()\n--\n\n" "Configuration()\n\n"
               "A tree of options: keys are names joined by '::', values are str.\n"
               "apt_pkg.config is libapt-pkg's own configuration.";
    t.tp_methods = Configuration_methods;
    t.tp_as_mapping = &Configuration_as_mapping;
    t.tp_as_sequence = &Configuration_as_sequence;
    t.tp_new = Guard<ConfigurationNew>;
    return t;
}();

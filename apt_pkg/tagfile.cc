// apt_pkg.TagSection, apt_pkg.TagFile, the Tag action classes and
// rewrite_section: control-file stanzas read with libapt-pkg's
// pkgTagFile and pkgTagSection.
//
// A pkgTagSection only points at the text it was scanned over.  The
// reader's buffer moves and is reallocated as it reads on, so no section
// may point into it once the reader moves.  A section made by iteration
// borrows the reader's buffer until then: before the reader moves, the
// current section, if anyone else still holds it, copies its stanza into
// a buffer of its own and is moved over to that copy (see MoveText).  A
// loop that drops each section before taking the next thus scans every
// stanza once, and a kept section stays valid whatever the reader does
// next.
#include "apt_pkg.h"

#include <apt-pkg/error.h>
#include <apt-pkg/fileutl.h>
#include <apt-pkg/tagfile.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "typeobject.h"

namespace {
// How values are decoded: the file's encoding names one of the codecs
// the interpreter decodes in C, or another codec, or there is none.
enum class Codec : unsigned char { None, Utf8, Latin1, Ascii, Other };

struct TagSecData : CppHolder<pkgTagSection> {
    char *Data;          // the section's own copy of its stanza, or null
    bool Bytes;          // values come back as bytes
    PyObject *Encoding;  // codec name for values, or null for UTF-8
    size_t Length;       // bytes to scan in Data (stanza, blank line), 0 if none
    bool Borrowed;       // value points into the reader's buffer
    bool Stale;          // value is empty until scanned again over Data
    Codec Decode;        // what Encoding names
    size_t Capacity;     // bytes allocated at Data
};

struct TagFileData : CppHolder<pkgTagFile> {
    PyObject *Section;   // the current section, never null once built
    FileFd Fd;           // the file the reader reads through
    bool Bytes;
    PyObject *Encoding;
    Codec Decode;
};

TagSecData *AsSec(PyObject *self)
{
    return static_cast<TagSecData *>(self);
}

TagFileData *AsFile(PyObject *self)
{
    return static_cast<TagFileData *>(self);
}

// The codecs that the interpreter's decoder runs in C whatever codecs
// Python code registered, by the name forms it accepts for them.
Codec CodecOf(PyObject *encoding)
{
    if (encoding == nullptr)
        return Codec::None;
    Py_ssize_t len;
    const char *name = PyUnicode_AsUTF8AndSize(encoding, &len);
    if (name == nullptr) {
        PyErr_Clear();
        return Codec::Other;
    }
    char norm[16];
    if (len >= static_cast<Py_ssize_t>(sizeof norm))
        return Codec::Other;
    for (Py_ssize_t i = 0; i <= len; i++) {
        char c = name[i];
        norm[i] = (c == '-' || c == ' ') ? '_' : (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    }
    static const struct {
        const char *name;
        Codec codec;
    } known[] = {
        {"utf_8", Codec::Utf8},      {"utf8", Codec::Utf8},          {"latin_1", Codec::Latin1},
        {"latin1", Codec::Latin1},   {"iso_8859_1", Codec::Latin1},  {"iso8859_1", Codec::Latin1},
        {"ascii", Codec::Ascii},     {"us_ascii", Codec::Ascii},
    };
    for (const auto &k : known)
        if (strcmp(norm, k.name) == 0)
            return k.codec;
    return Codec::Other;
}

// UTF-8 text as str.  Field values are mostly ASCII: those are checked
// a word at a time and copied into the new str, which is what the
// interpreter's decoder does too, with less work around it.  Empty and
// one-character values keep the decoder's shared objects.
PyObject *Utf8Text(const char *text, size_t len)
{
    if (len < 2)
        return PyUnicode_DecodeUTF8(text, len, nullptr);
    uint64_t high = 0;
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t word;
        memcpy(&word, text + i, 8);
        high |= word;
    }
    for (; i < len; i++)
        high |= static_cast<unsigned char>(text[i]);
    if ((high & 0x8080808080808080ULL) != 0)
        return PyUnicode_DecodeUTF8(text, len, nullptr);
    PyObject *str = PyUnicode_New(len, 127);
    if (str != nullptr)
        memcpy(PyUnicode_DATA(str), text, len);
    return str;
}

// Text of the section as configured: bytes, the section's codec or UTF-8.
PyObject *SecText(TagSecData *sec, const char *text, size_t len)
{
    if (text == nullptr)
        text = "";
    if (sec->Bytes)
        return PyBytes_FromStringAndSize(text, len);
    switch (sec->Decode) {
    case Codec::None:
    case Codec::Utf8:
        return Utf8Text(text, len);
    case Codec::Latin1:
        return PyUnicode_DecodeLatin1(text, len, nullptr);
    case Codec::Ascii:
        return PyUnicode_DecodeASCII(text, len, nullptr);
    case Codec::Other:
        break;
    }
    // Another codec is Python code, which may do anything, the reader's
    // next step included (and so may the collector it can set off): it
    // decodes a bytes copy of the text, not the text itself.
    const char *codec = PyUnicode_AsUTF8(sec->Encoding);
    if (codec == nullptr)
        return nullptr;
    PyObject *raw = PyBytes_FromStringAndSize(text, len);
    if (raw == nullptr)
        return nullptr;
    PyObject *res = PyUnicode_FromEncodedObject(raw, codec, nullptr);
    Py_DECREF(raw);
    return res;
}

// The section's own buffer, at least size bytes large; its old contents
// are dropped.  A section keeps its buffer when it moves to the reader's
// and when it waits in the pool of dead sections, so that copying a
// stanza seldom allocates.
char *TextBuffer(TagSecData *sec, size_t size)
{
    if (sec->Capacity < size) {
        size_t cap = size < 1024 ? 1024 : (size + 1023) & ~static_cast<size_t>(1023);
        char *buf = new char[cap];
        delete[] sec->Data;
        sec->Data = buf;
        sec->Capacity = cap;
    }
    return sec->Data;
}

void FreeText(TagSecData *sec)
{
    delete[] sec->Data;
    sec->Data = nullptr;
    sec->Capacity = sec->Length = 0;
}

// Copies len bytes of stanza text to buf and ends the copy with the blank
// line a scan needs (and a NUL); returns the length to scan.
size_t CopyStanza(char *buf, const char *start, size_t len)
{
    if (len != 0)
        memcpy(buf, start, len);
    if (len == 0 || buf[len - 1] != '\n')
        buf[len++] = '\n';
    buf[len++] = '\n';
    buf[len] = '\0';
    return len;
}

// pkgTagSection keeps where its text starts (Section, private; the inline
// GetSection reads it) and ends (Stop, protected), and indexes its fields
// by offsets from the start.  A section whose text was copied byte for
// byte is thus moved over to the copy by setting those two pointers, with
// no new scan.  The private member is named through an explicit template
// instantiation, which the language lets name any member.
using TextPointer = const char *pkgTagSection::*;
struct StartTag {
    friend TextPointer StartMember(StartTag);
};
TextPointer StartMember(StartTag);
template <TextPointer Member> struct NameStart {
    friend TextPointer StartMember(StartTag) { return Member; }
};
template struct NameStart<&pkgTagSection::Section>;
struct StopOf : pkgTagSection {
    static constexpr TextPointer Member = &StopOf::Stop;
};

void MoveText(pkgTagSection &tags, const char *start, size_t len)
{
    tags.*StartMember(StartTag{}) = start;
    tags.*StopOf::Member = start + len;
}

// Whether this libapt-pkg keeps nothing but offsets into the text: a
// sample stanza is moved to a copy, the original is overwritten, and every
// lookup must still give what it gave before, at the same offsets.  The
// sample has fields of names the library indexes by a fixed table and of
// names it indexes by hash (X-Custom, x-other), which it finds by other
// paths.  If not, a detached section is emptied and scanned again when
// next used.
bool CheckMoveText()
{
    static const char sample[] =
        "Package: a\nVersion: 1.2-3\nX-Custom: c\nDescription: d\n more\n .\n"
        "x-other: o\n p\nEssential: yes\n\n";
    constexpr size_t size = sizeof sample;
    char first[size], second[size];
    memcpy(first, sample, size);
    pkgTagSection tags;
    if (!tags.Scan(first, size - 1, true))
        return false;
    tags.Trim();
    auto fields = [&tags](const char *base) {
        std::vector<long> at;
        const char *start, *stop;
        tags.GetSection(start, stop);
        at.push_back(start - base);
        at.push_back(stop - base);
        for (unsigned int i = 0; i < tags.Count(); i++) {
            tags.Get(start, stop, i);
            at.push_back(start - base);
            at.push_back(stop - base);
        }
        for (const char *name : {"Package", "Version", "Description", "Essential", "X-Custom",
                                 "x-custom", "X-Other", "Missing", "X-Missing"}) {
            if (tags.Find(APT::StringView(name), start, stop)) {
                at.push_back(start - base);
                at.push_back(stop - base);
            } else {
                at.push_back(-1);
            }
        }
        return at;
    };
    std::vector<long> before = fields(first);
    const char *start, *stop;
    tags.GetSection(start, stop);
    memcpy(second, first, size);
    MoveText(tags, second + (start - first), stop - start);
    memset(first, '#', size);
    bool same = fields(second) == before;
    // Leave no pointer to the stack behind, even in this dying section.
    MoveText(tags, nullptr, 0);
    return same;
}

bool CanMoveText()
{
    static const bool can = CheckMoveText();
    return can;
}

// Empties the section: a fresh pkgTagSection and no text.
void ResetSection(TagSecData *sec)
{
    sec->value.~pkgTagSection();
    new (&sec->value) pkgTagSection();
    sec->Length = 0;
    sec->Borrowed = sec->Stale = false;
}

// Makes sec hold a private copy of the stanza src was scanned over and
// re-scans sec over it.  src may be sec's own value.  A scan needs the
// stanza to end in a blank line: it gets one on the copy.  On failure the
// section is left empty.
bool AdoptText(TagSecData *sec, const pkgTagSection &src)
{
    const char *start, *stop;
    src.GetSection(start, stop);
    size_t len = (start == nullptr) ? 0 : stop - start;
    size_t size = len + 3;
    char *copy = new char[size];
    len = CopyStanza(copy, start, len);
    if (!sec->value.Scan(copy, len, true)) {
        delete[] copy;
        ResetSection(sec);
        return false;
    }
    // The section's own blank line is not part of the stanza.
    sec->value.Trim();
    delete[] sec->Data;
    sec->Data = copy;
    sec->Capacity = size;
    sec->Length = len;
    sec->Borrowed = sec->Stale = false;
    return true;
}

// Before the reader moves: a section that borrows the reader's buffer
// takes a copy of its stanza and lets go of the buffer, moved over to the
// copy (or, where that cannot be done, emptied until it is used again and
// scanned anew over the copy).
void Detach(TagSecData *sec)
{
    if (!sec->Borrowed)
        return;
    const char *start, *stop;
    sec->value.GetSection(start, stop);
    size_t len = stop - start;
    char *copy = TextBuffer(sec, len + 3);
    sec->Length = CopyStanza(copy, start, len);
    sec->Borrowed = false;
    if (CanMoveText()) {
        MoveText(sec->value, copy, len);
        sec->Stale = false;
        return;
    }
    // An empty scan drops every pointer into the reader's buffer, so that
    // the value is safe to look at, empty, until the section is rescanned.
    static const char blank[] = "\n\n";
    if (!sec->value.Scan(blank, 2, true))
        ResetSection(sec);
    sec->Stale = true;
}

// The section of a TagSection method, scanned over its own text first if
// it was detached from a reader.
TagSecData *Sec(PyObject *self)
{
    TagSecData *sec = AsSec(self);
    if (sec->Stale) {
        sec->Stale = false;
        if (sec->value.Scan(sec->Data, sec->Length, true))
            sec->value.Trim();
        else
            ResetSection(sec);
    }
    return sec;
}

// Sections of the fixed type that died, kept with their pkgTagSection
// and their text buffer for the next stanza: a reader's loop makes and
// drops one section per stanza, and building and tearing down a
// pkgTagSection (with the index vector its scan reserves) costs about a
// tenth of reading the stanza.  Only buffers of ordinary stanzas' size
// are kept.
constexpr int kFreeSections = 8;
constexpr size_t kKeptCapacity = 16384;
TagSecData *free_sections[kFreeSections];
int free_count = 0;

// A new section of the fixed type, with a new reference.  It is empty
// unless filled is set, in which case the caller scans a stanza into it at
// once (its value may still hold the pointers of a section that died).
TagSecData *NewSection(PyObject *owner, bool bytes, PyObject *encoding, Codec decode,
                       bool filled = false)
{
    TagSecData *sec;
    if (free_count > 0) {
        sec = free_sections[--free_count];
        _Py_NewReference(sec);
        sec->owner = owner;
        Py_XINCREF(owner);
        if (!filled) {
            sec->value.~pkgTagSection();
            new (&sec->value) pkgTagSection();
        }
        PyObject_GC_Track(sec);
    } else {
        sec = static_cast<TagSecData *>(NewCppHolder<pkgTagSection>(&PyTagSection_Type, owner));
        if (sec == nullptr)
            return nullptr;
        sec->Data = nullptr;
        sec->Capacity = 0;
    }
    sec->no_delete = false;
    sec->Length = 0;
    sec->Borrowed = sec->Stale = false;
    sec->Bytes = bytes;
    sec->Encoding = encoding;
    Py_XINCREF(encoding);
    sec->Decode = decode;
    return sec;
}

// ---- TagSection --------------------------------------------------------

void TagSecFree(PyObject *self)
{
    TagSecData *sec = AsSec(self);
    PyObject_GC_UnTrack(self);
    Py_CLEAR(sec->owner);
    Py_CLEAR(sec->Encoding);
    if (Py_IS_TYPE(self, &PyTagSection_Type) && !sec->no_delete &&
        free_count < kFreeSections) {
        if (sec->Capacity > kKeptCapacity)
            FreeText(sec);
        sec->Length = 0;
        free_sections[free_count++] = sec;
        return;
    }
    FreeText(sec);
    if (!sec->no_delete)
        sec->value.~pkgTagSection();
    Py_TYPE(self)->tp_free(self);
}

PyObject *TagSecNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"text", "bytes", nullptr};
    const char *text;
    Py_ssize_t len;
    char bytes = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s#|b", const_cast<char **>(kwlist), &text,
                                     &len, &bytes))
        return nullptr;
    if (memchr(text, 0, len) != nullptr) {
        PyErr_SetString(PyExc_ValueError, "Input contains NUL byte");
        return nullptr;
    }
    // s# gives str and bytes only, whose buffers end in a NUL.
    if (text[len] != 0) {
        PyErr_SetString(PyExc_ValueError, "Input is not terminated by NUL byte");
        return nullptr;
    }

    TagSecData *sec = static_cast<TagSecData *>(NewCppHolder<pkgTagSection>(type, nullptr));
    if (sec == nullptr)
        return nullptr;
    sec->Bytes = bytes;
    sec->Encoding = nullptr;
    sec->Decode = Codec::None;
    // The text and a blank line, which ends the stanza for the scan.
    sec->Data = new char[len + 3];
    sec->Capacity = len + 3;
    size_t n = CopyStanza(sec->Data, text, len);
    sec->Length = n;
    sec->Borrowed = sec->Stale = false;
    if (!sec->value.Scan(sec->Data, n, true)) {
        fprintf(stderr, "%s\n", sec->Data);
        fflush(stderr);
        Py_DECREF(sec);
        PyErr_SetString(PyExc_ValueError, "Unable to parse section data");
        return nullptr;
    }
    sec->value.Trim();
    return sec;
}

PyObject *MissingValue(TagSecData *sec, const char *def)
{
    if (def == nullptr)
        Py_RETURN_NONE;
    return SecText(sec, def, strlen(def));
}

// The text of a str argument without NUL bytes, as the format "s" takes
// it; ASCII strings (field names nearly always) are read in place.  Inlined
// into the argument parsing of find(), which runs once a stanza.
[[gnu::always_inline]] inline bool TextArg(PyObject *arg, const char *&text, Py_ssize_t &len)
{
    if (PyUnicode_IS_READY(arg) && PyUnicode_IS_COMPACT_ASCII(arg)) {
        text = static_cast<const char *>(PyUnicode_DATA(arg));
        len = PyUnicode_GET_LENGTH(arg);
    } else {
        text = PyUnicode_AsUTF8AndSize(arg, &len);
        if (text == nullptr)
            return false;
    }
    // Both forms end in a NUL.
    if (strlen(text) != static_cast<size_t>(len)) {
        PyErr_SetString(PyExc_ValueError, "embedded null character");
        return false;
    }
    return true;
}

// The arguments of find(), get() and find_raw(), as the format "s|z"
// takes them: a str name without NUL bytes and an optional str or None
// default.  Parsed by hand: find() runs once per stanza in a reader's loop
// and the tuple a format needs costs as much as the lookup.
bool NameAndDefault(const char *func, PyObject *const *args, Py_ssize_t nargs,
                    APT::StringView &name, const char *&def)
{
    if (nargs < 1 || nargs > 2) {
        PyErr_Format(PyExc_TypeError, "%s() takes from 1 to 2 positional arguments (%zd given)",
                     func, nargs);
        return false;
    }
    if (!PyUnicode_Check(args[0])) {
        PyErr_Format(PyExc_TypeError, "%s() argument 1 must be str, not %.50s", func,
                     Py_TYPE(args[0])->tp_name);
        return false;
    }
    const char *text;
    Py_ssize_t len;
    if (!TextArg(args[0], text, len))
        return false;
    name = APT::StringView(text, len);
    def = nullptr;
    if (nargs == 2 && args[1] != Py_None) {
        if (!PyUnicode_Check(args[1])) {
            PyErr_Format(PyExc_TypeError, "%s() argument 2 must be str or None, not %.50s",
                         func, Py_TYPE(args[1])->tp_name);
            return false;
        }
        Py_ssize_t dlen;
        if (!TextArg(args[1], def, dlen))
            return false;
    }
    return true;
}

PyObject *FindIn(const char *func, PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    APT::StringView name;
    const char *def;
    if (!NameAndDefault(func, args, nargs, name, def))
        return nullptr;
    TagSecData *sec = Sec(self);
    const char *start, *stop;
    if (!sec->value.Find(name, start, stop))
        return MissingValue(sec, def);
    return SecText(sec, start, stop - start);
}

PyObject *TagSecFind(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return FindIn("find", self, args, nargs);
}

PyObject *TagSecGet(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    return FindIn("get", self, args, nargs);
}

PyObject *TagSecFindRaw(PyObject *self, PyObject *const *args, Py_ssize_t nargs)
{
    APT::StringView name;
    const char *def;
    if (!NameAndDefault("find_raw", args, nargs, name, def))
        return nullptr;
    TagSecData *sec = Sec(self);
    unsigned int pos;
    if (!sec->value.Find(name, pos))
        return MissingValue(sec, def);
    const char *start, *stop, *secstart, *secstop;
    sec->value.Get(start, stop, pos);
    // The library ends the last field before its newline; the raw field
    // includes it, as it does for every other field.
    sec->value.GetSection(secstart, secstop);
    if (stop < secstop && *stop == '\n' && (stop == start || stop[-1] != '\n'))
        stop++;
    return SecText(sec, start, stop - start);
}

PyObject *TagSecFindFlag(PyObject *self, PyObject *args)
{
    const char *name;
    if (!PyArg_ParseTuple(args, "s", &name))
        return nullptr;
    unsigned long flags = 0;
    if (!Sec(self)->value.FindFlag(APT::StringView(name), flags, 1))
        Py_RETURN_NONE;
    return PyBool_FromLong(flags);
}

PyObject *TagSecBytes(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    const char *start, *stop;
    Sec(self)->value.GetSection(start, stop);
    return PyLong_FromSize_t(start == nullptr ? 0 : stop - start);
}

PyObject *TagSecKeys(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    const pkgTagSection &tags = Sec(self)->value;
    PyObject *list = PyList_New(0);
    if (list == nullptr)
        return nullptr;
    for (unsigned int i = 0; i < tags.Count(); i++) {
        const char *start, *stop;
        tags.Get(start, stop, i);
        const char *colon = static_cast<const char *>(memchr(start, ':', stop - start));
        size_t len = (colon != nullptr ? colon : stop) - start;
        PyObject *name = PyUnicode_FromStringAndSize(start, len);
        if (name == nullptr || PyList_Append(list, name) < 0) {
            Py_XDECREF(name);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(name);
    }
    return list;
}

// The field name of a subscript or containment test.
const char *FieldName(PyObject *key, Py_ssize_t *len)
{
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "Argument must be str.");
        return nullptr;
    }
    return PyUnicode_AsUTF8AndSize(key, len);
}

PyObject *TagSecMap(PyObject *self, PyObject *key)
{
    Py_ssize_t len;
    const char *name = FieldName(key, &len);
    if (name == nullptr)
        return nullptr;
    TagSecData *sec = Sec(self);
    const char *start, *stop;
    if (!sec->value.Find(APT::StringView(name, len), start, stop)) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    return SecText(sec, start, stop - start);
}

Py_ssize_t TagSecLength(PyObject *self)
{
    return Sec(self)->value.Count();
}

int TagSecContains(PyObject *self, PyObject *key)
{
    Py_ssize_t len;
    const char *name = FieldName(key, &len);
    if (name == nullptr)
        return -1;
    const char *start, *stop;
    return Sec(self)->value.Find(APT::StringView(name, len), start, stop);
}

PyObject *TagSecStr(PyObject *self)
{
    const char *start, *stop;
    TagSecData *sec = Sec(self);
    sec->value.GetSection(start, stop);
    return SecText(sec, start, start == nullptr ? 0 : stop - start);
}

// ---- TagFile -------------------------------------------------------------

// The current section lets go of the reader's buffer if anyone but the
// reader still holds it: the reader is about to move or to go.
void ReleaseCurrent(TagFileData *file)
{
    if (file->Section != nullptr && Py_REFCNT(file->Section) > 1)
        Detach(AsSec(file->Section));
}

void TagFileFree(PyObject *self)
{
    TagFileData *file = AsFile(self);
    PyObject_GC_UnTrack(self);
    ReleaseCurrent(file);
    Py_CLEAR(file->Section);
    file->value.~pkgTagFile();
    file->Fd.~FileFd();
    Py_CLEAR(file->owner);
    Py_CLEAR(file->Encoding);
    Py_TYPE(self)->tp_free(self);
}

int TagFileTraverse(PyObject *self, visitproc visit, void *arg)
{
    Py_VISIT(AsFile(self)->Section);
    Py_VISIT(AsFile(self)->owner);
    return 0;
}

int TagFileClear(PyObject *self)
{
    ReleaseCurrent(AsFile(self));
    Py_CLEAR(AsFile(self)->Section);
    Py_CLEAR(AsFile(self)->owner);
    return 0;
}

PyObject *TagFileNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"file", "bytes", nullptr};
    PyObject *file;
    char bytes = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|b", const_cast<char **>(kwlist), &file,
                                     &bytes))
        return nullptr;

    PyApt_Filename filename;
    int fd = -1;
    if (!filename.init(file)) {
        // A str or bytes that cannot be a path keeps its own error.
        if (PyUnicode_Check(file) || PyBytes_Check(file))
            return nullptr;
        PyErr_Clear();
        fd = PyObject_AsFileDescriptor(file);
        if (fd == -1) {
            PyErr_SetString(PyExc_TypeError,
                            "Argument must be string, fd or have a fileno() method");
            return nullptr;
        }
    }

    PyObject *encoding = nullptr;
    if (filename.path == nullptr) {
        encoding = PyObject_GetAttrString(file, "encoding");
        if (encoding == nullptr) {
            PyErr_Clear();
        } else if (!PyUnicode_Check(encoding)) {
            Py_CLEAR(encoding);
        }
    }

    TagFileData *self = reinterpret_cast<TagFileData *>(type->tp_alloc(type, 0));
    if (self == nullptr) {
        Py_XDECREF(encoding);
        return nullptr;
    }
    new (&self->Fd) FileFd();
    if (filename.path != nullptr)
        self->Fd.Open(filename.path, FileFd::ReadOnly, FileFd::Extension);
    else
        // 16: reading the descriptor as libapt-pkg opens index files.
        self->Fd.OpenDescriptor(fd, 16, FileFd::None, false);
    new (&self->value) pkgTagFile(&self->Fd, 32768);
    self->no_delete = false;
    self->owner = file;
    Py_INCREF(file);
    self->Bytes = bytes;
    self->Encoding = encoding;
    self->Decode = CodecOf(encoding);
    self->Section = NewSection(self, bytes, encoding, self->Decode);
    if (self->Section == nullptr) {
        Py_DECREF(self);
        return nullptr;
    }
    return HandleErrors(self);
}

// Queued errors of a failed step, or the plain end of the file.
PyObject *StepFailed()
{
    if (_error->PendingError())
        return HandleErrors(nullptr);
    _error->Discard();
    return nullptr;
}

// The result of a step that worked, through HandleErrors unless nothing
// at all is queued, the common case, in which HandleErrors would return
// it unchanged.
PyObject *Stepped(PyObject *result)
{
    GlobalError *err = _GetErrorObj();
    if (!err->PendingError() && err->empty(GlobalError::DEBUG))
        return result;
    return HandleErrors(result);
}

// A new section for the file's next stanza.  It is made before the current
// one is let go: making it may start the collector, whose finalizers may
// run Python code that uses this very reader.
TagSecData *NextSection(TagFileData *file)
{
    TagSecData *sec = NewSection(file, file->Bytes, file->Encoding, file->Decode, true);
    if (sec == nullptr)
        return nullptr;
    ReleaseCurrent(file);
    PyObject *old = file->Section;
    file->Section = sec;
    Py_XDECREF(old);
    return sec;
}

PyObject *TagFileNext(PyObject *self)
{
    TagFileData *file = AsFile(self);
    TagSecData *sec = NextSection(file);
    if (sec == nullptr)
        return nullptr;
    // A closed file reads nothing further, buffered stanzas included.
    if (!file->Fd.IsOpen() || !file->value.Step(sec->value)) {
        ResetSection(sec);
        return StepFailed();
    }
    sec->Borrowed = true;
    Py_INCREF(sec);
    return Stepped(sec);
}

// step() and jump(): the stanza goes into the current section object.  On
// failure it keeps its old stanza, from its own copy.
template <class Move> PyObject *IntoCurrent(TagFileData *file, Move move)
{
    if (file->Section == nullptr) {
        // Only after the collector cleared a file that is still reachable.
        TagSecData *fresh = NewSection(file, file->Bytes, file->Encoding, file->Decode);
        if (fresh == nullptr)
            return nullptr;
        // The allocation may have run finalizers that made one already.
        if (file->Section == nullptr)
            file->Section = fresh;
        else
            Py_DECREF(fresh);
    }
    TagSecData *sec = AsSec(file->Section);
    Detach(sec);
    bool ok = file->Fd.IsOpen() && move(sec->value);
    if (ok) {
        // The copy is not needed; its buffer stays for the next one.
        sec->Length = 0;
        sec->Borrowed = true;
        sec->Stale = false;
    } else {
        // A failed step leaves the value half filled, maybe pointing into
        // the reader's buffer: empty it and rescan the old stanza when used.
        static const char blank[] = "\n\n";
        if (!sec->value.Scan(blank, 2, true))
            ResetSection(sec);
        sec->Stale = sec->Length != 0;
    }
    return Stepped(PyBool_FromLong(ok));
}

// step() and offset() take no arguments (METH_NOARGS): readers call them
// once a stanza.
PyObject *TagFileStep(PyObject *self, PyObject *)
{
    TagFileData *file = AsFile(self);
    return IntoCurrent(file, [file](pkgTagSection &tags) { return file->value.Step(tags); });
}

PyObject *TagFileOffset(PyObject *self, PyObject *)
{
    return PyLong_FromUnsignedLong(AsFile(self)->value.Offset());
}

PyObject *TagFileJump(PyObject *self, PyObject *args)
{
    // Offsets are 64-bit: index files can be larger than 4 GiB.
    long long offset;
    if (!PyArg_ParseTuple(args, "L", &offset))
        return nullptr;
    if (offset < 0) {
        PyErr_SetString(PyExc_ValueError, "offset must not be negative");
        return nullptr;
    }
    TagFileData *file = AsFile(self);
    return IntoCurrent(file, [file, offset](pkgTagSection &tags) {
        return file->value.Jump(tags, offset);
    });
}

PyObject *TagFileClose(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    AsFile(self)->Fd.Close();
    Py_INCREF(Py_None);
    return HandleErrors(Py_None);
}

PyObject *TagFileEnter(PyObject *self, PyObject *args)
{
    if (!PyArg_ParseTuple(args, ""))
        return nullptr;
    Py_INCREF(self);
    return self;
}

PyObject *TagFileExit(PyObject *self, PyObject *args)
{
    PyObject *type, *value, *tb;
    if (!PyArg_UnpackTuple(args, "__exit__", 3, 3, &type, &value, &tb))
        return nullptr;
    AsFile(self)->Fd.Close();
    Py_INCREF(Py_None);
    PyObject *res = HandleErrors(Py_None);
    if (res == nullptr) {
        // Let a close error end the block only if nothing else did.
        if (type == Py_None)
            return nullptr;
        PyErr_WriteUnraisable(self);
    }
    Py_XDECREF(res);
    Py_RETURN_FALSE;
}

PyObject *TagFileGetSection(PyObject *self, void *)
{
    PyObject *sec = AsFile(self)->Section;
    if (sec == nullptr)
        Py_RETURN_NONE;
    Py_INCREF(sec);
    return sec;
}

// ---- Tag, TagRewrite, TagRename, TagRemove -------------------------------

using Tag = pkgTagSection::Tag;

PyObject *NewTag(PyTypeObject *type, const Tag &tag)
{
    return NewCppHolder<Tag>(type, nullptr, tag);
}

PyObject *TagRewriteNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"name", "data", nullptr};
    const char *name, *data;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ss", const_cast<char **>(kwlist), &name,
                                     &data))
        return nullptr;
    if (name[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Tag name may not be empty.");
        return nullptr;
    }
    if (data[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "New value may not be empty.");
        return nullptr;
    }
    return NewTag(type, Tag::Rewrite(name, data));
}

PyObject *TagRenameNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"old_name", "new_name", nullptr};
    const char *oldname, *newname;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "ss", const_cast<char **>(kwlist), &oldname,
                                     &newname))
        return nullptr;
    if (oldname[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Old tag name may not be empty.");
        return nullptr;
    }
    if (newname[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "New tag name may not be empty.");
        return nullptr;
    }
    return NewTag(type, Tag::Rename(oldname, newname));
}

PyObject *TagRemoveNew(PyTypeObject *type, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"name", nullptr};
    const char *name;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "s", const_cast<char **>(kwlist), &name))
        return nullptr;
    if (name[0] == '\0') {
        PyErr_SetString(PyExc_ValueError, "Tag name may not be empty.");
        return nullptr;
    }
    return NewTag(type, Tag::Remove(name));
}

PyObject *TagGetAction(PyObject *self, void *)
{
    return PyLong_FromLong(GetCpp<Tag>(self).Action);
}

PyObject *TagGetName(PyObject *self, void *)
{
    const std::string &s = GetCpp<Tag>(self).Name;
    return PyUnicode_FromStringAndSize(s.data(), s.size());
}

PyObject *TagGetData(PyObject *self, void *)
{
    const std::string &s = GetCpp<Tag>(self).Data;
    return PyUnicode_FromStringAndSize(s.data(), s.size());
}

// Writes the section with its order and rewrites into a memory file and
// returns that text, or false with libapt-pkg's error queued.
bool WriteSection(const pkgTagSection &section, const char *const *order,
                  const std::vector<Tag> &rewrite, std::string &out)
{
    int fd = memfd_create("rewrite_section", MFD_CLOEXEC);
    if (fd < 0)
        return _error->Errno("memfd_create", "Unable to create a memory file");
    FileFd mem;
    if (!mem.OpenDescriptor(fd, FileFd::ReadWrite, FileFd::None, true)) {
        close(fd);
        return false;
    }
    if (!section.Write(mem, order, rewrite) || !mem.Flush())
        return false;
    struct stat st;
    if (fstat(fd, &st) < 0)
        return _error->Errno("fstat", "Unable to read the memory file");
    out.resize(st.st_size);
    ssize_t done = 0;
    while (done < st.st_size) {
        ssize_t n = pread(fd, &out[done], st.st_size - done, done);
        if (n <= 0)
            return _error->Errno("pread", "Unable to read the memory file");
        done += n;
    }
    return mem.Close();
}

// The names of 'order' as ListToCharCharBorrowed gives them, with a
// message saying which item is not a str.
const char **OrderOf(PyObject *order)
{
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(order); i++) {
        PyObject *item = PyList_GET_ITEM(order, i);
        if (!PyUnicode_Check(item)) {
            PyErr_Format(PyExc_TypeError, "order item %zd must be str, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
    }
    return ListToCharCharBorrowed(order);
}

// Opens where TagSection.write writes: a path-like is created or
// truncated, a descriptor (or an object's fileno()) is written at its
// position and left open.  False with an exception set if 'file' is
// neither, or with libapt-pkg's error queued if opening fails.
bool OpenOutput(PyObject *file, FileFd &out)
{
    // str, bytes and what has __fspath__ are paths; what __fspath__
    // raises, or a result that is no path, is the caller's to see.
    if (PyUnicode_Check(file) || PyBytes_Check(file) ||
        PyObject_HasAttrString(reinterpret_cast<PyObject *>(Py_TYPE(file)), "__fspath__")) {
        PyObject *fspath = PyOS_FSPath(file);
        if (fspath == nullptr)
            return false;
        PyApt_Filename path;
        bool ok = path.init(fspath);
        Py_DECREF(fspath);
        if (!ok)
            return false;
        return out.Open(path.path, FileFd::WriteOnly | FileFd::Create | FileFd::Empty,
                        FileFd::None, 0666);
    }
    if (!PyLong_Check(file) && !PyObject_HasAttrString(file, "fileno")) {
        PyErr_Format(PyExc_TypeError,
                     "file must be a path or have a fileno() method, not %.200s",
                     Py_TYPE(file)->tp_name);
        return false;
    }
    // What fileno() raises (a closed file, a file in memory) says more.
    int fd = PyObject_AsFileDescriptor(file);
    if (fd < 0)
        return false;
    // What a Python file object still buffers goes first.
    if (!PyLong_Check(file) && PyObject_HasAttrString(file, "flush")) {
        PyObject *res = PyObject_CallMethod(file, "flush", nullptr);
        if (res == nullptr)
            return false;
        Py_DECREF(res);
    }
    return out.OpenDescriptor(fd, FileFd::WriteOnly, FileFd::None, false);
}

const char TagSecWrite_doc[] =
    "write($self, /, file, order, rewrite)\n--\n\n"
    "write(file: object, order: list, rewrite: list) -> None\n\n"
    "Write the section to 'file', a path (created or emptied) or an object\n"
    "with fileno() (written at its position), with the fields named in\n"
    "'order' first, in that order, and the rest after them.  'rewrite' is a\n"
    "list of TagRewrite, TagRename and TagRemove objects applied on the way.";

PyObject *TagSecWrite(PyObject *self, PyObject *args, PyObject *kwds)
{
    static const char *kwlist[] = {"file", "order", "rewrite", nullptr};
    PyObject *file, *order, *rewrite;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO!O!:write", const_cast<char **>(kwlist),
                                     &file, &PyList_Type, &order, &PyList_Type, &rewrite))
        return nullptr;

    std::vector<Tag> tags;
    tags.reserve(PyList_GET_SIZE(rewrite));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rewrite); i++) {
        PyObject *item = PyList_GET_ITEM(rewrite, i);
        if (!PyObject_TypeCheck(item, &PyTag_Type)) {
            PyErr_Format(PyExc_TypeError,
                         "rewrite item %zd must be a TagRewrite, TagRename or TagRemove, "
                         "not %.200s", i, Py_TYPE(item)->tp_name);
            return nullptr;
        }
        tags.push_back(GetCpp<Tag>(item));
    }

    // The names are checked and copied before the file is opened: a path
    // is emptied on opening, and fileno() or flush() may change the list.
    const char **borrowed = OrderOf(order);
    if (borrowed == nullptr)
        return nullptr;
    std::vector<std::string> names;
    for (const char **name = borrowed; *name != nullptr; name++)
        names.emplace_back(*name);
    delete[] borrowed;
    std::vector<const char *> orderarr;
    for (const std::string &name : names)
        orderarr.push_back(name.c_str());
    orderarr.push_back(nullptr);

    FileFd out;
    if (!OpenOutput(file, out))
        return HandleErrors(nullptr);
    bool ok = Sec(self)->value.Write(out, orderarr.data(), tags) && out.Flush();
    ok = out.Close() && ok;
    return HandleErrors(ok ? Py_NewRef(Py_None) : nullptr);
}
} // namespace

PyObject *RewriteSection(PyObject *, PyObject *args)
{
    PyObject *section, *order, *rewrite;
    if (!PyArg_ParseTuple(args, "O!O!O!", &PyTagSection_Type, &section, &PyList_Type, &order,
                          &PyList_Type, &rewrite))
        return nullptr;
    if (PyErr_WarnEx(PyExc_DeprecationWarning,
                     "apt_pkg.rewrite_section() is deprecated. Use TagSection.write instead",
                     1) == -1)
        return nullptr;

    // Each item is (field, new value or None to remove it[, new name]).
    std::vector<Tag> tags;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(rewrite); i++) {
        PyObject *item = PyList_GET_ITEM(rewrite, i);
        const char *tag, *value, *newtag = nullptr;
        if (!PyTuple_Check(item)) {
            PyErr_Format(PyExc_TypeError, "rewrite item %zd must be a tuple, not %.200s", i,
                         Py_TYPE(item)->tp_name);
            return nullptr;
        }
        if (!PyArg_ParseTuple(item, "sz|s", &tag, &value, &newtag))
            return nullptr;
        if (value == nullptr) {
            tags.push_back(Tag::Remove(tag));
        } else if (newtag != nullptr && strcasecmp(newtag, tag) != 0) {
            // The library renames a field with its old value only: drop the
            // old field and write the new value under the new name.
            tags.push_back(Tag::Remove(tag));
            tags.push_back(Tag::Rewrite(newtag, value));
        } else {
            tags.push_back(Tag::Rewrite(newtag != nullptr ? newtag : tag, value));
        }
    }

    const char **orderarr = OrderOf(order);
    if (orderarr == nullptr)
        return nullptr;
    std::string text;
    bool ok = WriteSection(Sec(section)->value, orderarr, tags, text);
    delete[] orderarr;
    PyObject *result = ok ? SecText(AsSec(section), text.data(), text.size()) : nullptr;
    return HandleErrors(result);
}

const char doc_RewriteSection[] =
    "rewrite_section(section, order, rewrite_list, /)\n--\n\n"
    "rewrite_section(section: TagSection, order: list, rewrite_list: list) -> str\n\n"
    "The text of 'section' with the fields named in 'order' first, in that\n"
    "order, and the rest after them.  Each item of 'rewrite_list' is a tuple\n"
    "(field, new value[, new name]); a new value of None removes the field.\n\n"
    "Deprecated.";

// A section copied from a native one: the copy gets its own text and is
// scanned anew, since a pkgTagSection cannot be copied.
PyObject *PyTagSection_FromCpp(pkgTagSection const &obj, bool, PyObject *Owner)
{
    TagSecData *sec = NewSection(Owner, false, nullptr, Codec::None);
    if (sec == nullptr)
        return nullptr;
    if (!AdoptText(sec, obj)) {
        Py_DECREF(sec);
        PyErr_SetString(PyExc_ValueError, "Unable to parse section data");
        return nullptr;
    }
    return sec;
}

// A reader cannot be copied: it owns its buffer and the file's position.
PyObject *PyTagFile_FromCpp(pkgTagFile const &, bool, PyObject *)
{
    PyErr_SetString(PyExc_TypeError, "a pkgTagFile cannot be copied into an apt_pkg.TagFile");
    return nullptr;
}

namespace {
PyMethodDef TagSection_methods[] = {
    {"find", AsCFunction(Guard<TagSecFind>), METH_FASTCALL,
     "find($self, name, default=None, /)\n--\n\n"
     "find(name: str[, default = None]) -> str\n\n"
     "The value of the field 'name', or 'default' when it is missing."},
    {"get", AsCFunction(Guard<TagSecGet>), METH_FASTCALL,
     "get($self, name, default=None, /)\n--\n\n"
     "get(name: str[, default = None]) -> str\n\n"
     "The value of the field 'name', or 'default' when it is missing."},
    {"find_raw", AsCFunction(Guard<TagSecFindRaw>), METH_FASTCALL,
     "find_raw($self, name, default=None, /)\n--\n\n"
     "find_raw(name: str[, default = None]) -> str\n\n"
     "The whole field 'name': its name, the colon, the value and the newline."},
    {"find_flag", Guard<TagSecFindFlag>, METH_VARARGS,
     "find_flag($self, name, /)\n--\n\n"
     "find_flag(name: str) -> bool\n\n"
     "The field 'name' read as yes or no; None when it is neither."},
    {"bytes", Guard<TagSecBytes>, METH_VARARGS,
     "bytes($self)\n--\n\n"
     "bytes() -> int\n\nThe length of the stanza in bytes."},
    {"keys", Guard<TagSecKeys>, METH_VARARGS,
     "keys($self)\n--\n\n"
     "keys() -> list\n\nThe names of the fields, in order."},
    {"write", AsCFunction(Guard<TagSecWrite>), METH_VARARGS | METH_KEYWORDS, TagSecWrite_doc},
    {nullptr, nullptr, 0, nullptr},
};

PyMappingMethods TagSection_as_mapping = {Guard<TagSecLength>, Guard<TagSecMap>, nullptr};

PySequenceMethods TagSection_as_sequence = [] {
    PySequenceMethods s{};
    s.sq_contains = Guard<TagSecContains>;
    return s;
}();

PyMethodDef TagFile_methods[] = {
    {"step", Guard<TagFileStep>, METH_NOARGS,
     "step($self)\n--\n\n"
     "step() -> bool\n\nRead the next stanza into the current section."},
    {"offset", Guard<TagFileOffset>, METH_NOARGS,
     "offset($self)\n--\n\n"
     "offset() -> int\n\nThe offset in the file of the stanza read next."},
    {"jump", Guard<TagFileJump>, METH_VARARGS,
     "jump($self, offset, /)\n--\n\n"
     "jump(offset: int) -> bool\n\nRead the stanza at 'offset' into the current section."},
    {"close", Guard<TagFileClose>, METH_VARARGS,
     "close($self)\n--\n\n"
     "close()\n\nClose the file."},
    {"__enter__", Guard<TagFileEnter>, METH_VARARGS,
     "__enter__($self)\n--\n\n"
     "__enter__()\n\nReturn the file itself."},
    {"__exit__", Guard<TagFileExit>, METH_VARARGS,
     "__exit__($self, type, value, traceback, /)\n--\n\n"
     "__exit__(type, value, traceback) -> bool\n\nClose the file."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef TagFile_getset[] = {
    {"section", Guard<TagFileGetSection>, nullptr, "The current section.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef Tag_getset[] = {
    {"action", Guard<TagGetAction>, nullptr, "REMOVE, RENAME or REWRITE.", nullptr},
    {"name", Guard<TagGetName>, nullptr, "The name of the field acted on.", nullptr},
    {"data", Guard<TagGetData>, nullptr, "The new value (REWRITE), the new name (RENAME) or ''.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

constexpr unsigned long GC = Py_TPFLAGS_HAVE_GC;
constexpr unsigned long SUB = Py_TPFLAGS_BASETYPE;
} // namespace

PyTypeObject PyTagSection_Type = [] {
    PyTypeObject t = HolderType<pkgTagSection>("apt_pkg.TagSection", TagSecFree, GC | SUB,
                                               nullptr, sizeof(TagSecData));
    t.tp_doc = "TagSection(text, bytes=False)\n--\n\n"
               "TagSection(text: str, [bytes: bool = False])\n\n"
               "One stanza of a control file as a read-only mapping of field\n"
               "names to values; values are bytes when 'bytes' is true.";
    t.tp_methods = TagSection_methods;
    t.tp_as_mapping = &TagSection_as_mapping;
    t.tp_as_sequence = &TagSection_as_sequence;
    t.tp_str = Guard<TagSecStr>;
    t.tp_new = Guard<TagSecNew>;
    return t;
}();

PyTypeObject PyTagFile_Type = [] {
    PyTypeObject t = HolderType<pkgTagFile>("apt_pkg.TagFile", TagFileFree, GC | SUB, nullptr,
                                            sizeof(TagFileData));
    t.tp_doc = "TagFile(file, bytes=False)\n--\n\n" "TagFile(file, [bytes: bool = False])\n\n"
               "The stanzas of a control file, given as a path (opened by its\n"
               "extension, compressed or not), a descriptor or an object with\n"
               "fileno().  Iterating yields a new TagSection for each stanza.";
    t.tp_traverse = TagFileTraverse;
    t.tp_clear = TagFileClear;
    t.tp_methods = TagFile_methods;
    t.tp_getset = TagFile_getset;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = Guard<TagFileNext>;
    t.tp_new = Guard<TagFileNew>;
    return t;
}();

PyTypeObject PyTag_Type = [] {
    PyTypeObject t = HolderType<Tag>("apt_pkg.Tag", CppDealloc<Tag>, SUB);
    t.tp_doc = "An action on a field: the base of TagRewrite, TagRename, TagRemove.";
    t.tp_getset = Tag_getset;
    return t;
}();

PyTypeObject PyTagRewrite_Type = [] {
    PyTypeObject t = HolderType<Tag>("apt_pkg.TagRewrite", CppDealloc<Tag>, 0, &PyTag_Type);
    t.tp_doc = "TagRewrite(name, data)\n--\n\n"
               "TagRewrite(name: str, data: str)\n\nGive the field 'name' the value 'data'.";
    t.tp_new = Guard<TagRewriteNew>;
    return t;
}();

PyTypeObject PyTagRename_Type = [] {
    PyTypeObject t = HolderType<Tag>("apt_pkg.TagRename", CppDealloc<Tag>, 0, &PyTag_Type);
    t.tp_doc = "TagRename(old_name, new_name)\n--\n\n"
               "TagRename(old_name: str, new_name: str)\n\nRename the field 'old_name'.";
    t.tp_new = Guard<TagRenameNew>;
    return t;
}();

PyTypeObject PyTagRemove_Type = [] {
    PyTypeObject t = HolderType<Tag>("apt_pkg.TagRemove", CppDealloc<Tag>, 0, &PyTag_Type);
    t.tp_doc = "TagRemove(name)\n--\n\n" "TagRemove(name: str)\n\nRemove the field 'name'.";
    t.tp_new = Guard<TagRemoveNew>;
    return t;
}();

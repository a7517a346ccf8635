// Times libapt-pkg's tag-file reader called straight from C++: every
// stanza of a file read with pkgTagFile::Step and one field looked up in
// each, the floor that iterating an apt_pkg.TagFile is measured against.
//
// Usage: bench_tagfile FILE FIELD [REPEATS [copy]]
//
// With "copy", each stanza is also copied into a buffer of its own and
// scanned again over it, as a section that outlives the reader's buffer
// must be: the floor for sections that stay valid after the reader moves.
//
// The whole file is read REPEATS times (default 5), each time opened anew,
// and the fastest run is reported on stdout as lines of "key value":
//   stanzas N
//   ns_per_stanza X
//   checksum S   (total length of the field's values over all stanzas)
#include <apt-pkg/error.h>
#include <apt-pkg/fileutl.h>
#include <apt-pkg/tagfile.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {
bool ReadAll(const char *path, const char *field, bool copy, unsigned long &stanzas,
             unsigned long long &checksum)
{
    FileFd fd(path, FileFd::ReadOnly, FileFd::Extension);
    if (!fd.IsOpen())
        return false;
    pkgTagFile tags(&fd, 32768);
    pkgTagSection section;
    stanzas = 0;
    checksum = 0;
    while (tags.Step(section)) {
        const char *start, *stop;
        if (copy) {
            section.GetSection(start, stop);
            size_t len = stop - start;
            char *text = new char[len + 3];
            memcpy(text, start, len);
            memcpy(text + len, "\n\n", 3);
            pkgTagSection *own = new pkgTagSection();
            if (own->Scan(text, len + 2) && own->Find(field, start, stop))
                checksum += stop - start;
            delete own;
            delete[] text;
        } else if (section.Find(field, start, stop)) {
            checksum += stop - start;
        }
        stanzas++;
    }
    return !_error->PendingError();
}
} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::cerr << "usage: " << argv[0] << " FILE FIELD [REPEATS [copy]]\n";
        return 2;
    }
    int repeats = argc > 3 ? atoi(argv[3]) : 5;
    bool copy = argc > 4 && strcmp(argv[4], "copy") == 0;
    double best = 0;
    unsigned long stanzas = 0;
    unsigned long long checksum = 0;
    for (int i = 0; i < repeats; i++) {
        auto start = std::chrono::steady_clock::now();
        if (!ReadAll(argv[1], argv[2], copy, stanzas, checksum)) {
            _error->DumpErrors(std::cerr);
            return 1;
        }
        double ns = std::chrono::duration<double, std::nano>(
                        std::chrono::steady_clock::now() - start).count();
        if (i == 0 || ns < best)
            best = ns;
    }
    printf("stanzas %lu\nns_per_stanza %.1f\nchecksum %llu\n", stanzas,
           stanzas ? best / stanzas : 0.0, checksum);
    return 0;
}

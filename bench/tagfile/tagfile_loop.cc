// Times libapt-pkg's tag-file reader called straight from C++: every
// stanza of a file read with pkgTagFile::Step and one field looked up in
// each, the floor that iterating an apt_pkg.TagFile is measured against.
//
// Usage: bench_tagfile FILE FIELD [REPEATS [finds]]
//
// By default the field is looked up with Find, which points into the
// reader's buffer; with "finds" it is looked up with FindS, which copies
// the value into a std::string of its own, as a caller that keeps the
// value (or a binding that hands it out) must.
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
bool ReadAll(const char *path, const char *field, bool finds, unsigned long &stanzas,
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
        if (finds) {
            checksum += section.FindS(field).size();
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
        std::cerr << "usage: " << argv[0] << " FILE FIELD [REPEATS [finds]]\n";
        return 2;
    }
    int repeats = argc > 3 ? atoi(argv[3]) : 5;
    bool finds = argc > 4 && strcmp(argv[4], "finds") == 0;
    double best = 0;
    unsigned long stanzas = 0;
    unsigned long long checksum = 0;
    for (int i = 0; i < repeats; i++) {
        auto start = std::chrono::steady_clock::now();
        if (!ReadAll(argv[1], argv[2], finds, stanzas, checksum)) {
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

// Looks up the package record of every version of the machine's package
// cache and reads two fields of each (the archive's file name and the
// short description), straight over libapt-pkg, as the floor that
// apt_pkg.PackageRecords is measured against.
//
// Usage: records_loop [REPEATS]
//
// The version-file entries are gathered first (the first entry of each
// version's file list) and put in file order; the loop over them runs REPEATS times (default
// 5) and the fastest run is reported on stdout as lines of "key value":
//   loop_ns N    lookups and field reads over every entry
//   records N    entries looked up in one loop
//   checksum N   the characters of the texts read, so that they are not
//                dropped
#include <apt-pkg/cachefile.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/pkgrecords.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/progress.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
// The characters of a UTF-8 text, as len() counts those of a str.
size_t Chars(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}
} // namespace

int main(int argc, char **argv)
{
    int repeats = argc > 1 ? atoi(argv[1]) : 5;
    // The interpreter sets its character type from the environment, and
    // the library converts descriptions to that locale's character set.
    setlocale(LC_CTYPE, "");
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system)) {
        _error->DumpErrors();
        return 1;
    }
    pkgCacheFile file;
    OpProgress silent;
    if (!file.Open(&silent, false)) {
        _error->DumpErrors();
        return 1;
    }
    pkgCache &cache = *file.GetPkgCache();
    std::vector<pkgCache::VerFileIterator> entries;
    for (pkgCache::PkgIterator pkg = cache.PkgBegin(); !pkg.end(); ++pkg)
        for (pkgCache::VerIterator ver = pkg.VersionList(); !ver.end(); ++ver)
            if (!ver.FileList().end())
                entries.push_back(ver.FileList());
    // In file order: the lists are compressed, and reading one backwards
    // means decompressing it again from its start.
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a->File != b->File ? a->File < b->File : a.Index() < b.Index();
    });

    pkgRecords records(cache);
    double best = 0;
    unsigned long checksum = 0;
    for (int r = 0; r < repeats; r++) {
        checksum = 0;
        auto start = std::chrono::steady_clock::now();
        for (const pkgCache::VerFileIterator &vf : entries) {
            pkgRecords::Parser &p = records.Lookup(vf);
            checksum += Chars(p.FileName()) + Chars(p.ShortDesc(""));
        }
        double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() -
                                                             start)
                        .count();
        if (r == 0 || ns < best)
            best = ns;
    }
    printf("loop_ns %.0f\nrecords %zu\nchecksum %lu\n", best, entries.size(), checksum);
    return 0;
}

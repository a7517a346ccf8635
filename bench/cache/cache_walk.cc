// Opens the package cache of the machine's configuration and walks every
// package, its versions and their dependencies, straight over libapt-pkg,
// as the floor that apt_pkg.Cache is measured against.
//
// Usage: cache_walk [REPEATS]
//
// Opening and the walk each run REPEATS times (default 5); the fastest
// run of each is reported on stdout as lines of "key value":
//   open_ns N      opening: pkgCacheFile::Open and pkgApplyStatus
//   walk_ns N      the walk over an open cache
//   packages N, versions N, dependencies N, or_groups N   what one walk saw
//   checksum N     a sum over what the walk read, so that it is not dropped
#include <apt-pkg/algorithms.h>
#include <apt-pkg/cachefile.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/progress.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

double ElapsedNs(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

std::unique_ptr<pkgCacheFile> Open()
{
    auto file = std::make_unique<pkgCacheFile>();
    OpProgress silent;
    if (!file->Open(&silent, false))
        return nullptr;
    pkgApplyStatus(*file->GetDepCache());
    return file;
}

struct Counts {
    unsigned long packages = 0, versions = 0, dependencies = 0, or_groups = 0;
    unsigned long checksum = 0;
};

// What the Python walk does: every package, the list of its versions, and
// for each version its dependencies grouped into or-groups, reading each
// group's type (the dictionary key) and each dependency's own record (what
// a Dependency object is made from), but nothing of its target.
Counts Walk(pkgCache &cache)
{
    Counts c;
    for (pkgCache::PkgIterator pkg = cache.PkgBegin(); !pkg.end(); ++pkg) {
        c.packages++;
        for (pkgCache::VerIterator ver = pkg.VersionList(); !ver.end(); ++ver) {
            c.versions++;
            pkgCache::DepIterator dep = ver.DependsList();
            while (!dep.end()) {
                pkgCache::DepIterator start, end;
                dep.GlobOr(start, end);
                c.or_groups++;
                c.checksum += start->Type;
                for (;;) {
                    c.dependencies++;
                    c.checksum += start->ID;
                    if (start == end)
                        break;
                    ++start;
                }
            }
        }
    }
    return c;
}

} // namespace

int main(int argc, char **argv)
{
    int repeats = argc >= 2 ? std::atoi(argv[1]) : 5;
    if (repeats < 1)
        repeats = 1;
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system)) {
        _error->DumpErrors(std::cerr);
        return 1;
    }

    double open_ns = 0;
    std::unique_ptr<pkgCacheFile> file;
    for (int r = 0; r < repeats; ++r) {
        file.reset();
        auto start = Clock::now();
        file = Open();
        double ns = ElapsedNs(start);
        if (file == nullptr) {
            _error->DumpErrors(std::cerr);
            return 1;
        }
        if (r == 0 || ns < open_ns)
            open_ns = ns;
    }

    pkgCache &cache = *file->GetPkgCache();
    Counts counts = Walk(cache);  // warm-up
    double walk_ns = 0;
    for (int r = 0; r < repeats; ++r) {
        auto start = Clock::now();
        counts = Walk(cache);
        double ns = ElapsedNs(start);
        if (r == 0 || ns < walk_ns)
            walk_ns = ns;
    }

    std::printf("open_ns %.0f\n", open_ns);
    std::printf("walk_ns %.0f\n", walk_ns);
    std::printf("packages %lu\nversions %lu\ndependencies %lu\nor_groups %lu\n",
                counts.packages, counts.versions, counts.dependencies, counts.or_groups);
    std::printf("checksum %lu\n", counts.checksum);
    return 0;
}

// Marks packages for installation in the dependency cache and resolves the
// result, straight over libapt-pkg, as the floor that apt_pkg.DepCache and
// apt_pkg.ProblemResolver are measured against. The package world is the
// one of the configuration (APT_CONFIG).
//
// Usage: bench_depcache upgradable|installable [REPEATS]
//
//   upgradable   every installed package with a newer candidate
//   installable  every package not installed that has a candidate
//
// Each repeat starts from the state as read (pkgDepCache::Init and
// pkgApplyStatus, untimed), then in one action group walks every package
// and marks the chosen ones with MarkInstall (auto-install on, from the
// user), releases the group (the marking time), and runs
// pkgProblemResolver::Resolve(true) (the resolve time). The fastest of
// REPEATS (default 5) is reported on stdout as lines of "key value":
//   mark_ns N, resolve_ns N     the two times
//   packages N, versions N      the size of the cache
//   marked N                    packages asked for
//   mark_install N, mark_delete N, mark_keep N, mark_broken N
//                               the dependency cache's counters after marking
//   install N, delete N, keep N, broken N
//                               the same after resolving
//   resolved 0|1                what Resolve returned
// Every repeat must end in the same counters, else the program fails.
#include <apt-pkg/algorithms.h>
#include <apt-pkg/cachefile.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/depcache.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgcache.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/progress.h>
#include <apt-pkg/version.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

using Clock = std::chrono::steady_clock;

double ElapsedNs(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

enum class Scenario { Upgradable, Installable };

// What the Python side asks of each package: installed and upgradable
// (current_ver and is_upgradable), or not installed with a candidate
// (current_ver None, get_candidate_ver not None).
bool Wanted(Scenario scenario, pkgDepCache &dep, const pkgCache::PkgIterator &pkg)
{
    pkgDepCache::StateCache &state = dep[pkg];
    if (scenario == Scenario::Upgradable)
        return pkg->CurrentVer != 0 && state.Upgradable();
    return pkg->CurrentVer == 0 && state.CandidateVer != nullptr;
}

// The four counters of the dependency cache.
std::array<unsigned long, 4> Counters(pkgDepCache &dep)
{
    return {dep.InstCount(), dep.DelCount(), dep.KeepCount(), dep.BrokenCount()};
}

struct Run {
    double mark_ns = 0, resolve_ns = 0;
    unsigned long marked = 0;
    std::array<unsigned long, 4> after_mark{}, after_resolve{};
    bool resolved = false;

    bool SameWork(const Run &o) const
    {
        return marked == o.marked && after_mark == o.after_mark &&
               after_resolve == o.after_resolve && resolved == o.resolved;
    }
};

// A call into the library that marking and resolving never make, at the
// boundaries of the two steps: bench_depcache.py has valgrind dump its
// counts there (the Python side makes the same call at the same places).
void Boundary()
{
    _system->VS->UpstreamVersion("1");
}

Run Once(Scenario scenario, pkgDepCache &dep)
{
    Run run;
    Boundary();
    auto start = Clock::now();
    {
        pkgDepCache::ActionGroup group(dep);
        for (pkgCache::PkgIterator pkg = dep.PkgBegin(); !pkg.end(); ++pkg) {
            if (!Wanted(scenario, dep, pkg))
                continue;
            dep.MarkInstall(pkg, true, 0, true, false);
            run.marked++;
        }
        group.release();
    }
    run.mark_ns = ElapsedNs(start);
    Boundary();
    run.after_mark = Counters(dep);

    start = Clock::now();
    {
        pkgProblemResolver fix(&dep);
        run.resolved = fix.Resolve(true, nullptr);
    }
    run.resolve_ns = ElapsedNs(start);
    Boundary();
    run.after_resolve = Counters(dep);
    // A failed resolve queues its complaint; it is reported as resolved 0.
    _error->Discard();
    return run;
}

void Print(const char *prefix, const std::array<unsigned long, 4> &c)
{
    static const char *const names[] = {"install", "delete", "keep", "broken"};
    for (size_t i = 0; i < c.size(); ++i)
        std::printf("%s%s %lu\n", prefix, names[i], c[i]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || (std::strcmp(argv[1], "upgradable") != 0 &&
                     std::strcmp(argv[1], "installable") != 0)) {
        std::fprintf(stderr, "usage: %s upgradable|installable [REPEATS]\n", argv[0]);
        return 2;
    }
    Scenario scenario = std::strcmp(argv[1], "upgradable") == 0 ? Scenario::Upgradable
                                                                : Scenario::Installable;
    int repeats = argc >= 3 ? std::atoi(argv[2]) : 5;
    if (repeats < 1)
        repeats = 1;
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system)) {
        _error->DumpErrors(std::cerr);
        return 1;
    }

    pkgCacheFile file;
    OpProgress silent;
    if (!file.Open(&silent, false)) {
        _error->DumpErrors(std::cerr);
        return 1;
    }
    pkgDepCache &dep = *file.GetDepCache();
    pkgApplyStatus(dep);

    Run best;
    for (int r = 0; r < repeats; ++r) {
        // Back to the state as read, as DepCache.init() does.
        if (!dep.Init(nullptr)) {
            _error->DumpErrors(std::cerr);
            return 1;
        }
        pkgApplyStatus(dep);
        Run run = Once(scenario, dep);
        if (r == 0) {
            best = run;
            continue;
        }
        if (!run.SameWork(best)) {
            std::fprintf(stderr, "repeat %d ended in other counters than the first\n", r);
            return 1;
        }
        if (run.mark_ns < best.mark_ns)
            best.mark_ns = run.mark_ns;
        if (run.resolve_ns < best.resolve_ns)
            best.resolve_ns = run.resolve_ns;
    }

    std::printf("mark_ns %.0f\nresolve_ns %.0f\n", best.mark_ns, best.resolve_ns);
    std::printf("packages %lu\nversions %lu\n",
                static_cast<unsigned long>(dep.GetCache().Head().PackageCount),
                static_cast<unsigned long>(dep.GetCache().Head().VersionCount));
    std::printf("marked %lu\n", best.marked);
    Print("mark_", best.after_mark);
    Print("", best.after_resolve);
    std::printf("resolved %d\n", best.resolved ? 1 : 0);
    return 0;
}

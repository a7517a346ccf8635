// Times libapt-pkg's version comparison called straight from C++, as the
// floor that the Python module's version_compare is measured against.
//
// Usage: version_compare_loop PAIRS_FILE [REPEATS [SIGN_COUNT SIGN_FILE]]
//
// PAIRS_FILE holds one pair per line, the two versions separated by a tab.
// The loop over all pairs runs REPEATS times (default 5) and the fastest
// run is reported, on stdout, as lines of "key value":
//   pairs N
//   ns_per_compare X
//   checksum S   (sum of the raw comparison results over all pairs)
// If SIGN_FILE is given, the signs of the first SIGN_COUNT comparisons are
// written to it as one character each ('-', '0' or '+'), so that the
// caller can check them against other implementations.
#include <apt-pkg/configuration.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/pkgsystem.h>
#include <apt-pkg/version.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

bool ReadPairs(const char *path, std::vector<std::pair<std::string, std::string>> &pairs)
{
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << '\n';
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::string::size_type tab = line.find('\t');
        if (tab == std::string::npos) {
            std::cerr << "malformed line in " << path << ": " << line << '\n';
            return false;
        }
        pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return true;
}

// One pass over all pairs; returns the sum of the results so that the
// comparisons cannot be dropped by the optimiser.
long ComparePass(pkgVersioningSystem *vs,
                 const std::vector<std::pair<std::string, std::string>> &pairs)
{
    long sum = 0;
    for (const auto &[a, b] : pairs)
        sum += vs->DoCmpVersion(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
    return sum;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2 && argc != 3 && argc != 5) {
        std::cerr << "usage: " << argv[0] << " PAIRS_FILE [REPEATS [SIGN_COUNT SIGN_FILE]]\n";
        return 2;
    }
    int repeats = argc >= 3 ? std::atoi(argv[2]) : 5;
    if (repeats < 1)
        repeats = 1;

    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system) || _system == nullptr) {
        _error->DumpErrors(std::cerr);
        return 1;
    }
    pkgVersioningSystem *vs = _system->VS;

    std::vector<std::pair<std::string, std::string>> pairs;
    if (!ReadPairs(argv[1], pairs))
        return 1;
    if (pairs.empty()) {
        std::cerr << "no pairs in " << argv[1] << '\n';
        return 1;
    }

    if (argc == 5) {
        std::size_t count = std::strtoul(argv[3], nullptr, 10);
        if (count > pairs.size())
            count = pairs.size();
        std::ofstream out(argv[4]);
        for (std::size_t i = 0; i < count; ++i) {
            const auto &[a, b] = pairs[i];
            int r = vs->DoCmpVersion(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
            out.put(r < 0 ? '-' : (r > 0 ? '+' : '0'));
        }
        if (!out) {
            std::cerr << "cannot write " << argv[4] << '\n';
            return 1;
        }
    }

    // A warm-up pass brings the pairs into cache and the code into the
    // branch predictors, as the Python side's repeated runs do too.
    volatile long checksum = ComparePass(vs, pairs);
    double best_ns = 0;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        long sum = ComparePass(vs, pairs);
        auto stop = std::chrono::steady_clock::now();
        checksum = sum;
        double ns = std::chrono::duration<double, std::nano>(stop - start).count();
        if (r == 0 || ns < best_ns)
            best_ns = ns;
    }

    std::printf("pairs %zu\n", pairs.size());
    std::printf("ns_per_compare %.3f\n", best_ns / static_cast<double>(pairs.size()));
    std::printf("checksum %ld\n", static_cast<long>(checksum));
    return 0;
}

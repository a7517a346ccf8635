// The C++ peer of apt_pkg.OrderList: marks the named packages for
// installation in the cache of the configuration APT_CONFIG names,
// appends them to a pkgOrderList in that order, runs one ordering
// (critical, unpack or configure) and prints the names in the list's
// order, then each name with its score.
#include <apt-pkg/cachefile.h>
#include <apt-pkg/configuration.h>
#include <apt-pkg/depcache.h>
#include <apt-pkg/error.h>
#include <apt-pkg/init.h>
#include <apt-pkg/orderlist.h>
#include <apt-pkg/pkgsystem.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: order_record critical|unpack|configure NAME...\n");
        return 2;
    }
    if (!pkgInitConfig(*_config) || !pkgInitSystem(*_config, _system)) {
        _error->DumpErrors();
        return 1;
    }
    pkgCacheFile file;
    pkgDepCache *dc = file.GetDepCache();
    if (dc == nullptr) {
        _error->DumpErrors();
        return 1;
    }
    std::vector<pkgCache::PkgIterator> pkgs;
    for (int i = 2; i < argc; ++i) {
        pkgCache::PkgIterator pkg = dc->FindPkg(argv[i]);
        if (pkg.end()) {
            fprintf(stderr, "no package %s\n", argv[i]);
            return 1;
        }
        dc->MarkInstall(pkg, true);
        pkgs.push_back(pkg);
    }
    pkgOrderList list(dc);
    for (auto &pkg : pkgs)
        list.push_back(pkg);
    if (strcmp(argv[1], "critical") == 0)
        list.OrderCritical();
    else if (strcmp(argv[1], "unpack") == 0)
        list.OrderUnpack();
    else
        list.OrderConfigure();
    for (auto it = list.begin(); it != list.end(); ++it)
        printf("%s\n", pkgCache::PkgIterator(*dc, *it).Name());
    for (auto &pkg : pkgs)
        printf("%s %d\n", pkg.Name(), list.Score(pkg));
    return 0;
}

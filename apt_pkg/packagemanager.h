// The package manager behind apt_pkg.PackageManager: libapt-pkg's dpkg
// driver whose install, configure, remove, run and reset steps call the
// methods of the Python object, so that a Python subclass can replace them.
#ifndef APT_PY_PACKAGEMANAGER_H
#define APT_PY_PACKAGEMANAGER_H

#include "apt_pkg.h"

#include <apt-pkg/dpkgpm.h>
#include <apt-pkg/install-progress.h>

#include <memory>

class PyPkgManager : public pkgDPkgPM {
    // The PackageManager object that owns this manager (not counted).
    PyObject *pyObject;
    // The status descriptor and progress of the run under way (-1 and
    // null outside DoInstall).
    int runFd = -1;
    APT::Progress::PackageManager *runProgress = nullptr;

    bool Answer(const char *name, PyObject *result);
    PyObject *PackageObject(PkgIterator const &pkg);

  protected:
    bool Install(PkgIterator Pkg, std::string File) override;
    bool Configure(PkgIterator Pkg) override;
    bool Remove(PkgIterator Pkg, bool Purge) override;
    bool Go(APT::Progress::PackageManager *progress) override;
    void Reset() override;

  public:
    PyPkgManager(pkgDepCache *cache, PyObject *obj) : pkgDPkgPM(cache), pyObject(obj) {}

    // The library's own steps, for the base methods of the Python type.
    bool BaseInstall(PkgIterator const &pkg, const char *file)
    {
        return pkgDPkgPM::Install(pkg, file);
    }
    bool BaseConfigure(PkgIterator const &pkg) { return pkgDPkgPM::Configure(pkg); }
    bool BaseRemove(PkgIterator const &pkg, bool purge) { return pkgDPkgPM::Remove(pkg, purge); }
    bool BaseGo(int fd);
    void BaseReset() { pkgDPkgPM::Reset(); }
    pkgDepCache &DepCache() { return Cache; }

    // DoInstall reporting "pmstatus:" lines on fd, or nothing for -1.
    OrderResult InstallWithFd(int fd);
};

// A progress that writes the library's status lines to fd, or a silent
// one for a negative fd.  This libapt-pkg takes a progress object where
// older ones took the descriptor itself.
std::unique_ptr<APT::Progress::PackageManager> StatusFdProgress(int fd);

// DoInstall with the descriptor form, for any pkgPackageManager.
pkgPackageManager::OrderResult InstallWithStatusFd(pkgPackageManager *pm, int fd);

#endif

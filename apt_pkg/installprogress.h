// The install-progress bridge: runs libapt-pkg's package manager in a
// child process while the parent keeps a Python progress object informed.
#ifndef APT_PY_INSTALLPROGRESS_H
#define APT_PY_INSTALLPROGRESS_H

#include "progress.h"

#include <apt-pkg/packagemanager.h>

class PyInstallProgress : public PyCallbackObj {
  public:
    explicit PyInstallProgress(PyObject *inst) : PyCallbackObj(inst) {}
    // Installs through manager in a child and answers its order result
    // (RESULT_FAILED for any failure to create or wait for the child).
    // Entered and left with the interpreter lock held.
    pkgPackageManager::OrderResult Run(pkgPackageManager *manager);

  private:
    pid_t StartChild();
    [[noreturn]] void RunChild(pkgPackageManager *manager);
    int WaitCustom();
    int WaitPolling(pid_t child);
};

#endif

"""Test-run set-up shared by every suite.

The build's import root goes first on sys.path, and before any test module
is imported every module the build produced must resolve to a file under
it: this machine may carry other modules with the same import names, and a
run that tested one of those would prove nothing.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from testsupport import guard  # noqa: E402
from testsupport.paths import IMPORT_ROOT, MANIFEST  # noqa: E402


def _fail(message):
    # SystemExit passes through pytest's conftest loading, so the run stops
    # here, before any test module imports anything, with this message only.
    sys.stderr.write(f"import guard: {message}\n")
    raise SystemExit(3)


if not os.path.isfile(MANIFEST):
    _fail(f"no module list at {MANIFEST}: build first (make check builds and tests)")

sys.path.insert(0, str(IMPORT_ROOT))
os.environ["PYTHONPATH"] = os.pathsep.join(
    [str(IMPORT_ROOT)] + [p for p in os.environ.get("PYTHONPATH", "").split(os.pathsep) if p])

_names = guard.read_manifest(MANIFEST)
if not _names:
    _fail(f"{MANIFEST} lists no modules")
_problems = guard.misplaced(_names, IMPORT_ROOT)
if _problems:
    _fail("these modules do not come from the build tree "
          f"{IMPORT_ROOT}:\n" + "\n".join(f"  {name}: {where}" for name, where in _problems))

"""Where the source tree and the build under test are."""

import os
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
# make check-asan points this at the sanitizer build.
BUILD_DIR = Path(os.environ.get("QUILLON_BUILD_DIR", REPO / "build")).resolve()
IMPORT_ROOT = BUILD_DIR / "python"
MANIFEST = Path(os.environ.get("QUILLON_GUARD_MANIFEST", BUILD_DIR / "deliverables.txt"))
PYTHON = "/usr/bin/python3"

"""The import guard: every module the build produced must resolve to a
file under the build's import root, never to a same-named module that the
machine carries elsewhere."""

import importlib.util
import os


def read_manifest(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def misplaced(names, root):
    """(name, where it resolves) for each name not found under root."""
    root = os.path.realpath(root)
    problems = []
    for name in names:
        try:
            spec = importlib.util.find_spec(name)
        except (ImportError, ValueError) as exc:
            problems.append((name, f"cannot be looked up: {exc}"))
            continue
        origin = None
        if spec is not None:
            origin = spec.origin
            if spec.submodule_search_locations and origin in (None, "namespace"):
                origin = next(iter(spec.submodule_search_locations), None)
        if origin is None:
            problems.append((name, "not found"))
            continue
        origin = os.path.realpath(origin)
        if os.path.commonpath([origin, root]) != root:
            problems.append((name, origin))
    return problems

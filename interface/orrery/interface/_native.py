"""Chooses between the native accelerator and the pure-Python code.

The native module is used whenever it loads, unless the environment
variable ORRERY_INTERFACE_PURE is set to a non-empty value other than "0":
then every piece runs in pure Python (for comparisons and benchmarks).
"""

import os

PURE_PYTHON_VARIABLE = "ORRERY_INTERFACE_PURE"


def _load():
    if os.environ.get(PURE_PYTHON_VARIABLE, "") not in ("", "0"):
        return None
    try:
        import _orrery_interface_coptimizations
    except ImportError:
        return None
    return _orrery_interface_coptimizations


#: The native module, or None when the pure-Python code is in use.
c_module = _load()


def choose(name, pure):
    """The native name when the module is in use, else the pure version."""
    if c_module is None:
        return pure
    return getattr(c_module, name)

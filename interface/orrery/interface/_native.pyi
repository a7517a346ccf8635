from types import ModuleType
from typing import Final, TypeVar

_T = TypeVar("_T")

PURE_PYTHON_VARIABLE: Final[str]
c_module: ModuleType | None

def _load() -> ModuleType | None: ...
def choose(name: str, pure: _T) -> _T: ...

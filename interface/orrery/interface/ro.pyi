from typing import Any

__all__ = ["ro"]

class InconsistentOrder(TypeError): ...

def ro(ob: Any) -> list[Any]: ...

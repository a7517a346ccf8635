"""A short tour of orrery.interface and its native accelerator."""

import _orrery_interface_coptimizations as native
import orrery.interface as oi
from orrery.interface import (
    AdapterRegistry, Interface, adapter_hooks, alsoProvides, implementedBy, implementer,
    providedBy, provider,
)


# An interface declares its methods without self; type checkers, which do
# not know that convention, are told so on each such line.
class IShape(Interface):
    def area() -> float:  # type: ignore[misc, empty-body]
        "The shape's area."


class IPolygon(IShape):
    pass


class IDescribed(Interface):
    def describe() -> str:  # type: ignore[misc, empty-body]
        "A sentence about the object."


class IFactory(Interface):
    pass


@provider(IFactory)
@implementer(IPolygon)
class Square:
    def __init__(self, side: float) -> None:
        self.side = side

    def area(self) -> float:
        return self.side ** 2


class Circle:
    def __init__(self, r: float) -> None:
        self.r = r


class ShapeDescription:
    def __init__(self, shape: Square) -> None:
        self.shape = shape

    def describe(self) -> str:
        return f"a {type(self.shape).__name__.lower()} of area {self.shape.area()}"


def main() -> None:
    print(f"\n== orrery.interface (native accelerator: {oi.NATIVE}, from {native.__file__})")
    square = Square(3)
    print(f"  implementedBy(Square)      {implementedBy(Square)}")
    print(f"  providedBy(square) order   {[i.__name__ for i in providedBy(square).__iro__]}")
    print(f"  IShape.providedBy(square)  {IShape.providedBy(square)}")
    print(f"  IFactory.providedBy(Square) {IFactory.providedBy(Square)}, "
          f"of an instance: {IFactory.providedBy(square)}")
    circle = Circle(1)
    print(f"  IShape.providedBy(circle)  {IShape.providedBy(circle)}")
    alsoProvides(circle, IShape)
    print(f"  after alsoProvides         {IShape.providedBy(circle)}")
    adapted: object = IShape(square)
    print(f"  IShape(square) is square   {adapted is square}")
    print(f"  IDescribed(square, None)   {IDescribed(square, None)} (no adapter registered yet)")

    registry = AdapterRegistry()
    registry.register([IShape], IDescribed, "", ShapeDescription)
    adapter_hooks.append(registry.adapter_hook)
    try:
        described: ShapeDescription = IDescribed(square)  # type: ignore[assignment]
        print(f"  with a registry hooked in  IDescribed(square).describe() = "
              f"{described.describe()!r}")
    finally:
        adapter_hooks.remove(registry.adapter_hook)
    print(f"  registry.lookup1(implementedBy(Square), IDescribed) = "
          f"{registry.lookup1(implementedBy(Square), IDescribed).__name__}")


if __name__ == "__main__":
    main()

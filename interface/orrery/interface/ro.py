"""Resolution orders of specifications: the order in which a specification
and everything it extends are consulted, most specific first."""

__all__ = ["ro"]


class InconsistentOrder(TypeError):
    """The bases admit no order that keeps every base's own order."""


def _merge(sequences):
    result = []
    sequences = [list(s) for s in sequences if s]
    while sequences:
        for seq in sequences:
            head = seq[0]
            if not any(head in other[1:] for other in sequences):
                break
        else:
            raise InconsistentOrder("no consistent resolution order")
        result.append(head)
        for seq in sequences:
            if seq[0] is head:
                del seq[0]
        sequences = [s for s in sequences if s]
    return result


def _depth_first(ob):
    # Every base depth first, each kept at its last occurrence: an order
    # that always exists, for declarations whose bases contradict each
    # other (implementer(IBase, IDerived), say).
    walked = []

    def walk(o):
        walked.append(o)
        for base in o.__bases__:
            walk(base)

    walk(ob)
    seen = set()
    result = []
    for o in reversed(walked):
        if id(o) not in seen:
            seen.add(id(o))
            result.append(o)
    result.reverse()
    return result


def ro(ob):
    """ob followed by everything it extends: the C3 linearisation of its
    bases' orders where one exists, else a depth-first order."""
    bases = ob.__bases__
    try:
        return [ob] + _merge([base.__sro__ for base in bases] + [list(bases)])
    except InconsistentOrder:
        return _depth_first(ob)

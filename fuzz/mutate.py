"""Mutation of Python values: the inputs of the fuzz targets are tuples of
str, bytes, int, bool, None and lists of those, changed a few steps at a
time from real seeds.  Every step is drawn from one random.Random, so a
run is repeatable from its seed."""

INTERESTING_INTS = [
    0, 1, -1, 2, -2, 3, 7, 8, 15, 16, 31, 32, 33, 63, 64, 100, 127, 128, 255, 256, 1023, 1024,
    4095, 4096, 4097, 32767, 32768, 65535, 65536, 2**31 - 1, -2**31, 2**31, 2**32 - 1, 2**32,
    2**63 - 1, -2**63, 2**63, 2**64 - 1, 2**64,
]

TEXT_ATOMS = [
    " ", "  ", "\t", "\n", "\r\n", "\0", ",", "|", "(", ")", "[", "]", "<", ">", "!", ":", "=",
    ";", "{", "}", '"', "'", "/", "\\", "%s", "%n", "%%", "*", "-", "--", ".", "..", "~", "#",
    "\udce9", "\xe9", "\u65e5\u672c", "\U0001f600", "\x7f", "\x1b[2J", "\ufeff",
]

BYTE_VALUES = [0, 1, 0x7F, 0x80, 0xFF, 0x20, 0x0A, 0x2F, 0x2E]


class Opaque:
    """An object of no type a module expects."""

    def __repr__(self):
        return "Opaque()"


def type_confusion(rng):
    return rng.choice([None, 0, -1, 2**64, 1.5, float("nan"), "", b"", [], (), {}, True,
                       Opaque(), "x" * rng.choice([1, 100, 5000]), b"\0" * 9])


class Mutator:
    def __init__(self, rng, atoms=(), confuse=0.02):
        self.rng = rng
        self.atoms = list(TEXT_ATOMS) + list(atoms)
        self.confuse = confuse

    def mutate(self, value, pool, steps=None):
        if steps is None:
            steps = 1
            while steps < 8 and self.rng.random() < 0.5:
                steps += 1
        for _ in range(steps):
            value = self.value(value, pool)
        return value

    def value(self, v, pool):
        rng = self.rng
        if rng.random() < self.confuse:
            return type_confusion(rng)
        if isinstance(v, bool):
            return rng.random() < 0.5
        if isinstance(v, int):
            return self.integer(v)
        if isinstance(v, str):
            return self.text(v, [p for p in pool if isinstance(p, str)])
        if isinstance(v, (bytes, bytearray)):
            return self.data(bytes(v), [p for p in pool if isinstance(p, bytes)])
        if isinstance(v, (tuple, list)):
            return self.sequence(v, pool)
        if v is None:
            return rng.choice([None, "", 0, b"", "x"])
        return v

    def sequence(self, v, pool):
        rng = self.rng
        items = list(v)
        op = rng.random()
        if not items or op < 0.75:
            if items:
                i = rng.randrange(len(items))
                inner = [p[i] for p in pool if isinstance(p, (tuple, list)) and len(p) > i]
                items[i] = self.value(items[i], inner or [items[i]])
        elif op < 0.85 and isinstance(v, list):
            items.insert(rng.randrange(len(items) + 1), rng.choice(items))
        elif op < 0.92 and isinstance(v, list):
            del items[rng.randrange(len(items))]
        else:
            i = rng.randrange(len(items))
            items[i] = type_confusion(rng)
        return tuple(items) if isinstance(v, tuple) else items

    def integer(self, v):
        rng = self.rng
        op = rng.random()
        if op < 0.4:
            return rng.choice(INTERESTING_INTS)
        if op < 0.7:
            return v + rng.randint(-16, 16)
        if op < 0.85:
            return -v
        return v ^ (1 << rng.randrange(64))

    def _span(self, n):
        start = self.rng.randrange(n + 1)
        end = min(n, start + self.rng.choice([1, 1, 2, 4, 8, 32, 256]))
        return start, end

    def text(self, s, pool):
        rng = self.rng
        op = rng.randrange(9)
        at = rng.randrange(len(s) + 1)
        if op == 0 or not s:
            return s[:at] + rng.choice(self.atoms) + s[at:]
        if op == 1:
            return s[:at] + chr(rng.choice([rng.randrange(0x20, 0x7F), rng.randrange(0x100),
                                            rng.randrange(0x110000)])) + s[at:]
        if op == 2:
            a, b = self._span(len(s))
            return s[:a] + s[b:]
        if op == 3:
            a, b = self._span(len(s))
            return s[:b] + s[a:b] * rng.choice([1, 2, 16]) + s[b:]
        if op == 4 and pool:
            other = rng.choice(pool)
            b = rng.randrange(len(other) + 1)
            return s[:at] + other[b:]
        if op == 5:
            return s[:at]
        if op == 6:
            a, b = self._span(len(s))
            return s[:a] + rng.choice(self.atoms) + s[b:]
        if op == 7:
            return s[:at] + rng.choice(self.atoms) * rng.choice([2, 3, 64, 1000]) + s[at:]
        return s.swapcase() if rng.random() < 0.5 else s[::-1]

    def data(self, b, pool):
        rng = self.rng
        buf = bytearray(b)
        op = rng.randrange(8)
        if not buf or op == 0:
            at = rng.randrange(len(buf) + 1)
            buf[at:at] = bytes(rng.randrange(256) for _ in range(rng.choice([1, 2, 4, 16])))
        elif op == 1:
            i = rng.randrange(len(buf))
            buf[i] ^= 1 << rng.randrange(8)
        elif op == 2:
            buf[rng.randrange(len(buf))] = rng.choice(BYTE_VALUES)
        elif op == 3:
            a, c = self._span(len(buf))
            del buf[a:c]
        elif op == 4:
            a, c = self._span(len(buf))
            buf[c:c] = buf[a:c]
        elif op == 5:
            width = rng.choice([2, 4, 8])
            value = rng.choice(INTERESTING_INTS) % (1 << (8 * width))
            i = rng.randrange(len(buf))
            buf[i:i + width] = value.to_bytes(width, rng.choice(["little", "big"]))
        elif op == 6 and pool:
            other = rng.choice(pool)
            i, j = rng.randrange(len(buf) + 1), rng.randrange(len(other) + 1)
            buf = buf[:i] + other[j:]
        else:
            # ASCII digits inside headers (ar sizes, tar octal fields)
            i = rng.randrange(len(buf))
            buf[i] = rng.choice(b"0123456789 -+")
        return bytes(buf)

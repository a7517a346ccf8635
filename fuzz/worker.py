"""One fuzz worker: runs in a child interpreter against the sanitizer
build, feeds one target mutated inputs until its time is up, and writes
before each input its number and text into a shared page, so that the
driver can keep the input that crashed or hung the process.

    worker.py TARGET SEED SECONDS WORKDIR SHARED [REPRODUCE_FILE]
"""

import ast
import mmap
import os
import random
import struct
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import corpus as corpus_mod  # noqa: E402
import mutate  # noqa: E402
import targets  # noqa: E402

HEADER = struct.Struct("<QQQ")  # inputs started, length of the text, inputs finished
SHARED_SIZE = 1 << 20
MAX_TEXT = SHARED_SIZE - HEADER.size
POOL_MAX = 2000


def parse(text):
    """An input from its saved text (a Python literal; Opaque() allowed)."""
    tree = ast.parse(text, mode="eval")
    return eval(compile(tree, "<input>", "eval"), {"__builtins__": {}, "Opaque": mutate.Opaque,
                                                   "nan": float("nan"), "inf": float("inf")})


def main():
    name, seed, seconds, workdir, shared = sys.argv[1:6]
    reproduce = sys.argv[6] if len(sys.argv) > 6 else None
    seed, seconds = int(seed), float(seconds)
    cls = targets.BY_NAME[name]
    corpus = corpus_mod.Corpus(os.path.join(workdir, "corpus")) if reproduce is None else None
    target = cls(corpus)
    pool = target.seeds() if reproduce is None else []
    target.setup(workdir)

    if reproduce is not None:
        with open(reproduce) as f:
            value = parse(f.read())
        try:
            target.run(value)
            print("no exception")
        except targets.Finding:
            raise
        except Exception as e:
            print(f"{type(e).__name__}: {e}")
        target.teardown()
        return

    fd = os.open(shared, os.O_RDWR)
    page = mmap.mmap(fd, SHARED_SIZE)
    rng = random.Random(seed)
    mutator = mutate.Mutator(rng, target.atoms)
    deadline = time.monotonic() + seconds
    started = 0
    try:
        while True:
            if started % 64 == 0 and time.monotonic() > deadline:
                break
            base = rng.choice(pool)
            value = base if started < len(pool) and rng.random() < 0.5 else \
                mutator.mutate(base, pool)
            text = repr(value).encode("utf-8", "surrogatepass")
            if len(text) > MAX_TEXT:
                continue
            started += 1
            page[HEADER.size:HEADER.size + len(text)] = text
            page[:HEADER.size] = HEADER.pack(started, len(text), started - 1)
            try:
                target.run(value)
                answered = False
            except targets.Finding as finding:
                sys.stderr.write(f"FUZZ FINDING: {finding}\n")
                sys.stderr.flush()
                os._exit(70)
            except Exception:
                answered = True
            except BaseException:
                answered = True
            # Inputs that the modules took without an error lead deeper
            # into the format: keep some as bases of later mutations.
            if not answered and len(pool) < POOL_MAX and rng.random() < 0.05:
                pool.append(value)
        page[:HEADER.size] = HEADER.pack(started, 0, started)
    finally:
        target.teardown()


if __name__ == "__main__":
    main()

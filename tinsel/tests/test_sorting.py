"""qsort over arrays of many sizes and element widths (0 and 1 elements
included), bsearch, and the rand48 family, whose sequences for the same
seeds must be those of the system's C library."""

import subprocess

import pytest

from results import key_values, plain_env, run_ok


def test_qsort_sorts_every_size_and_width(target, programs):
    done = target.run(programs("sorting"), "qsort")
    assert (done.returncode, done.stdout.decode()) == (0, "done=1\n")


@pytest.mark.parametrize("mode", ["bsearch", "rand48"])
def test_matches_c(target, programs, system_programs, mode):
    ours = run_ok(target, programs("sorting"), mode)
    system = subprocess.run([str(system_programs("sorting")), mode], check=True,
                            capture_output=True, env=plain_env())
    assert ours == key_values(system.stdout)

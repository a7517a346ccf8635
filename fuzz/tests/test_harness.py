"""The fuzzing harness itself: every target takes its seeds from a corpus
made on this machine (a target that rejects all of them fuzzes nothing),
and a worker that aborts or hangs has its input kept as a reproducer that
--reproduce runs again."""

import os
import subprocess
import sys

import pytest

from testsupport.child import run_python
from testsupport.paths import BUILD_DIR, PYTHON, REPO

FUZZ = REPO / "fuzz"
sys.path.insert(0, str(FUZZ))
import targets  # noqa: E402


@pytest.mark.parametrize("name", [t.name for t in targets.TARGETS])
def test_every_target_takes_its_seeds(tmp_path, name):
    child = run_python(f"""
        import os, sys
        sys.path.insert(0, {str(FUZZ)!r})
        sys.path.insert(0, {str(REPO / "dbus" / "python")!r})
        import corpus, targets
        target = targets.BY_NAME[{name!r}](corpus.Corpus({str(tmp_path / "corpus")!r}))
        seeds = target.seeds()
        target.setup({str(tmp_path)!r})
        failed = []
        for seed in seeds:
            try:
                target.run(seed)
            except Exception as e:
                failed.append(f"{{type(e).__name__}}: {{e}}")
        target.teardown()
        result = [len(seeds), failed]
    """, env={"QUILLON_BUILD_DIR": str(BUILD_DIR)}, timeout=300)
    count, failed = child.result
    assert count > 0 and len(failed) < count, failed


def fuzz(tmp_path, *args):
    env = dict(os.environ, FUZZ_HANG_SECONDS="1")
    return subprocess.run([PYTHON, str(FUZZ / "run.py"), "--build-dir", str(BUILD_DIR), *args],
                          env=env, capture_output=True, text=True, timeout=120, cwd=tmp_path)


def test_abort_and_hang_are_kept_as_reproducers(tmp_path):
    crashes = BUILD_DIR / "fuzz" / "crashes"
    proc = fuzz(tmp_path, "--seconds", "6", "harness-selftest")
    assert proc.returncode == 1, proc.stdout + proc.stderr
    kept = {}
    for entry in sorted(os.listdir(crashes)):
        if entry.startswith("harness-selftest-"):
            kept[entry.rsplit("-", 1)[0]] = (crashes / entry / "input.txt").read_text()
    assert kept.get("harness-selftest-hang") == "('hang',)", proc.stdout
    aborts = {kind: text for kind, text in kept.items() if kind != "harness-selftest-hang"}
    assert list(aborts.values()) == ["('abort',)"], kept
    abort_kind = next(iter(aborts))
    assert "ABRT" in abort_kind, abort_kind

    again = fuzz(tmp_path, "--reproduce", str(crashes / f"{abort_kind}-1"))
    assert again.returncode == 1 and "exit status" in again.stdout, again.stdout + again.stderr

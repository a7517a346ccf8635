"""The import guard stops a run before any test imports a module of ours
from outside the build tree."""

import os
import subprocess

import pytest

from testsupport.paths import MANIFEST, PYTHON, REPO


def run_collect(tmp_path, manifest, pythonpath=""):
    env = dict(os.environ, QUILLON_GUARD_MANIFEST=str(manifest), PYTHONPATH=pythonpath)
    return subprocess.run(
        [PYTHON, "-m", "pytest", "--collect-only", "-q", str(REPO / "tests/test_import_guard.py")],
        cwd=REPO, env=env, capture_output=True, text=True, timeout=120)


def test_real_build_passes(tmp_path):
    proc = run_collect(tmp_path, MANIFEST)
    assert proc.returncode == 0, proc.stderr


def test_module_from_outside_the_tree_fails_the_run(tmp_path):
    outside = tmp_path / "elsewhere"
    outside.mkdir()
    (outside / "fake_deliverable.py").write_text("raise SystemExit('must never be imported')\n")
    manifest = tmp_path / "manifest.txt"
    manifest.write_text(MANIFEST.read_text() + "fake_deliverable\n")

    proc = run_collect(tmp_path, manifest, pythonpath=str(outside))

    assert proc.returncode == 3
    assert "import guard" in proc.stderr
    assert f"fake_deliverable: {outside / 'fake_deliverable.py'}" in proc.stderr
    assert "must never be imported" not in proc.stderr + proc.stdout


@pytest.mark.parametrize("content, message", [
    (None, "build first"),
    ("\n", "lists no modules"),
    ("apt_pkg\nnot_built_anywhere\n", "not_built_anywhere: not found"),
], ids=["no-manifest", "empty-manifest", "missing-module"])
def test_unusable_manifest_fails_the_run(tmp_path, content, message):
    manifest = tmp_path / "manifest.txt"
    if content is not None:
        manifest.write_text(content)
    proc = run_collect(tmp_path, manifest)
    assert proc.returncode == 3
    assert message in proc.stderr

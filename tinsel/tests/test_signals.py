"""Signal handlers and non-local jumps: the three installers, restarting
interrupted calls, setjmp/longjmp with the registers a function keeps,
sigsetjmp/siglongjmp masks, and the assertion report."""

import signal

import pytest

from results import run_ok


def test_handler_variants(target, programs):
    v = run_ok(target, programs("jumps"), "handlers")
    # The one-shot handler runs once and leaves the default behind; the
    # restarting one stays; signal is the restarting one.
    assert (v["first"], v["oneshot.caught"], v["oneshot.handler"], v["oneshot.restart"],
            v["oneshot.resethand"]) == ("1", "10", "default", "0", "1")
    assert (v["previous"], v["restart.caught"], v["restart.handler"], v["restart.restart"],
            v["restart.resethand"]) == ("1", "12", "ours", "1", "0")
    assert (v["again"], v["signal.handler"], v["signal.restart"]) == ("1", "ours", "1")
    assert v["flags.previous"] == "1"
    assert (v["bad"], v["bad.errno"]) == ("1", "22")


@pytest.mark.parametrize("variant,read,err", [
    ("restart", "1", "0"),
    ("signal", "1", "0"),
    ("oneshot", "-1", "4"),
])
def test_interrupted_read(target, programs, variant, read, err):
    v = run_ok(target, programs("jumps"), "restart", variant)
    assert (v["read"], v["errno"], v["caught"]) == (read, err, "14")


def test_setjmp_longjmp(target, programs):
    done = target.run(programs("jumps"), "jumps")
    assert done.returncode == 0, done.stderr
    # longjmp(env, 0) comes back as 1; the values kept in callee-saved
    # integer, floating-point and vector registers survive a jump out of a
    # function that overwrote them.
    assert done.stdout.decode().splitlines() == [
        "setjmp=0", "setjmp=1", "setjmp=42", "setjmp=-5", "fp.jump=7", "fp.sum=468",
        "fp.last=43", "ints=4,5,6", "vr20=1,2,3,3", "vr31=5,6,7,3", "vrsave.kept=1"]


def test_sigsetjmp_masks(target, programs):
    v = run_ok(target, programs("jumps"), "masks")
    # Without the mask saved the jump leaves the mask as it is (also the
    # handler's blocked signal); with it the mask of sigsetjmp is back.
    assert v == {"plain.save0.blocked": "1", "handler.save0.blocked": "1",
                 "plain.save1.blocked": "0", "handler.save1.blocked": "0",
                 "setjmp.blocked": "1"}


def test_assertion_report_reaches_a_pipe(target, programs):
    done = target.run(programs("jumps"), "assert")
    assert done.returncode == -signal.SIGABRT
    lines = done.stdout.decode().splitlines()
    assert lines[0] == "before"
    assert lines[1].startswith("Assertion argc + 1 == 2 failed, file ")
    assert lines[1].split(", ")[1].endswith("jumps.c")
    assert lines[1].split(", line ")[1].isdigit()

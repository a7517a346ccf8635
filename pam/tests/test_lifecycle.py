"""Lifetimes: deallocation ends the transaction and releases what the
object holds, cycles through the callback or the user data are collected,
and many transactions do not grow the process."""

import gc
import os
import sys

import pytest

import PAM
from testsupport.child import run_python


def test_deallocation_ends_the_transaction(service, quiz):
    obj = PAM.pam()
    obj.start(service(quiz.line("noteend\n")), "alice", lambda p, m, d: [])
    obj.authenticate()
    assert quiz.log() == []
    del obj
    assert quiz.log() == [("end", 0)]


def test_deallocation_releases_callback_and_user_data(service):
    def callback(pam, messages, data):
        return []

    data = object()
    before = sys.getrefcount(callback), sys.getrefcount(data)
    obj = PAM.pam()
    obj.start(service("auth required pam_permit.so\n"), "alice", callback)
    obj.setUserData(data)
    obj.authenticate()
    assert (sys.getrefcount(callback), sys.getrefcount(data)) == (before[0] + 1, before[1] + 1)
    del obj
    assert (sys.getrefcount(callback), sys.getrefcount(data)) == before


def test_replaced_callback_and_user_data_are_released(service):
    def first(pam, messages, data):
        return []

    old_data = object()
    before = sys.getrefcount(first), sys.getrefcount(old_data)
    obj = PAM.pam()
    name = service("auth required pam_permit.so\n")
    obj.start(name, "alice", first)
    obj.setUserData(old_data)
    obj.set_item(PAM.PAM_CONV, print)
    obj.setUserData(None)
    assert (sys.getrefcount(first), sys.getrefcount(old_data)) == before
    obj.set_item(PAM.PAM_CONV, first)
    obj.start(name, "alice")
    assert sys.getrefcount(first) == before[0]


class Holder:
    """Keeps the pam object that calls back one of its methods."""

    def __init__(self, name):
        self.pam = PAM.pam()
        self.pam.start(name, "alice", self.converse)
        self.pam.setUserData(self)

    def converse(self, pam, messages, data):
        return [("", 0) for _ in messages]


def test_cycles_through_the_object_are_collected(service, quiz):
    holder = Holder(service(quiz.line("noteend\nmsg 4 hi\nsend\n")))
    holder.pam.authenticate()
    del holder
    gc.collect()
    assert quiz.log()[-1] == ("end", 0)


def test_many_transactions_keep_memory_flat(service):
    name = service("auth required pam_permit.so\n")
    # Under the address sanitizer freed blocks wait in its quarantine,
    # which would count here as growth.
    env = None
    if "ASAN_OPTIONS" in os.environ:
        env = {"ASAN_OPTIONS": os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=0"}
    child = run_python(f"""
        import PAM

        def rss_kib():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * 4

        def converse(pam, messages, data):
            return [("", 0) for _ in messages]

        def cycles(count):
            for i in range(count):
                obj = PAM.pam()
                obj.start({name!r}, "alice", converse)
                obj.setUserData([i])
                obj.authenticate()
                obj.putenv("N=%d" % i)
                obj.getenvlist()
            reused = PAM.pam()
            for i in range(count // 10):
                reused.start({name!r}, "alice", converse)
                reused.authenticate()

        cycles(1000)
        before = rss_kib()
        cycles(10000)
        result = rss_kib() - before
    """, env=env, timeout=600)
    # A handle left behind costs kilobytes: 10,000 of them would show.
    assert child.result < 2048, f"grew by {child.result} KiB over 10,000 transactions"


@pytest.mark.parametrize("ending", ["start again", "deallocation"])
@pytest.mark.parametrize("attempt", ["nothing", "start", "authenticate"])
def test_conversation_while_the_transaction_ends_does_not_reach_python(service, quiz,
                                                                       ending, attempt):
    # A module that converses from its cleanup, as pam_end runs it: the
    # handle is half torn down, so a callback that started again or ran
    # another call on it would make libpam free it twice.
    name = service(quiz.line("convend bye\n"))
    child = run_python(f"""
        import PAM

        calls = []

        def callback(pam, messages, data):
            calls.append(messages)
            try:
                if {attempt!r} == "start":
                    pam.start({name!r}, "bob", callback)
                elif {attempt!r} == "authenticate":
                    pam.authenticate()
            except PAM.error as e:
                calls.append(list(e.args))
            return [("", 0) for _ in messages]

        obj = PAM.pam()
        obj.start({name!r}, "alice", callback)
        obj.authenticate()
        if {ending!r} == "start again":
            obj.start({name!r}, "carol", callback)
        else:
            del obj
        result = calls
    """)
    assert child.result == []
    assert quiz.log() == [("endconv", PAM.PAM_CONV_ERR)]

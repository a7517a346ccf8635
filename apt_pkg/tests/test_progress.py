"""The progress bridges: Python progress objects told of fetch runs (with
the interpreter lock released in between), of opening a cache and of
DepCache.init; exceptions and odd answers in callbacks; Python code in a
callback that reaches back into the running fetcher."""

import gc
import threading
import time
import weakref

import pytest

COUNTERS = ("last_bytes", "current_cps", "current_bytes", "total_bytes", "fetched_bytes",
            "elapsed_time", "current_items", "total_items")


@pytest.fixture
def slow_http(apt_system):
    """Downloads over http limited to 200 kB/s for the test: slow.bin then
    spans several pulses."""
    apt_system.config.set("Acquire::http::Dl-Limit", "200")
    yield
    apt_system.config.clear("Acquire::http::Dl-Limit")


class Recorder:
    """A progress object of the current interface that records each call."""

    def __init__(self):
        self.events = []
        self.pulse_objects = []

    def start(self):
        self.events.append(("start",))

    def stop(self):
        self.events.append(("stop",))

    def fetch(self, desc):
        self.events.append(("fetch", desc.uri, desc.owner.status))

    def done(self, desc):
        self.events.append(("done", desc.uri, desc.owner.status))

    def fail(self, desc):
        self.events.append(("fail", desc.uri, desc.owner.status, desc.owner.error_text))

    def ims_hit(self, desc):
        self.events.append(("ims_hit", desc.uri))

    def pulse(self, acquire):
        self.pulse_objects.append(acquire)
        self.events.append(("pulse",) + tuple(getattr(self, c) for c in COUNTERS))
        return True


def queue(apt_system, acq, http_repo, tmp_path, *names):
    return [apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/{n}", descr=f"blob {n}",
                                   short_descr=n, destfile=str(tmp_path / f"{i}-{n}"))
            for i, n in enumerate(names)]


def test_fetch_callbacks(apt_system, http_repo, tmp_path, blobs):
    progress = Recorder()
    acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "small.txt", "missing")
    assert acq.run() == acq.RESULT_CONTINUE
    assert [f.status for f in files] == [2, 3]
    events = [e for e in progress.events if e[0] != "pulse"]
    small, missing = (f"{http_repo.url}/blobs/{n}" for n in ("small.txt", "missing"))
    assert events[0] == ("start",) and events[-1] == ("stop",)
    assert ("fetch", small, 1) in events and ("done", small, 2) in events
    assert events.index(("fetch", small, 1)) < events.index(("done", small, 2))
    fails = [e for e in events if e[0] == "fail"]
    assert [(e[1], e[2]) for e in fails] == [(missing, 3)]
    assert fails[0][3].startswith("404")
    pulses = [e for e in progress.events if e[0] == "pulse"]
    assert pulses and all(isinstance(v, int) for p in pulses for v in p[1:])
    assert pulses[-1][COUNTERS.index("total_items") + 1] == 2
    assert all(a is acq for a in progress.pulse_objects)


def test_pulse_only_object_fetches(apt_system, http_repo, tmp_path):
    class PulseOnly:
        calls = 0

        def pulse(self, acquire):
            self.calls += 1

    progress = PulseOnly()
    acq = apt_system.Acquire(progress)
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    assert acq.run() == acq.RESULT_CONTINUE
    assert f.status == f.STAT_DONE and progress.calls > 0


@pytest.mark.parametrize("answer, result", [
    pytest.param(False, 2, id="False-cancels"),
    pytest.param(0, 2, id="zero-cancels"),
    pytest.param(None, 0, id="None-continues"),
    pytest.param(True, 0, id="True-continues"),
    pytest.param(1, 0, id="one-continues"),
    pytest.param("x", 0, id="text-continues"),
    pytest.param(-1, 0, id="negative-continues"),
    pytest.param(256, 0, id="past-a-byte-continues"),
])
def test_pulse_answer(apt_system, http_repo, tmp_path, answer, result):
    class Answer:
        def pulse(self, acquire):
            return answer

    acq = apt_system.Acquire(Answer())
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "medium.bin")
    assert acq.run() == result
    assert (f.status == f.STAT_DONE) == (result == acq.RESULT_CONTINUE)


@pytest.mark.parametrize("progress", [None, object()], ids=["None", "no-methods"])
def test_progress_without_methods_fetches(apt_system, http_repo, tmp_path, progress):
    acq = apt_system.Acquire(progress)
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    assert acq.run() == acq.RESULT_CONTINUE
    assert f.status == f.STAT_DONE


def test_raising_callbacks_neither_stop_nor_crash_the_fetch(apt_system, http_repo, tmp_path,
                                                            capfd):
    class Raising:
        def __getattr__(self, name):
            if name not in ("start", "stop", "fetch", "done", "fail", "ims_hit", "pulse",
                            "media_change"):
                raise AttributeError(name)

            def method(*args):
                raise RuntimeError(f"raised in {name}")
            return method

    acq = apt_system.Acquire(Raising())
    ok, missing = queue(apt_system, acq, http_repo, tmp_path, "small.txt", "missing")
    assert acq.run() == acq.RESULT_CONTINUE
    assert ok.status == ok.STAT_DONE and missing.status == missing.STAT_ERROR
    err = capfd.readouterr().err
    for name in ("start", "fetch", "done", "fail", "pulse", "stop"):
        assert f"Error in function {name}\n" in err
        assert f"RuntimeError: raised in {name}" in err


def test_system_exit_in_a_callback_is_printed_not_obeyed(apt_system, http_repo, tmp_path,
                                                         capfd):
    class Exiting:
        def pulse(self, acquire):
            raise SystemExit(3)

    acq = apt_system.Acquire(Exiting())
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    assert acq.run() == acq.RESULT_CONTINUE
    assert "Error in function pulse" in capfd.readouterr().err


def test_older_interface(apt_system, http_repo, tmp_path):
    class Old:
        def __init__(self):
            self.calls = []
            self.pulsed = False

        def updateStatus(self, uri, descr, short_descr, code):
            self.calls.append(("brief", short_descr, code))

        def update_status_full(self, uri, descr, short_descr, code, size, partial):
            self.calls.append(("full", short_descr, code))

        def pulse(self, acquire):
            self.pulsed = True

    progress = Old()
    acq = apt_system.Acquire(progress)
    ok, missing = queue(apt_system, acq, http_repo, tmp_path, "small.txt", "missing")
    # No pulse call for the older interface, and no cancel either.
    assert acq.run() == acq.RESULT_CONTINUE
    assert ok.status == ok.STAT_DONE and not progress.pulsed
    assert hasattr(progress, "current_bytes")
    by_item = {n: [c[::2] for c in progress.calls if c[1] == n] for n in ("small.txt", "missing")}
    assert by_item["small.txt"] == [("full", 1), ("brief", 1), ("full", 0), ("brief", 0)]
    assert by_item["missing"][-2:] == [("full", 2), ("brief", 2)]


@pytest.fixture
def one_retry(apt_system):
    apt_system.config.set("Acquire::Retries", "1")
    yield
    apt_system.config.clear("Acquire::Retries")


def test_older_interface_retried_failure(apt_system, tmp_path, one_retry):
    # Nothing listens on port 1: the connection fails, the item is retried
    # once (looking done in between) and fails for good.
    class Old:
        def __init__(self):
            self.codes = []

        def updateStatus(self, uri, descr, short_descr, code):
            self.codes.append(code)

    progress = Old()
    acq = apt_system.Acquire(progress)
    f = apt_system.AcquireFile(acq, "http://127.0.0.1:1/x", destdir=str(tmp_path))
    acq.run()
    assert f.status == f.STAT_TRANSIENT_NETWORK_ERROR
    assert progress.codes == [4, 2, 2]


def test_update_status_is_the_new_name_of_the_brief_call(apt_system, http_repo, tmp_path):
    class Brief:
        def __init__(self):
            self.codes = []

        def update_status(self, uri, descr, short_descr, code):
            self.codes.append(code)

    progress = Brief()
    acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    acq.run()
    assert files[0].status == 2
    assert progress.codes == [1, 0]


def test_interpreter_lock_released_during_the_fetch(apt_system, http_repo, tmp_path,
                                                    slow_http):
    ticks = []
    stop = threading.Event()

    def ticker():
        while not stop.is_set():
            ticks.append(time.monotonic())
            time.sleep(0.005)

    class Progress:
        def pulse(self, acquire):
            return True

    acq = apt_system.Acquire(Progress())
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "slow.bin")
    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        start = time.monotonic()
        acq.run(100000)
        end = time.monotonic()
    finally:
        stop.set()
        thread.join()
    assert f.status == f.STAT_DONE
    assert end - start > 0.2
    assert len([t for t in ticks if start < t < end]) > 10


def test_throttled_item_spans_several_pulses(apt_system, http_repo, tmp_path, slow_http):
    progress = Recorder()
    acq = apt_system.Acquire(progress)
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "slow.bin")
    acq.run(50000)
    names = [e[0] for e in progress.events]
    first, last = names.index("fetch"), names.index("done")
    assert names[first:last].count("pulse") >= 3
    current = [e[COUNTERS.index("current_bytes") + 1] for e in progress.events[first:last]
               if e[0] == "pulse"]
    assert current == sorted(current) and current[-1] > 0


class Reentrant(Recorder):
    """Reaches back into the running fetcher from its callbacks."""

    def __init__(self, action):
        super().__init__()
        self.action = action
        self.errors = []
        self.kept = []

    def pulse(self, acquire):
        try:
            self.action(self, acquire)
        except Exception as e:
            self.errors.append(type(e).__name__)
        return True


@pytest.mark.parametrize("action", [
    pytest.param(lambda self, acq: acq.run(), id="run"),
    pytest.param(lambda self, acq: acq.shutdown(), id="shutdown"),
])
def test_run_and_shutdown_refused_during_the_run(apt_system, http_repo, tmp_path, action):
    progress = Reentrant(action)
    acq = apt_system.Acquire(progress)
    (f,) = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    assert acq.run() == acq.RESULT_CONTINUE
    assert progress.errors and set(progress.errors) == {"RuntimeError"}
    assert f.status == f.STAT_DONE


def test_dropping_the_last_acquirefile_in_a_callback(apt_system, http_repo, tmp_path):
    class Dropping(Recorder):
        def fetch(self, desc):
            super().fetch(desc)
            self.files.clear()

    progress = Dropping()
    acq = apt_system.Acquire(progress)
    progress.files = queue(apt_system, acq, http_repo, tmp_path, "small.txt", "medium.bin")
    assert acq.run() == acq.RESULT_CONTINUE
    # The fetcher kept the items and finished them.
    assert [i.status for i in acq.items] == [2, 2]
    assert sum(1 for e in progress.events if e[0] == "done") == 2
    acq.shutdown()
    assert acq.items == []


def test_queueing_from_a_callback(apt_system, http_repo, tmp_path):
    class Queueing(Recorder):
        def start(self):
            super().start()
            self.later = queue(apt_system, self.acq, http_repo, tmp_path, "medium.bin")

    progress = Queueing()
    acq = progress.acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    acq.run()
    assert files[0].status == 2
    assert progress.later[0].status == progress.later[0].STAT_DONE
    del progress.acq


def test_objects_from_callbacks_used_after_the_run(apt_system, http_repo, tmp_path):
    class Keeping(Recorder):
        def __init__(self):
            super().__init__()
            self.descs, self.workers, self.current = [], [], []

        def fetch(self, desc):
            super().fetch(desc)
            self.descs.append(desc)

        def pulse(self, acquire):
            self.workers.extend(acquire.workers)
            self.current.extend(w.current_item for w in acquire.workers
                                if w.current_item is not None)
            return True

    progress = Keeping()
    acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "small.txt", "medium.bin")
    acq.run()
    assert [f.status for f in files] == [2, 2]
    assert progress.descs and progress.workers
    # Descriptors are copies; their items are read from the fetcher.
    assert {d.uri for d in progress.descs} == {f"{http_repo.url}/blobs/{n}"
                                               for n in ("small.txt", "medium.bin")}
    assert all(d.owner.status == 2 for d in progress.descs)
    for d in progress.current:
        assert d.shortdesc in ("small.txt", "medium.bin")
    acq.shutdown()
    for d in progress.descs + progress.current:
        assert d.uri
        with pytest.raises(ValueError):
            d.owner.status
    del acq
    gc.collect()
    for w in progress.workers:
        with pytest.raises(ValueError, match="Acquire has been shutdown"):
            w.current_item


@pytest.mark.parametrize("name", ["slow.bin", "missing"], ids=["done", "fail"])
def test_workers_read_when_an_item_ends(apt_system, http_repo, tmp_path, slow_http, name):
    # The library frees the queue entry of an ending item before done()
    # and fail(), while the worker still points at it: the worker reads
    # as idle then.  While the item is fetched, it reads it.
    def read(workers):
        return [(w.current_item and w.current_item.uri, w.current_size, w.total_size,
                 w.resumepoint) for w in workers]

    class Reading(Recorder):
        def __init__(self):
            super().__init__()
            self.ends, self.fetching = [], set()

        def end(self, desc):
            self.ends += read(self.acq.workers)

        done = fail = end

        def pulse(self, acquire):
            self.fetching.update(uri for uri, *_ in read(acquire.workers))

    progress = Reading()
    acq = progress.acq = apt_system.Acquire(progress)
    (f,) = queue(apt_system, acq, http_repo, tmp_path, name)
    acq.run(50000)
    del progress.acq
    assert progress.ends and set(progress.ends) == {(None, 0, 0, 0)}
    if name == "slow.bin":
        assert f.status == f.STAT_DONE and f.desc_uri in progress.fetching


def test_progress_storing_its_acquire_in_callbacks_is_collected(apt_system, http_repo,
                                                                tmp_path):
    progress = Recorder()
    ref = weakref.ref(progress)
    acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "small.txt")
    acq.run()
    assert progress.pulse_objects  # holds acq: a cycle through the bridge
    del progress, acq, files
    gc.collect()
    assert ref() is None


# ---- operation progress ----------------------------------------------

class OpRecorder:
    def __init__(self):
        self.updates = []
        self.dones = 0

    def update(self):
        self.updates.append((self.op, self.subop, self.major_change, self.percent))

    def done(self):
        self.dones += 1


def check_op_reports(progress):
    assert progress.updates and progress.dones >= 1
    for op, subop, major, percent in progress.updates:
        assert isinstance(op, str) and op and isinstance(subop, str)
        assert major in (0, 1) and 0.0 <= percent <= 100.0


def test_cache_open_reports_to_a_python_object(apt_system):
    progress = OpRecorder()
    cache = apt_system.Cache(progress)
    check_op_reports(progress)
    assert len(cache) > 0


def test_depcache_init_reports_to_a_python_object(apt_system, cache):
    progress = OpRecorder()
    apt_system.DepCache(cache).init(progress)
    check_op_reports(progress)


def test_op_progress_exceptions_are_printed(apt_system, capfd):
    class Raising:
        def update(self):
            raise ValueError("in update")

        def done(self):
            raise ValueError("in done")

    cache = apt_system.Cache(Raising())
    assert len(cache) > 0
    err = capfd.readouterr().err
    assert "Error in function update\n" in err and "ValueError: in done" in err


def test_items_of_a_cancelled_run_are_left_to_the_fetcher(apt_system, http_repo, tmp_path,
                                                          slow_http):
    class Cancel:
        def pulse(self, acquire):
            return any(i.status == i.STAT_FETCHING for i in acquire.items) is False

    acq = apt_system.Acquire(Cancel())
    files = queue(apt_system, acq, http_repo, tmp_path, "slow.bin", "small.txt")
    assert acq.run() == acq.RESULT_CANCELLED
    fetching = sum(f.status == f.STAT_FETCHING for f in files)
    assert fetching >= 1
    del files  # fetching items stay queued; nothing is left half-dequeued
    assert len(acq.items) == fetching
    acq.shutdown()
    assert acq.items == []


def test_run_after_a_cancelled_run_is_refused(apt_system, http_repo, tmp_path):
    # The library never resumes fetches that a cancelled run abandoned: a
    # further run would wait for them for ever.
    class CancelFirst:
        cancel = True
        pulses = 0

        def pulse(self, acquire):
            self.pulses += 1
            return not self.cancel and self.pulses < 100  # a run that hangs ends

    progress = CancelFirst()
    acq = apt_system.Acquire(progress)
    files = queue(apt_system, acq, http_repo, tmp_path, "medium.bin", "small.txt")
    assert acq.run(10000) == acq.RESULT_CANCELLED
    progress.cancel, progress.pulses = False, 0
    with pytest.raises(RuntimeError, match="cancelled run"):
        acq.run(10000)
    assert progress.pulses == 0
    acq.shutdown()
    files = queue(apt_system, acq, http_repo, tmp_path, "medium.bin", "small.txt")
    assert acq.run(10000) == acq.RESULT_CONTINUE
    assert [f.status for f in files] == [files[0].STAT_DONE] * 2


@pytest.fixture
def cdrom_uri(apt_system, tmp_path):
    """A cdrom: URI of a disc APT knows but that is not in the drive, so
    that fetching it asks for a media change."""
    mount = tmp_path / "cdrom"
    mount.mkdir()
    known = tmp_path / "cdroms.list"
    ident = "0123456789abcdef0123456789abcdef-2"
    known.write_text(f'CD::{ident} "Test Disc 1";\nCD::{ident}::Label "Test Disc 1";\n')
    options = {"Acquire::cdrom::mount": str(mount), "APT::CDROM::NoMount": "true",
               "Dir::State::cdroms": str(known)}
    for key, value in options.items():
        apt_system.config.set(key, value)
    yield "cdrom:[Test Disc 1]/pool/main/x.deb", str(mount) + "/"
    for key in options:
        apt_system.config.clear(key)


@pytest.mark.parametrize("answers, asked", [
    pytest.param([None], 1, id="None-refuses"),
    pytest.param([False], 1, id="False-refuses"),
    pytest.param(["yes"], 1, id="text-refuses"),
    pytest.param([ValueError("no")], 1, id="raising-refuses"),
    pytest.param([True, None], 2, id="True-accepts"),
    pytest.param([1, 0], 2, id="one-accepts"),
])
def test_media_change_answer(apt_system, cdrom_uri, tmp_path, capfd, answers, asked):
    uri, drive = cdrom_uri

    class Media:
        def __init__(self):
            self.calls = []

        def media_change(self, media, drive):
            self.calls.append((media, drive))
            answer = answers[min(len(self.calls), len(answers)) - 1]
            if isinstance(answer, Exception):
                raise answer
            return answer

    progress = Media()
    acq = apt_system.Acquire(progress)
    f = apt_system.AcquireFile(acq, uri, destdir=str(tmp_path))
    acq.run()
    assert progress.calls == [("Test Disc 1", drive)] * asked
    assert f.status == f.STAT_ERROR
    if isinstance(answers[0], Exception):
        assert "Error in function media_change" in capfd.readouterr().err


def test_media_change_older_name_first(apt_system, cdrom_uri, tmp_path):
    class Both:
        calls = []

        def mediaChange(self, media, drive):
            self.calls.append("mediaChange")
            return False

        def media_change(self, media, drive):
            self.calls.append("media_change")
            return False

    progress = Both()
    acq = apt_system.Acquire(progress)
    f = apt_system.AcquireFile(acq, cdrom_uri[0], destdir=str(tmp_path))
    acq.run()
    assert progress.calls == ["mediaChange"] and f.status == f.STAT_ERROR

"""apt_pkg.Acquire and its items: queueing files from http:, copy: and
file: URIs, expected hashes, totals, statuses and error texts, and the
lifetime of the wrappers around the fetcher's records."""

import gc
import hashlib
import weakref

import pytest


def sha256(data):
    return "SHA256:" + hashlib.sha256(data).hexdigest()


def blob_uri(http_repo, fetch_repo, scheme, name):
    if scheme == "http":
        return f"{http_repo.url}/blobs/{name}"
    return f"{scheme}:{fetch_repo.root}/blobs/{name}"


@pytest.mark.parametrize("scheme", ["http", "copy", "file"])
def test_fetch_files_by_scheme(apt_system, http_repo, fetch_repo, blobs, tmp_path, scheme):
    acq = apt_system.Acquire()
    files = [apt_system.AcquireFile(acq, blob_uri(http_repo, fetch_repo, scheme, name),
                                    hash=sha256(data), size=len(data), descr=name,
                                    short_descr=name, destdir=str(tmp_path))
             for name, data in blobs.items()]
    assert acq.total_needed == sum(map(len, blobs.values()))
    assert acq.run() == apt_system.Acquire.RESULT_CONTINUE
    for f, (name, data) in zip(files, blobs.items()):
        assert (f.status, f.complete, f.error_text) == (f.STAT_DONE, True, "")
        assert f.filesize == len(data)
        assert f.destfile == str(tmp_path / name)
        assert (tmp_path / name).read_bytes() == data


def test_missing_and_mismatching_files_fail(apt_system, http_repo, blobs, tmp_path):
    acq = apt_system.Acquire()
    good = blobs["small.txt"]
    missing = apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/nothing-here",
                                     destdir=str(tmp_path))
    wrong = apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/small.txt",
                                   hash=sha256(b"other"), destfile=str(tmp_path / "wrong"))
    right = apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/small.txt", hash=sha256(good),
                                   destfile=str(tmp_path / "right"))
    acq.run()
    assert missing.status == missing.STAT_ERROR
    assert missing.error_text.startswith("404")
    assert wrong.status == wrong.STAT_AUTH_ERROR and not wrong.complete
    assert "Hash Sum mismatch" in wrong.error_text
    assert right.status == right.STAT_DONE and right.complete
    assert not (tmp_path / "wrong").exists()


@pytest.mark.parametrize("kwargs", [
    pytest.param({}, id="no-hash"),
    pytest.param({"hash": ""}, id="empty-text"),
    pytest.param({"hash": "sha256"}, id="good-sha256"),
    pytest.param({"hash": "md5-32-digits"}, id="bare-md5-digits"),
    pytest.param({"hash": "list"}, id="hashstringlist"),
])
def test_accepted_hash_forms(apt_system, http_repo, blobs, tmp_path, kwargs):
    data = blobs["small.txt"]
    forms = {"sha256": sha256(data), "md5-32-digits": hashlib.md5(data).hexdigest()}
    if kwargs.get("hash") == "list":
        hashes = apt_system.HashStringList()
        hashes.append(apt_system.HashString(sha256(data)))
        kwargs = {"hash": hashes}
    elif kwargs.get("hash") in forms:
        kwargs = {"hash": forms[kwargs["hash"]]}
    acq = apt_system.Acquire()
    f = apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/small.txt",
                               destdir=str(tmp_path), **kwargs)
    acq.run()
    assert f.status == f.STAT_DONE


@pytest.mark.parametrize("text", [
    pytest.param("0123abcd" * 8, id="digits-without-type"),
    pytest.param("FROB:0123abcd", id="unknown-type"),
    pytest.param("SHA256:", id="empty-value"),
    pytest.param(":0123abcd", id="empty-type"),
])
def test_unreadable_hash_text_is_refused(apt_system, text, tmp_path):
    acq = apt_system.Acquire()
    with pytest.raises(ValueError, match="is not a hash"):
        apt_system.AcquireFile(acq, "copy:/nonexistent", hash=text, destdir=str(tmp_path))
    with pytest.warns(DeprecationWarning), pytest.raises(ValueError, match="is not a hash"):
        apt_system.AcquireFile(acq, "copy:/nonexistent", md5=text, destdir=str(tmp_path))
    assert acq.items == []


def test_hash_text_with_a_nul_is_refused(apt_system, blobs, tmp_path):
    # Cut at the NUL, the text would still name a usable hash.
    text = sha256(blobs["small.txt"]) + "\0trailing"
    acq = apt_system.Acquire()
    with pytest.raises(ValueError, match="embedded null character"):
        apt_system.AcquireFile(acq, "copy:/nonexistent", hash=text, destdir=str(tmp_path))
    with pytest.raises(ValueError, match="embedded null character"):
        apt_system.AcquireFile(acq, "copy:/nonexistent", md5=text, destdir=str(tmp_path))
    assert acq.items == []


def test_md5_keyword_warns_and_hash_wins(apt_system, http_repo, blobs, tmp_path):
    data = blobs["small.txt"]
    acq = apt_system.Acquire()
    uri = f"{http_repo.url}/blobs/small.txt"
    with pytest.warns(DeprecationWarning, match="md5 keyword is deprecated"):
        by_md5 = apt_system.AcquireFile(acq, uri, md5=hashlib.md5(b"x").hexdigest(),
                                        destfile=str(tmp_path / "a"))
    with pytest.warns(DeprecationWarning):
        by_hash = apt_system.AcquireFile(acq, uri, hash=sha256(data),
                                         md5=hashlib.md5(b"x").hexdigest(),
                                         destfile=str(tmp_path / "b"))
    acq.run()
    assert by_md5.status == by_md5.STAT_AUTH_ERROR
    assert by_hash.status == by_hash.STAT_DONE


@pytest.mark.parametrize("kwargs, error, text", [
    pytest.param({"hash": 42}, TypeError,
                 "'hash' value must be an apt_pkg.HashStringList or a string", id="hash-int"),
    pytest.param({"size": -1}, ValueError, "size must not be negative", id="negative-size"),
    pytest.param({"size": 2**31}, OverflowError, "", id="size-over-32-bit"),
    pytest.param({"destdir": 3}, TypeError, "", id="destdir-int"),
])
def test_bad_arguments(apt_system, kwargs, error, text):
    acq = apt_system.Acquire()
    with pytest.raises(error, match=text):
        apt_system.AcquireFile(acq, "copy:/nonexistent", **kwargs)
    assert acq.items == []


def test_owner_must_be_an_acquire(apt_system):
    with pytest.raises(TypeError):
        apt_system.AcquireFile(object(), "copy:/nonexistent")


def test_items_follow_the_queue(apt_system, tmp_path):
    acq = apt_system.Acquire()
    a = apt_system.AcquireFile(acq, "copy:/nonexistent/a", destdir=str(tmp_path))
    b = apt_system.AcquireFile(acq, "copy:/nonexistent/b", destdir=str(tmp_path))
    items = acq.items
    assert [type(i) for i in items] == [apt_system.AcquireItem] * 2
    assert [i.desc_uri for i in items] == ["copy:/nonexistent/a", "copy:/nonexistent/b"]
    del a
    assert [i.desc_uri for i in acq.items] == ["copy:/nonexistent/b"]
    with pytest.raises(ValueError, match="has been shut down"):
        items[0].status
    assert items[1].desc_uri == b.desc_uri


@pytest.mark.parametrize("dropped", [0, 1], ids=["first", "second"])
def test_dropping_one_of_two_files_of_the_same_uri(apt_system, fetch_repo, blobs, tmp_path,
                                                   dropped):
    # The library fetches both through one queue entry; dropping one file
    # must neither take the other's fetch along nor leave the entry
    # pointing at the dropped item.
    uri = f"copy:{fetch_repo.root}/blobs/small.txt"
    acq = apt_system.Acquire()
    files = [apt_system.AcquireFile(acq, uri, destfile=str(tmp_path / name))
             for name in ("a", "b")]
    del files[dropped]
    assert acq.run() == acq.RESULT_CONTINUE
    (kept,) = files
    assert kept.status == kept.STAT_DONE
    assert open(kept.destfile, "rb").read() == blobs["small.txt"]


def test_item_attributes(apt_system, tmp_path):
    acq = apt_system.Acquire()
    f = apt_system.AcquireFile(acq, "copy:/nonexistent/a", size=7, destdir=str(tmp_path))
    assert (f.status, f.complete, f.local, f.partialsize) == (f.STAT_IDLE, False, False, 0)
    assert f.id == 0
    f.id = 2**64 - 1
    assert acq.items[0].id == 2**64 - 1
    for bad, error, text in (("x", TypeError, "value must be integer."),
                             (-1, OverflowError, ""), (2**64, OverflowError, "")):
        with pytest.raises(error, match=text):
            f.id = bad
    assert f.id == 2**64 - 1
    with pytest.warns(DeprecationWarning, match="AcquireItem.mode is deprecated"):
        assert f.mode == f.active_subprocess
    assert repr(f).startswith("<apt_pkg.AcquireFile object:Status: 0 Complete: 0 Local: 0 ")
    assert f"DestFile:'{tmp_path}/a' DescURI: 'copy:/nonexistent/a'" in repr(f)


def test_item_getters_after_shutdown_raise(apt_system, tmp_path):
    acq = apt_system.Acquire()
    f = apt_system.AcquireFile(acq, "copy:/nonexistent/a", destdir=str(tmp_path))
    listed = acq.items[0]
    acq.shutdown()
    assert acq.items == []
    for obj in (f, listed):
        for attr in ("status", "complete", "destfile", "desc_uri", "id", "error_text"):
            with pytest.raises(ValueError, match=r"Acquire\(\) has been shut down"):
                getattr(obj, attr)
        with pytest.raises(ValueError):
            obj.id = 1
        with pytest.raises(ValueError):
            repr(obj)
    del f  # the item is gone: nothing is deleted twice


def test_listed_item_keeps_its_acquire(apt_system, tmp_path):
    acq = apt_system.Acquire()
    f = apt_system.AcquireFile(acq, "copy:/nonexistent/a", destdir=str(tmp_path))
    listed = acq.items[0]
    del acq  # the listed item keeps the Acquire, and so the record
    assert listed.desc_uri == "copy:/nonexistent/a"
    del f  # dequeues the item: the listed view no longer reads it
    with pytest.raises(ValueError):
        listed.status


def test_items_listed_while_a_collection_queues_more(apt_system, tmp_path):
    # A collection may run while the list is built (each wrapper is a new
    # object); a finalizer it calls that queues files on the same fetcher
    # moves the queue, which the listing must not read from its old place.
    acq = apt_system.Acquire()
    files = [apt_system.AcquireFile(acq, f"copy:/nonexistent/{i}", destdir=str(tmp_path))
             for i in range(3)]
    state = {"listing": False, "queued_while_listing": False}

    class QueuesWhenCollected:
        def __init__(self):
            self.cycle = self

        def __del__(self):
            state["queued_while_listing"] = state["listing"]
            files.extend(apt_system.AcquireFile(acq, f"copy:/nonexistent/late{i}",
                                                destdir=str(tmp_path)) for i in range(100))

    gc.collect()
    gc.disable()
    QueuesWhenCollected()
    gc.enable()
    threshold = gc.get_threshold()
    gc.set_threshold(1)
    try:
        state["listing"] = True
        items = acq.items
        state["listing"] = False
    finally:
        gc.set_threshold(*threshold)
    assert state["queued_while_listing"]
    assert [i.desc_uri for i in items] == [f.desc_uri for f in files]


def test_run_again_and_shutdown_again(apt_system, http_repo, tmp_path):
    acq = apt_system.Acquire()
    f = apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/small.txt",
                               destdir=str(tmp_path))
    assert acq.run() == acq.RESULT_CONTINUE
    assert acq.run(100000) == acq.RESULT_CONTINUE
    assert f.status == f.STAT_DONE
    acq.shutdown()
    acq.shutdown()
    assert acq.run() == acq.RESULT_CONTINUE


def test_workers_after_run(apt_system, http_repo, tmp_path):
    # The run ends its workers: they are read at its end, idle, in stop().
    class Progress:
        def stop(self):
            self.workers = self.acquire.workers
            self.seen = {(w.current_item, w.current_size, w.total_size, w.resumepoint,
                          type(w.status)) for w in self.workers}

    progress = Progress()
    acq = progress.acquire = apt_system.Acquire(progress)
    apt_system.AcquireFile(acq, f"{http_repo.url}/blobs/small.txt", destdir=str(tmp_path))
    acq.run()
    del progress.acquire
    assert progress.workers and progress.seen == {(None, 0, 0, 0, str)}
    assert acq.workers == []
    for w in progress.workers:
        with pytest.raises(ValueError, match="Acquire has been shutdown"):
            w.status


def test_get_lock(apt_system, tmp_path):
    acq = apt_system.Acquire()
    assert acq.get_lock(str(tmp_path)) is None
    assert (tmp_path / "lock").exists()
    (tmp_path / "file").write_text("")
    with pytest.raises(apt_system.Error):
        apt_system.Acquire().get_lock(str(tmp_path / "file"))


def test_get_lock_is_held_against_other_processes(apt_system, child, tmp_path):
    acq = apt_system.Acquire()
    acq.get_lock(str(tmp_path))
    res = child(f"""
        import apt_pkg
        apt_pkg.init()
        try:
            apt_pkg.Acquire().get_lock({str(tmp_path)!r})
        except apt_pkg.Error as e:
            result = str(e)
    """)
    assert res.result is not None and res.result.startswith("E:")
    del acq


def test_acquire_is_subclassable(apt_system):
    class Mine(apt_system.Acquire):
        pass
    acq = Mine(progress=None)
    assert isinstance(acq, apt_system.Acquire)
    assert acq.run() == acq.RESULT_CONTINUE


def test_progress_object_referring_to_its_acquire_is_collected(apt_system):
    class Progress:
        pass
    progress = Progress()
    ref = weakref.ref(progress)
    progress.acquire = apt_system.Acquire(progress)
    del progress
    gc.collect()
    assert ref() is None


def test_deleting_acquire_frees_its_progress_object(apt_system):
    class Progress:
        pass
    progress = Progress()
    ref = weakref.ref(progress)
    acq = apt_system.Acquire(progress)
    del progress
    assert ref() is not None
    del acq
    assert ref() is None


def test_run_with_a_negative_interval_raises(apt_system, tmp_path):
    acq = apt_system.Acquire(object())
    f = apt_system.AcquireFile(acq, f"copy:{tmp_path}/nothing", destdir=str(tmp_path))
    with pytest.raises(apt_system.Error, match="select"):
        acq.run(-1)
    acq.shutdown()
    with pytest.raises(ValueError):
        f.status

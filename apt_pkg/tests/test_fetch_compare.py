"""apt_pkg.Acquire against libapt-pkg's fetcher driven from C++: the same
queue (found, missing, mismatching, verified and throttled files over
http, copy: and file:) run by each with a recording progress object, in
a process each, must end with the same result and items and report the
same callbacks for every item."""

import hashlib
import os
import subprocess
from collections import defaultdict

import pytest

from testsupport.child import run_python

# Runs the queue from standard input in a child interpreter and prints
# the record in the format of the C++ program (fetch_record).
PYTHON_RECORDER = r"""
import sys
import apt_pkg

apt_pkg.init()
for opt in OPTIONS:
    key, _, value = opt.partition("=")
    apt_pkg.config.set(key, value)

def one_line(text):
    return text.replace("\n", "\\n")

class Recorder:
    def start(self):
        print("start")
    def stop(self):
        print("stop")
    def pulse(self, acquire):
        print(f"pulse {self.current_items} {self.total_items} {self.current_bytes} "
              f"{self.total_bytes} {self.fetched_bytes}")
        return True
    def fetch(self, desc):
        print(f"fetch {desc.uri}\t{desc.owner.status}")
    def done(self, desc):
        print(f"done {desc.uri}\t{desc.owner.status}")
    def fail(self, desc):
        print(f"fail {desc.uri}\t{desc.owner.status}\t{one_line(desc.owner.error_text)}")
    def ims_hit(self, desc):
        print(f"ims_hit {desc.uri}")
    def media_change(self, media, drive):
        print("media_change")
        return False

acq = apt_pkg.Acquire(Recorder())
files = []
for line in QUEUE.splitlines():
    uri, hash, size, descr, short, destdir, destfile = line.split("\t")
    files.append(apt_pkg.AcquireFile(acq, uri, hash=hash, size=int(size or 0), descr=descr,
                                     short_descr=short, destdir=destdir, destfile=destfile))
print(f"result {acq.run(PULSE)}")
for i in acq.items:
    print(f"item {i.desc_uri}\t{i.status}\t{int(i.complete)}\t{int(i.local)}\t{i.filesize}"
          f"\t{i.partialsize}\t{one_line(i.error_text)}\t{i.destfile}")
"""

PULSE = 100000
OPTIONS = ["Acquire::http::Dl-Limit=200"]


def queue_lines(http_repo, fetch_repo, blobs, dest):
    def sha256(name):
        return "SHA256:" + hashlib.sha256(blobs[name]).hexdigest()

    http = f"{http_repo.url}/blobs"
    local = f"{fetch_repo.root}/blobs"
    rows = [
        (f"{http}/small.txt", sha256("small.txt"), len(blobs["small.txt"]), "verified"),
        (f"{http}/missing-one", "", 0, "missing"),
        (f"{http}/medium.bin", sha256("small.txt"), 0, "mismatching"),
        (f"{http}/slow.bin", sha256("slow.bin"), len(blobs["slow.bin"]), "throttled"),
        (f"copy:{local}/small.txt", sha256("small.txt"), 0, "copied"),
        (f"copy:{local}/missing-two", "", 0, "copy-missing"),
        (f"file:{local}/medium.bin", "", 0, "file"),
    ]
    return "\n".join(f"{uri}\t{h}\t{size}\tthe {short} file\t{short}\t{dest}\t"
                     for uri, h, size, short in rows) + "\n"


def parse(record, dest):
    """(result, items, events by URI, all event names) of a record, with
    the destination directory taken out of the item lines."""
    lines = record.replace(str(dest), "DEST").splitlines()
    result = [l for l in lines if l.startswith("result ")]
    items = [l for l in lines if l.startswith("item ")]
    by_uri = defaultdict(list)
    names = []
    for line in lines:
        name, _, rest = line.partition(" ")
        if name in ("fetch", "done", "fail", "ims_hit"):
            uri, _, detail = rest.partition("\t")
            by_uri[uri].append((name, detail))
        if name in ("start", "stop", "pulse", "fetch", "done", "fail", "ims_hit",
                    "media_change"):
            names.append((name, rest.partition("\t")[0]))
    return result, items, dict(by_uri), names


def run_cxx(program, env, queue):
    argv = [str(program), "--pulse", str(PULSE)]
    for opt in OPTIONS:
        argv += ["-o", opt]
    done = subprocess.run(argv, input=queue, env=env, capture_output=True, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout


def run_ours(env, queue):
    code = (f"QUEUE = {queue!r}\nPULSE = {PULSE}\nOPTIONS = {OPTIONS!r}\n" + PYTHON_RECORDER)
    return run_python(code, env=env).stdout


@pytest.fixture(scope="module")
def records(apt_world, http_repo, fetch_repo, blobs, fetch_record, tmp_path_factory):
    env = dict(os.environ, **apt_world.env)
    out = {}
    for name, run in (("cxx", lambda q: run_cxx(fetch_record, env, q)),
                      ("ours", lambda q: run_ours(env, q))):
        dest = tmp_path_factory.mktemp(f"fetch-{name}")
        out[name] = parse(run(queue_lines(http_repo, fetch_repo, blobs, dest)), dest)
    return out


def test_same_outcome_as_the_library_run_from_cxx(records):
    c_result, c_items = records["cxx"][:2]
    o_result, o_items = records["ours"][:2]
    assert o_result == c_result == ["result 0"]
    assert o_items == c_items
    statuses = [line.split("\t")[1] for line in o_items]
    # verified, missing (404), mismatching, throttled, copied, missing, file
    assert statuses == ["2", "3", "4", "2", "2", "3", "2"]
    assert "404" in o_items[1] and "Hash Sum mismatch" in o_items[2]


def test_same_callbacks_for_every_item(records):
    c_events, o_events = records["cxx"][2], records["ours"][2]
    assert set(o_events) == set(c_events)
    for uri, events in c_events.items():
        assert o_events[uri] == events, uri


def test_run_is_framed_and_pulsed_alike(records):
    for name in ("cxx", "ours"):
        names = records[name][3]
        assert names[0] == ("start", "") and names[-1] == ("stop", ""), name
        throttled = [i for i, (n, uri) in enumerate(names) if uri.endswith("/slow.bin")]
        first, last = throttled[0], throttled[-1]
        pulses = sum(1 for n, _ in names[first:last] if n == "pulse")
        assert pulses >= 3, (name, pulses)

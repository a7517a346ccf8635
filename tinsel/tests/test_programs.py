"""Programs built with the compiler wrappers, run natively and under
qemu-ppc64le: start-up tables, exit order and status, errno, the wrappers
and the allocator."""

import os
import signal
import subprocess
import time

import pytest

from results import key_values, run_ok


@pytest.mark.parametrize("page_size", [None, 65536])
def test_startup_tables(target, programs, page_size):
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    env = {"TINSEL_ONE": "1", "TINSEL_TWO": "two words", "PATH": "/usr/bin"}
    done = target.run(programs("startup"), "first", "second arg", "", page_size=page_size,
                      env=env)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.decode().splitlines()
    assert lines[:5] == ["argc=4", f"argv={programs('startup')}", "argv=first",
                         "argv=second arg", "argv="]
    assert sorted(l for l in lines if l.startswith("env=")) == ["env=TINSEL_ONE=1",
                                                          "env=TINSEL_TWO=two words"]
    v = key_values(done.stdout)
    expected_page = page_size or os.sysconf("SC_PAGE_SIZE")
    assert int(v["pagesize"]) == expected_page
    assert int(v["pageshift"]) == expected_page.bit_length() - 1
    assert v["environ_is_envp"] == v["pagesize_is_aux"] == v["entry_is_main"] == "1"
    assert v["uid_aux"] == v["uid"] == str(os.getuid())


def test_stack_parsing_on_synthetic_stacks(target, programs):
    v = run_ok(target, programs("startup"))
    assert (v["synthetic.argc"], v["synthetic.argv0_null"], v["synthetic.envp_offset"]) == \
        ("0", "1", "2")
    assert (v["synthetic.env0"], v["synthetic.env1"]) == ("A=1", "B=2")
    # Type 40 skipped, the later AT_PAGESZ wins, types 1 and 32 kept.
    assert (v["synthetic.pagesz"], v["synthetic.aux32"], v["synthetic.aux1"],
            v["synthetic.nonzero"]) == ("65536", "77", "5", "3")
    assert (v["synthetic2.argc"], v["synthetic2.argv0"]) == ("1", "prog")


@pytest.mark.parametrize("mode,status,output", [
    ("0", 3, "c 3 arg\nb\na\n"),
    ("1", 9, "again\nc 9 arg\nb\na\n"),     # a handler that calls exit goes on
    ("2", 4, ""),                           # _exit runs no handlers
    ("3", 5, "c 5 arg\nb\na\n"),            # main's result is exit's status
])
def test_exit_handlers_and_status(target, programs, mode, status, output):
    done = target.run(programs("exits"), mode)
    assert (done.returncode, done.stdout.decode()) == (status, output)


def test_errno_of_failing_calls(target, programs, tmp_path):
    os.chmod(tmp_path, 0o755)
    v = run_ok(target, programs("calls"), "errors", tmp_path)
    assert v == {
        "read_badfd": "-1", "read_badfd.errno": "9", "getpid_ok": "1",
        "errno_after_success": "9",                     # success leaves errno alone
        "close_badfd": "-1", "close_badfd.errno": "9",
        "open_missing": "-1", "open_missing.errno": "2",
        "unlink_dir.errno": "21", "mkdir_exists.errno": "17",
        "write_ok": "0", "errno_kept": "77",
        "creat_ok": "1", "setgid": "0", "setuid": "0",
        "open_denied": "-1", "open_denied.errno": "13",  # as uid 65534
        "kill_init.errno": "1",
    }


def test_priority_wrappers(target, programs):
    v = run_ok(target, programs("calls"), "prio")
    # The kernel answers 20 - nice; the wrapper gives the nice value back.
    assert (v["prio0"], v["prio5"], v["prio8"], v["prio19"], v["prio_minus19"]) == \
        ("0", "5", "8", "19", "-19")
    assert v["nice3"] != "-1"
    assert (v["bad_which"], v["bad_which.errno"]) == ("-1", "22")


def test_sleep_cut_short_returns_the_seconds_left(target, programs):
    v = run_ok(target, programs("calls"), "sleep")
    assert (v["sleep_left"], v["signal"], v["sleep_zero"], v["usleep"]) == ("3", "14", "0", "0")


def test_abort(target, programs):
    # A handler that returns: the process still ends, with status 255.
    done = target.run(programs("calls"), "abort")
    assert (done.returncode, done.stdout) == (255, b"aborting\n")
    # Blocked and unhandled: unblocked and delivered.
    done = target.run(programs("calls"), "blocked")
    assert done.stdout == b"blocked=1\n"
    assert done.returncode == -signal.SIGABRT


def test_wrappers_over_files_sockets_and_processes(target, programs, tmp_path):
    v = run_ok(target, programs("calls"), "misc", tmp_path)
    assert v["getcwd"] == str(tmp_path)
    assert (v["getcwd_small_null"], v["getcwd_small.errno"]) == ("1", "34")
    assert all(v[k] == "1" for k in ("creat", "fstat_isreg", "statfs_bsize_positive",
                                     "waitpid_is_child", "wait_is_child", "getpgrp_is_pgid"))
    assert (v["creat_write"], v["fstat_size"], v["cloexec_flag"], v["cloexec_missing"]) == \
        ("3", "3", "1", "-1")
    assert (v["umount_notmounted"], v["umount.errno"]) == ("-1", "22")
    assert (v["unlink2"], v["unlink2_again.errno"]) == ("0", "2")
    assert (v["send"], v["recv"], v["ppoll_empty"], v["ppoll_ready"], v["pselect"]) == \
        ("4", "4", "0", "1", "1")
    assert (v["child_status"], v["vfork_status"], v["wait_none.errno"]) == ("7", "8", "10")
    assert v["raise_ignored"] == "0"


HEAP_FLAGS = ("-Wno-array-bounds", "-Wno-alloc-size-larger-than", "-Wno-use-after-free")


@pytest.mark.parametrize("page_size", [None, 65536])
def test_allocator_sizes_and_failures(target, programs, page_size):
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "sizes", page_size=page_size)
    assert (v["size1"], v["size32"], v["size33"]) == ("64", "64", "96")
    assert v["aligned"] == v["adjacent"] == v["first_region_mapped"] == "1"
    # The first allocation maps one 64 KiB region; the next ones use it.
    assert (v["first_map_new"], v["second_map_new"]) == ("1", "0")
    assert (v["malloc0_null"], v["malloc0_errno"]) == ("1", "55")
    for case in ("malloc_huge", "malloc_max", "calloc_overflow", "realloc_huge"):
        assert (v[f"{case}_null"], v[f"{case}.errno"]) == ("1", "12"), case
    assert v["realloc_huge_kept"] == "1"
    assert v["calloc_zeroed"] == "300"
    assert (v["realloc300_same"], v["realloc200_moved"], v["realloc200_kept"]) == \
        ("1", "1", "200")
    assert v["realloc_grow_kept"] == v["realloc_null_is_malloc"] == v["realloc_zero_null"] == "1"


@pytest.mark.parametrize("page_size", [None, 65536])
def test_allocator_maps_and_gives_back(target, programs, page_size):
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "big", page_size=page_size)
    # 200 KiB + header in a 256 KiB region, all of it unmapped on free.
    assert (v["big_size"], v["big_map_new"], v["big_region_end_mapped"],
            v["big_region_beyond_mapped"]) == ("204832", "1", "1", "0")
    assert (v["big_unmapped"], v["big_map_after_free"]) == ("1", "0")
    assert v["middle_unmapped"] == v["small_still_mapped"] == v["fragment_reused"] == "1"


def test_program_break(target, programs):
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "brk")
    assert v["sbrk0_aligned"] == v["sbrk100_is_old"] == v["sbrk_unchanged"] == "1"
    assert int(v["sbrk_grew"]) == 128                 # 100 rounded up to 32
    assert (v["sbrk_refused"], v["sbrk_refused.errno"]) == ("-1", "12")
    assert (v["brk_refused"], v["brk_errno_untouched"], v["brk_back"]) == ("-1", "0", "0")


@pytest.mark.parametrize("page_size", [None, 65536])
@pytest.mark.parametrize("slots", [512, 150_000], ids=["340 live", "100000 live"])
def test_allocator_stress(target, programs, page_size, slots):
    """Random malloc, free and realloc with content checks; two thirds of
    the slots are live at a time."""
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    ops = 1_000_000
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "stress", ops, "s", slots, timeout=300,
               page_size=page_size)
    assert (v["stress_ops"], v["stress_bad"], v["stress_nulls"]) == (str(ops), "0", "0")
    assert int(v["stress_live_max"]) >= slots * 0.66


def test_kernel_records_match_the_host(target, programs, tmp_path):
    """stat, statfs, utsname, sysinfo, rusage, timeval, sigaction, iovec and
    pollfd as the program reads them agree with what the host reports."""
    path = tmp_path / "file"
    path.write_bytes(b"x" * 5000)
    os.utime(path, ns=(1_000_000_123, 1_234_567_890_123_456_789))
    v = run_ok(target, programs("layouts"), path, tmp_path)
    for prefix, st in (("file.", os.stat(path)), ("fd.", os.stat(path)),
                       ("null.", os.lstat("/dev/null")), ("dir.", os.stat(tmp_path))):
        got = {k[len(prefix):]: int(x) for k, x in v.items() if k.startswith(prefix)}
        assert got == {"dev": st.st_dev, "ino": st.st_ino, "nlink": st.st_nlink,
                       "mode": st.st_mode, "uid": st.st_uid, "gid": st.st_gid,
                       "rdev": st.st_rdev, "size": st.st_size, "blksize": st.st_blksize,
                       "blocks": st.st_blocks, "mtime": st.st_mtime_ns // 10**9,
                       "mtime_nsec": st.st_mtime_ns % 10**9,
                       "ctime": st.st_ctime_ns // 10**9}, prefix
    vfs = os.statvfs(tmp_path)
    assert (int(v["statfs.bsize"]), int(v["statfs.frsize"]), int(v["statfs.namelen"]),
            int(v["fstatfs.namelen"]), int(v["statfs.blocks"]), int(v["statfs.files"])) == \
        (vfs.f_bsize, vfs.f_frsize, vfs.f_namemax, vfs.f_namemax, vfs.f_blocks, vfs.f_files)
    assert int(v["statfs.type"]) > 0
    uts = os.uname()
    assert (v["uname.sysname"], v["uname.release"]) == (uts.sysname, uts.release)
    assert v["uname.machine"] == target.arch
    assert int(v["sysinfo.totalram_bytes"]) == \
        os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    assert v["sysinfo.procs_positive"] == "1" and int(v["sysinfo.uptime"]) > 0
    assert v["rusage.utime_usec_ok"] == v["rusage.stime_usec_ok"] == "1"
    assert v["rusage.minflt_positive"] == "1" and 0 < int(v["rusage.maxrss_kib"]) < 10**7
    assert abs(int(v["timeval.sec"]) - time.time()) < 60 and v["timeval.usec_ok"] == "1"
    assert (v["sigaction.handler_same"], v["sigaction.restart"], v["sigaction.mask"],
            v["sigaction.blocked_in_handler"]) == ("1", "1", str(1 << (signal.SIGUSR2 - 1)), "1")
    assert (v["writev"], v["readv"], v["readv.split"]) == ("5", "5", "1")
    assert (v["poll"], v["poll.revents0"], v["poll.revents1"], v["poll.fd1"]) == \
        ("2", "1", "4", "1")
    assert (v["bind"], v["sendto"], v["recvfrom"], v["recvfrom.len"],
            v["recvfrom.same_address"]) == ("0", "5", "5", "16", "1")


@pytest.mark.parametrize("page_size", [None, 65536])
@pytest.mark.parametrize("units,extra", [(2, 32), (2, 96), (2, 0), (1, 32), (3, 4128)])
def test_allocator_gives_back_whole_pages(target, programs, page_size, units, extra):
    """A free block of units * 64 KiB + extra bytes at a region start: the
    whole pages before its tail go back unless that would leave less than
    64 KiB; a tail under 64 bytes grows by a page so that it can stay a
    free block."""
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    page = page_size or os.sysconf("SC_PAGE_SIZE")
    size = units * 65536 + extra
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "giveback", units, extra,
               page_size=page_size)
    assert (v["gb.size"], v["gb.page_aligned"]) == (str(size), "1")
    # A block of whole regions fills its region: the next block is in a
    # region of its own, wherever the kernel put it.
    assert size % 65536 == 0 or v["gb.guard_follows"] == "1"
    tail = size % page
    if 0 < tail < 64:
        tail += page
    gone = size - tail if size >= tail + 65536 else 0
    assert int(v["gb.unmapped"]) == gone
    if tail or not gone:
        # The fragment (or the whole block when nothing went back) stays
        # free, ends at the next block and is the next first fit.
        left = tail if gone else size
        assert (v["gb.frag_type"], v["gb.frag_size"], v["gb.frag_ends_at_guard"],
                v["gb.frag_reused"]) == ("1", str(left), "1", "1")


def test_allocator_merges_both_neighbours(target, programs):
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "coalesce")
    assert (v["co.adjacent"], v["co.merged_size"], v["co.merged_type"], v["co.refit"],
            v["co.guard_size"]) == ("1", str(3 * 1056), "1", "1", "64")


def test_flags_and_ioctl_numbers_of_each_target(target, programs, tmp_path):
    """The open flags, ioctl numbers and locking flags whose values differ
    between the targets do what they name."""
    v = run_ok(target, programs("flags"), tmp_path)
    assert v == {
        "directory_on_file": "-1", "directory_on_file.errno": "20", "directory_on_dir": "1",
        "nofollow_on_link": "-1", "nofollow_on_link.errno": "40", "largefile_ok": "1",
        "fionread": "0", "fionread.count": "3", "fionbio": "0", "fionbio.nonblock": "1",
        "tcgets_pipe": "-1", "tcgets_pipe.errno": "25",
        "ptmx": "1", "tiocgptn": "0", "tiocsptlck": "0", "slave_opens": "1",
        "tcgets_pty": "0", "tcsets_pty": "0", "tiocswinsz": "0", "tiocgwinsz": "0",
        "winsize.row": "33", "winsize.col": "101",
        "map_locked": "1", "mlockall": "0", "mcl_current_locks": "1",
        "mlockall_future": "0", "mcl_future_locks": "1",
    }


def test_signal_mask_wait_and_id_wrappers(target, programs):
    v = run_ok(target, programs("calls"), "signals")
    assert (v["usleep"], v["usleep_full"]) == ("0", "1")
    assert (v["sigpending"], v["sigpending.usr1"], v["handled_while_blocked"]) == ("0", "1", "0")
    assert (v["sigsuspend"], v["sigsuspend.errno"], v["handled_in_suspend"]) == ("-1", "4", "1")
    assert (v["pselect"], v["pselect.errno"], v["pselect_cut_short"],
            v["handled_in_pselect"]) == ("-1", "4", "1", "2")
    assert (v["wait3_is_child"], v["wait3_status"], v["wait3_usage"]) == ("1", "3", "1")
    assert (v["setegid"], v["seteuid"], v["ids"], v["gids"]) == ("0", "0", "65534", "65534")
    assert (v["seteuid_back"], v["setegid_back"], v["setpgrp_child"]) == ("0", "0", "0")


@pytest.mark.parametrize("page_size", [None, 65536])
def test_allocator_keeps_a_head_fragment(target, programs, page_size):
    """A free run that starts inside a page keeps that page's part as a
    free block (grown by a page when under 64 bytes) and gives back the
    whole pages after it."""
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    page = page_size or os.sysconf("SC_PAGE_SIZE")
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "headfrag", page_size=page_size)
    if v["hf.layout"] == "apart":
        pytest.skip("the kernel did not map the two regions next to each other")
    size, offset = int(v["hf.size"]), int(v["hf.start_in_page"])
    head = (page - offset) % page
    if 0 < head < 64:
        head += page
    assert head and size >= head + 65536          # the case this test is about
    assert (v["hf.frag_type"], v["hf.frag_size"]) == ("1", str(head))
    assert (int(v["hf.first_gone"]), int(v["hf.gone"])) == (head, size - head)


@pytest.mark.parametrize("size", [64, 96, 992, 1024, 1056, 1152, 2016, 2048, 4096, 4128, 61440],
                         ids=lambda size: f"{size} B")
def test_allocator_size_class_boundaries(target, programs, size):
    """A free block is found again by a request of its own size or one 32
    bytes smaller, and never handed to one 32 bytes larger, on both sides
    of every kind of class edge: the smallest block, the largest block of
    an exact class, the first classes of a power of two and inside one."""
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "class", size)
    assert (v["cb.size"], v["cb.between"]) == (str(size), "1")
    assert v["cb.same_reuses"] == v["cb.larger_elsewhere"] == "1"
    assert v.get("cb.smaller_reuses", "1") == "1"


def test_allocator_merges_across_classes(target, programs):
    """Neighbours of 96, 1120 and 5024 bytes merge into one free block of
    6240, filed under its own class; splitting it files the rest anew."""
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "crossmerge")
    assert v == {"cm.adjacent": "1", "cm.merged_type": "1", "cm.merged_size": "6240",
                 "cm.top_takes_front": "1", "cm.rest_found": "1"}


@pytest.mark.parametrize("page_size", [None, 65536])
def test_allocator_gives_back_among_many_live_blocks(target, programs, page_size):
    """200 large blocks among 20,400 live small ones: freeing each gives
    its pages back, new regions fill the holes where the kernel puts them
    there, and the live blocks and the address-ordered chain stay whole."""
    if page_size and not target.runner:
        pytest.skip("only the emulator can set another page size")
    v = run_ok(target, programs("heap", *HEAP_FLAGS), "holes", page_size=page_size)
    assert (v["holes.given_back"], v["holes.bad"]) == ("200", "0")
    assert v["chain.used"] == "20400"
    assert (v["chain.disorder"], v["chain.broken"], v["chain.unmerged"]) == ("0", "0", "0")

"""The image's layout and the programs' link against it."""

import re
import subprocess

import pytest


def readelf(target, *args):
    return subprocess.run([target.readelf, "-W", *args], check=True, capture_output=True,
                          text=True).stdout


def test_image_layout(target):
    header = readelf(target, "-h", str(target.image))
    assert re.search(r"Type:\s+EXEC", header)
    assert re.search(r"Entry point address:\s+0xf000200\b", header)
    if target.arch == "ppc64le":
        assert re.search(r"Machine:\s+PowerPC64", header)
        assert re.search(r"Flags:\s+0x2, abiv2", header)
    headers = [line.split() for line in readelf(target, "-l", str(target.image)).splitlines()
               if re.match(r"\s+(LOAD|GNU_STACK|GNU_RELRO|NULL|NOTE|INTERP|DYNAMIC|PHDR|"
                           r"GNU_PROPERTY|GNU_EH_FRAME)\s", line)]
    assert [h[0] for h in headers] == ["LOAD", "LOAD", "GNU_STACK", "GNU_RELRO"]
    text, data, stack, relro = headers
    assert text[2] == "0x000000000f000000" and text[1] == "0x000000"
    assert text[-2:] == ["E", "0x10000"] and text[-3] == "R"
    assert data[-2:] == ["RW", "0x10000"] and int(data[2], 16) > int(text[2], 16)
    assert stack[-2] == "RW"
    # The read-only-after-start part is the start of the data segment.
    assert relro[2] == data[2] and relro[-2] == "R"


def test_installed_image_has_no_symbols(target):
    sections = readelf(target, "-S", str(target.image))
    assert ".symtab" not in sections and ".strtab" not in sections
    assert "_start" in readelf(target, "-s", str(target.syms))


def test_programs_name_the_image_and_need_nothing_else(target, programs):
    prog = programs("exits")
    text = readelf(target, "-l", "-d", str(prog))
    assert f"[Requesting program interpreter: {target.image}]" in text
    assert "There is no dynamic section" in text
    header = readelf(target, "-h", "-s", str(prog))
    entry = int(re.search(r"Entry point address:\s+(0x[0-9a-f]+)", header).group(1), 16)
    main = next(int(line.split()[1], 16) for line in header.splitlines()
                if line.split()[-1:] == ["main"])
    assert entry == main


def test_ppc64le_calls_into_the_image_restore_the_toc(target, programs):
    if target.arch != "ppc64le":
        pytest.skip("the TOC is a powerpc64 matter")
    dump = subprocess.run([target.objdump, "-d", str(programs("calls"))], check=True,
                          capture_output=True, text=True).stdout.splitlines()
    # Every call that leaves the program (through a linker stub, or
    # straight to an address in the image) restores the program's TOC.
    calls = 0
    for i, line in enumerate(dump):
        m = re.search(r"\bbl\s+([0-9a-f]+) <(.*)>", line)
        if not m:
            continue
        if "branch" in m.group(2) or 0xf000000 <= int(m.group(1), 16) < 0x10000000:
            calls += 1
            assert re.search(r"ld\s+r2,24\(r1\)", dump[i + 1]), (line, dump[i + 1])
    assert calls > 20


def test_ppc64le_every_image_function_sets_the_absolute_toc(target):
    """Programs enter the image's functions at their global entry through
    stubs that do not set r12: each function either loads the image's TOC
    as a constant, or is a leaf that neither uses r2 nor calls anything.
    The non-local jumps are leaves that keep the caller's r2 in the jump
    buffer and put it back."""
    if target.arch != "ppc64le":
        pytest.skip("the TOC is a powerpc64 matter")
    symbols = readelf(target, "-s", str(target.syms)).splitlines()
    toc = next(int(line.split()[1], 16) for line in symbols if line.split()[-1:] == [".TOC."])
    functions = {}
    for line in symbols:
        f = line.split()
        if len(f) >= 8 and f[3] == "FUNC" and int(f[2]) > 0:
            functions.setdefault(int(f[1], 16), (int(f[2]), f[-1], "<localentry>: 8" in line))
    dump = subprocess.run([target.objdump, "-d", "--no-show-raw-insn", str(target.syms)],
                          check=True, capture_output=True, text=True).stdout
    insns = {}
    for line in dump.splitlines():
        m = re.match(r"\s*([0-9a-f]+):\s+(\S+)\s*(\S*)", line)
        if m:
            insns[int(m.group(1), 16)] = (m.group(2), m.group(3))
    # No TOC pointer is derived from r12 anywhere (TOC-relative addresses
    # built in r12, as zlib's code does, are fine).
    assert not any(op.startswith("r2,r12") for _, op in insns.values())
    assert len(functions) > 150
    for addr, (size, name, local8) in functions.items():
        body = [insns[a] for a in range(addr, addr + size, 4) if a in insns]
        first = body[:2]
        absolute = False
        if len(first) == 2 and first[0][0] == "lis" and first[1][0] == "addi":
            hi = first[0][1].split(",")
            lo = first[1][1].split(",")
            absolute = (hi[0] == "r2" and lo[:2] == ["r2", "r2"]
                        and (int(hi[1]) << 16) + int(lo[2]) == toc)
        if local8:
            assert absolute, (name, first)
        elif name in ("setjmp", "sigsetjmp", "longjmp", "siglongjmp"):
            assert not any(mn in ("bl", "bla", "bctrl", "blrl") for mn, _ in body), name
        elif not absolute:
            # (ori r2,r2,0 is the assembler's alignment no-op.)
            assert not any(mn in ("bl", "bla", "bctrl", "blrl")
                           or re.search(r"\br2\b", op) and (mn, op) != ("ori", "r2,r2,0")
                           for mn, op in body), name


def test_kernel_log_call_leaves_the_logging_name_free(target):
    """The kernel's log-buffer call is __sys_syslog only: the C name
    syslog belongs to the formatted logging service."""
    names = {line.split()[-1]: line.split()[1]
             for line in readelf(target, "-s", str(target.syms)).splitlines()
             if " GLOBAL " in line}
    assert "__sys_syslog" in names and "syslog" in names
    assert names["syslog"] != names["__sys_syslog"]


def test_compiler_wrapper_modes_and_paths_with_spaces(target, tmp_path):
    """Flags reach the compiler; -E, -S and -c stop where the compiler
    would; objects link into a program; spaces in paths are kept."""
    where = tmp_path / "dir with spaces"
    where.mkdir()
    source = where / "say it.c"
    source.write_text('#include <unistd.h>\n'
                      'int main(void) { write(1, WORDS "\\n", sizeof WORDS); return 0; }\n')
    cc = [str(target.cc), "-DWORDS=\"said so\""]

    def wrap(*args):
        return subprocess.run(cc + list(args), check=True, capture_output=True, text=True,
                              cwd=where).stdout
    assert 'write(1, "said so" "\\n"' in wrap("-E", str(source))
    wrap("-S", str(source), "-o", str(where / "say it.s"))
    assert "main:" in (where / "say it.s").read_text()
    wrap("-c", str(source), "-o", str(where / "say it.o"))
    assert "REL" in readelf(target, "-h", str(where / "say it.o"))
    wrap(str(where / "say it.o"), "-o", str(where / "say it"))
    done = target.run(where / "say it")
    assert (done.returncode, done.stdout) == (0, b"said so\n")
    assert f"program interpreter: {target.image}]" in readelf(target, "-l", str(where / "say it"))


def test_image_objects_depend_on_their_headers(target):
    """Each object's dependency file names that object, so that a changed
    header rebuilds it (the powerpc64le objects go through assembly)."""
    depfiles = sorted((target.image.parent / "obj").glob("*.d"))
    assert len(depfiles) >= 5
    for dep in depfiles:
        rule = dep.read_text().split(":", 1)
        assert rule[0].strip() == str(dep.with_suffix(".o")), dep.name
        if dep.name.endswith("_c.d"):
            assert "/include/common/" in rule[1], dep.name


def test_relro_covers_the_pointer_tables_and_the_got(target):
    segments = readelf(target, "-l", str(target.syms))
    relro = next(line.split() for line in segments.splitlines()
                 if line.split()[:1] == ["GNU_RELRO"])
    lo = int(relro[2], 16)
    hi = lo + int(relro[5], 16)
    sections = {}
    for line in readelf(target, "-S", str(target.syms)).splitlines():
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
        if m:
            sections[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16))
    inside = [".data.rel.ro"] + ([".got"] if target.arch == "ppc64le" else [])
    for name in inside:
        start, size = sections[name]
        assert lo <= start and start + size <= hi, name
    # Written data follows it, from the next 64 KiB boundary.
    assert hi % 0x10000 == 0
    assert all(sections[name][0] >= hi for name in (".data", ".bss") if name in sections)

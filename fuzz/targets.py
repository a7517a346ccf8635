"""The fuzz targets: for each, its seeds (made from the corpus) and the
function that hands one input to the modules.  An input is a tuple of
plain values; what a target raises as a Python exception is an answer,
not a finding.  A target raises Finding for a wrong result that is no
crash (an extraction outside its target directory)."""

import os
import shutil
import struct


class Finding(Exception):
    """A defect the target saw itself, reported like a crash."""


class Target:
    name = None
    atoms = ()
    extra_preload = ()      # libraries preloaded after the sanitizer runtime
    env = {}

    def __init__(self, corpus):
        self.corpus = corpus

    def seeds(self):
        raise NotImplementedError

    def setup(self, workdir):
        """Runs once in the worker before the first input."""
        self.workdir = workdir

    def run(self, value):
        raise NotImplementedError

    def teardown(self):
        pass

    def leftovers(self, pid):
        """Paths outside the work directory that the worker of that pid
        made and a worker ended early cannot remove."""
        return []


def attempt(fn, *args):
    """fn(*args), whose Python exception is an answer like any other."""
    try:
        return fn(*args)
    except Exception:
        return None


def call(fn, args):
    return fn(*args) if isinstance(args, (tuple, list)) else fn(args)


class Calls(Target):
    """Inputs (label, args): the call of that label with those arguments.
    The mutator changes the arguments and now and then the label."""

    def table(self):
        """label -> (function, list of seed argument tuples)."""
        raise NotImplementedError

    def setup(self, workdir):
        super().setup(workdir)
        self.calls = self.table()

    def seeds(self):
        self.calls = self.table()
        return [(label, args) for label, (_, seeds) in self.calls.items() for args in seeds]

    def run(self, value):
        label, args = value
        entry = self.calls.get(label)
        if entry is not None:
            call(entry[0], args)


# apt_pkg

class AptDepends(Target):
    name = "apt_pkg-depends"

    def seeds(self):
        return [(text, strip, arch, src) for text in self.corpus.depends
                for strip, arch, src in [(1, None, 1), (0, "amd64", 0)]][:800]

    def setup(self, workdir):
        super().setup(workdir)
        import apt_pkg
        apt_pkg.init()
        self.apt_pkg = apt_pkg

    def run(self, value):
        text, strip, arch, src = value
        fn = self.apt_pkg.parse_src_depends if src else self.apt_pkg.parse_depends
        if arch is None:
            fn(text, strip)
        else:
            fn(text, strip, arch)


class AptVersions(Calls):
    name = "apt_pkg-versions"
    atoms = ("~", "+", "-", ":", ".", "<<", ">>", "<=", ">=", "=", "!=")

    def table(self):
        import apt_pkg
        apt_pkg.init()
        versions = self.corpus.versions[:100] or ["1.0"]
        pairs = list(zip(versions, versions[1:] + versions[:1]))
        return {
            "version_compare": (apt_pkg.version_compare, [(a, b) for a, b in pairs]),
            "check_dep": (apt_pkg.check_dep, [(a, op, b) for (a, b), op in
                                              zip(pairs, ["<=", ">=", "<<", ">>", "=", "<", ">"] * 30)]),
            "upstream_version": (apt_pkg.upstream_version, [(v,) for v in versions]),
            "hashes": (lambda data: [apt_pkg.md5sum(data), apt_pkg.sha256sum(data)],
                       [(v.encode(),) for v in versions[:5]]),
            "gettext": (apt_pkg.gettext, [("Yes", "quillon"), ("No",)]),
        }


class AptTagFile(Target):
    name = "apt_pkg-tagfile"
    atoms = (":", "\n ", "\n\n", "\n.\n", "Package:", "-----BEGIN PGP SIGNED MESSAGE-----\n")

    def seeds(self):
        s = self.corpus.stanzas
        order = ["Package", "Version", "Depends"]
        edits = [("rewrite", "Version", "2.0"), ("rename", "Depends", "Pre-Depends"),
                 ("remove", "Description", "")]
        return [(s[i], s[i] + s[(i + 1) % len(s)], i % 2 == 0, order[:i % 4], edits[:i % 4])
                for i in range(min(300, len(s)))]

    def setup(self, workdir):
        super().setup(workdir)
        import apt_pkg
        self.apt_pkg = apt_pkg
        # TagSection writes text it cannot parse to standard error.
        self.fd = os.memfd_create("tagfile")
        self.out = os.memfd_create("tagfile-write")

    def _edits(self, edits):
        make = {"rewrite": self.apt_pkg.TagRewrite, "rename": self.apt_pkg.TagRename,
                "remove": lambda name, _: self.apt_pkg.TagRemove(name)}
        tags = []
        for edit in edits if isinstance(edits, (list, tuple)) else ():
            if isinstance(edit, (list, tuple)) and len(edit) == 3 and edit[0] in make:
                tags.append(attempt(make[edit[0]], edit[1], edit[2]) or edit)
            else:
                tags.append(edit)
        return tags

    def run(self, value):
        section_text, file_text, as_bytes, order, edits = value
        apt_pkg = self.apt_pkg
        try:
            section = apt_pkg.TagSection(section_text, bool(as_bytes))
            for key in section.keys():
                section.get(key)
                section.find_raw(key)
                section.find_flag(key)
            str(section) if not as_bytes else section.bytes()
            os.ftruncate(self.out, 0)
            os.lseek(self.out, 0, os.SEEK_SET)
            attempt(section.write, self.out, order, self._edits(edits))
        except (ValueError, TypeError, UnicodeError):
            pass
        data = file_text.encode("utf-8", "surrogateescape") if isinstance(file_text, str) \
            else bytes(file_text)
        os.ftruncate(self.fd, 0)
        os.pwrite(self.fd, data, 0)
        os.lseek(self.fd, 0, os.SEEK_SET)
        with apt_pkg.TagFile(self.fd, bool(as_bytes)) as tf:
            for section in tf:
                len(section)
                "Package" in section
        os.lseek(self.fd, 0, os.SEEK_SET)
        tf = apt_pkg.TagFile(self.fd)
        while tf.step():
            tf.offset()
        tf.jump(0)


class AptConfiguration(Target):
    name = "apt_pkg-configuration"
    atoms = ("#include ", "#clear ", "::", "{", "};", '"";', "/", "//", "/*", "*/")

    def seeds(self):
        conf_d = os.path.join(self.corpus.workdir, "conf.d")
        texts = self.corpus.configs + [f"#include {conf_d}/;\n", f'#include "{conf_d}/a.conf";\n']
        argvs = [["prog", "-o", "a::b=c", "-c", "x", "--flag", "file"], ["prog", "--", "-x"],
                 ["apt-get", "-qq", "--no-install-recommends", "install", "x"]]
        options = [[("o", "option", "", "ArbItem"), ("c", "config-file", "", "ConfigFile"),
                    ("q", "quiet", "quiet", "IntLevel"), ("f", "flag", "a::flag", "Boolean")],
                   [("h", "help", "help"), ("x", None, "x", "HasArg")]]
        keys = ["APT", "APT::Get", "Dir::Etc", "a::b", "List"]
        return [(t, options[i % 2], argvs[i % 3], keys[i % len(keys)])
                for i, t in enumerate(texts)]

    def setup(self, workdir):
        super().setup(workdir)
        import apt_pkg
        self.apt_pkg = apt_pkg
        self.path = os.path.join(workdir, "fuzz.conf")

    def run(self, value):
        text, options, argv, key = value
        apt_pkg = self.apt_pkg
        with open(self.path, "w", encoding="utf-8", errors="surrogateescape") as f:
            f.write(text)
        for reader in (apt_pkg.read_config_file, apt_pkg.read_config_file_isc):
            cnf = apt_pkg.Configuration()
            try:
                reader(cnf, self.path)
            except apt_pkg.Error:
                pass
            cnf.dump()
            cnf.keys()
            cnf.list(key)
            cnf.value_list(key)
            cnf.find(key)
            cnf.find_file(key)
            cnf.find_dir(key)
            cnf.find_i(key)
            cnf.find_b(key)
            if key in cnf:
                sub = cnf.subtree(key)
                sub.keys()
                sub.my_tag()
                del cnf[key]
                sub.dump()
        cnf = apt_pkg.Configuration()
        apt_pkg.parse_commandline(cnf, options, argv)


# apt_inst

# member name ending -> the decompressing program
COMPRESSORS = {"": "", ".gz": "gzip", ".xz": "xz", ".zst": "zstd", ".bz2": "bzip2",
               ".lzma": "lzma"}


class AptInstArchives(Target):
    name = "apt_inst-archives"

    def seeds(self):
        return [(d,) for d in self.corpus.debs]

    def setup(self, workdir):
        super().setup(workdir)
        import apt_inst
        import apt_pkg
        self.apt_inst, self.apt_pkg = apt_inst, apt_pkg
        self.path = os.path.join(workdir, "fuzz.deb")
        self.box = os.path.join(workdir, "box")

    def _fresh_box(self):
        if os.path.exists(self.box):
            for top, dirs, _ in os.walk(self.box):
                for d in dirs:
                    os.chmod(os.path.join(top, d), 0o700, follow_symlinks=False)
            shutil.rmtree(self.box)
        root = os.path.join(self.box, "root")
        os.makedirs(root)
        os.makedirs(os.path.join(self.box, "outside"))
        return root

    def _check_box(self):
        """Nothing but root may change inside the box."""
        found = sorted(os.listdir(self.box))
        if found != ["outside", "root"] or os.listdir(os.path.join(self.box, "outside")):
            raise Finding(f"extraction wrote outside its target: {found}")

    def run(self, value):
        (data,) = value
        apt_inst, apt_pkg = self.apt_inst, self.apt_pkg
        with open(self.path, "wb") as f:
            f.write(data)
        expected = (apt_pkg.Error, LookupError, MemoryError, OSError, ValueError, TypeError)

        def walk(tar):
            seen = []
            tar.go(lambda member, body: seen.append((member.name, member.linkname,
                                                      member.size, repr(member))))
            for name, *_ in seen[:3]:
                try:
                    tar.extractdata(name)
                except expected:
                    pass

        try:
            archive = apt_inst.ArArchive(self.path)
        except expected:
            archive = None
        if archive is not None:
            for member in archive.getmembers():
                repr(member)
                if member.size < (1 << 20):
                    archive.extractdata(member.name)
                if ".tar" in member.name:
                    program = COMPRESSORS.get(member.name.rpartition(".tar")[2], "gzip")
                    try:
                        walk(archive.gettar(member.name, program))
                    except expected:
                        pass
            root = self._fresh_box()
            try:
                archive.extractall(root)
            except expected:
                pass
            self._check_box()
        try:
            deb = apt_inst.DebFile(self.path)
        except expected:
            deb = None
        if deb is not None:
            for tar in (deb.control, deb.data):
                try:
                    walk(tar)
                except expected:
                    pass
                root = self._fresh_box()
                try:
                    tar.extractall(root)
                except expected:
                    pass
                self._check_box()
        try:
            walk(apt_inst.TarFile(self.path, 0, -1, ""))
        except expected:
            pass


# _tessel

class Tessel(Calls):
    name = "tessel-arguments"

    def table(self):
        import _tessel as t

        def widget(kind, method, args):
            w = {"entry": lambda: t.entry(5, "e", 0, 0, 0, 0), "listbox": lambda: t.listbox(3),
                 "textbox": lambda: t.textbox(5, 3, "t"), "scale": lambda: t.scale(5, 10),
                 "checkboxtree": lambda: t.checkboxtree(3), "checkbox": lambda: t.checkbox("c", 1),
                 "label": lambda: t.label("l")}.get(kind, lambda: t.button("b"))()
            if kind in ("listbox",):
                w.listboxAddItem("one")
            if kind == "checkboxtree":
                w.checkboxtreeAddItem("one", (0,), 0)
            return call(getattr(w, method), args) if isinstance(method, str) and \
                method[:1].islower() and hasattr(w, method) else None

        def grid(columns, rows, cells, place):
            g = t.grid(columns, rows)
            for column, row, pad in cells:
                g.setfield(column, row, t.label("x"), pad)
            g.place(*place)
            f = t.form()
            f.add(t.button("b"))

        return {
            "entry": (t.entry, [(5, "text", 0, 0, 1, 0), (0, "", 1, 1, 0, 1)]),
            "listbox": (t.listbox, [(3,), (5, 1, 1, 1, 1, 1)]),
            "textbox": (t.textbox, [(10, 3, "some text", 1, 1), (0, 0, "")]),
            "scale": (t.scale, [(10, 100)]),
            "checkboxtree": (t.checkboxtree, [(3, 1, 0, 1)]),
            "checkbox": (t.checkbox, [("c", 1)]),
            "radiobutton": (t.radiobutton, [("r", None, 1)]),
            "button": (t.button, [("b",)]),
            "label": (t.label, [("l",)]),
            "grid": (grid, [(2, 2, [(0, 0, (1, 1, 1, 1)), (1, 1, (0, 0, 0, 0))], (1, 1))]),
            "reflow": (t.reflow, [("one two three four five", 10, 5, 5), ("x" * 50, 7, 1, 1)]),
            "wstrlen": (t.wstrlen, [("abc", -1), ("\u65e5\u672c", 1)]),
            "widget": (widget, [("entry", "entrySetValue", ("v", 1)),
                                ("entry", "entrySetFlags", (8, 2)),
                                ("listbox", "listboxInsertItem", ("x", 1)),
                                ("listbox", "listboxSetWidth", (10,)),
                                ("listbox", "listboxDeleteItem", (1,)),
                                ("textbox", "textboxHeight", (4,)),
                                ("textbox", "textboxText", ("new text",)),
                                ("scale", "scaleSet", (5,)),
                                ("checkbox", "checkboxSetValue", ("*",)),
                                ("checkbox", "checkboxSetFlags", (8, 0)),
                                ("checkboxtree", "checkboxtreeAddItem", ("two", (0, 0), 1)),
                                ("checkboxtree", "checkboxtreeSetWidth", (10,)),
                                ("checkboxtree", "checkboxtreeGetEntryValue", (1,)),
                                ("checkboxtree", "checkboxtreeSetEntryValue", (1, 1)),
                                ("label", "labelText", ("x",)),
                                ("label", "labelSetColors", (3,))]),
        }


# PAM

ALL_STYLES = "msg 2 Login: \nmsg 1 Password: \nmsg 3 Trouble ahead\nmsg 4 Just so you know\nsend\n"


class PamConversation(Target):
    name = "pam-conversation"

    def seeds(self):
        return [([("alice", 0), ("s3cret", 0), ("", 0), ("", 0)], "alice", 0),
                ([("a" * 100, 0)], "bob", 1),
                ([], "", 0),
                ([("x", 5), ("y", -1), (None, 0), ("z", 2**31)], "\u65e5", 0)]

    def setup(self, workdir):
        super().setup(workdir)
        import PAM
        self.PAM = PAM
        module = os.path.join(os.environ["QUILLON_BUILD_DIR"], "pam", "pam_quiz.so")
        script = os.path.join(workdir, "quiz.script")
        with open(script, "w") as f:
            f.write(ALL_STYLES)
        self.service = f"quillon-fuzz-{os.getpid()}"
        self.service_file = self.leftovers(os.getpid())[0]
        with open(self.service_file, "w") as f:
            f.write(f"auth required {module} script={script} log=/dev/null\n"
                    f"account required {module} script={script} log=/dev/null\n")

    def teardown(self):
        try:
            os.unlink(self.service_file)
        except OSError:
            pass

    def leftovers(self, pid):
        return [os.path.join("/etc/pam.d", f"quillon-fuzz-{pid}")]

    def run(self, value):
        answers, user, raise_it = value
        PAM = self.PAM

        def conversation(pam, messages, data):
            if raise_it and raise_it % 3 == 1:
                raise RuntimeError("from the conversation")
            return answers

        p = PAM.pam()
        try:
            p.start(self.service, user, conversation)
            p.authenticate()
            p.acct_mgmt()
        except PAM.error:
            pass
        if raise_it and raise_it % 3 == 2:
            p.set_item(PAM.PAM_CONV, conversation)
            p.get_item(PAM.PAM_USER)


# portolan

NETLINK_FAULTS = ["", "truncated", "disturb-always", "disturb-first", "single-parts", "short-oif",
                  "short-gateway", "error-reply", "failed-dump", "foreign-sender",
                  "no-strict-check"]


class Portolan(Target):
    name = "portolan"
    atoms = ("lo", "eth0", "%", "@", "dummy0")

    @property
    def extra_preload(self):
        build = os.environ.get("QUILLON_BUILD_DIR", "")
        return (os.path.join(build, "netif", "netlink_fault.so"),)

    def seeds(self):
        return [(fault, call, name, family) for fault in NETLINK_FAULTS
                for call, name, family in [("ifaddresses", "lo", 2), ("gateways", "", 0),
                                           ("interfaces", "", 0), ("ifaddresses", "lo", 10)]]

    def setup(self, workdir):
        super().setup(workdir)
        import portolan
        self.portolan = portolan

    def run(self, value):
        fault, what, name, family = value
        # The preloaded fault library reads the variable at every reply.
        if isinstance(fault, str) and "\0" not in fault and fault != "delete-after-link":
            os.environ["PORTOLAN_NETLINK_FAULT"] = fault
        p = self.portolan
        if what == "ifaddresses":
            addresses = p.ifaddresses(name)
            if isinstance(family, int) and family in addresses:
                addresses[family]
        elif what == "gateways":
            p.gateways()
        elif what == "interfaces":
            p.interfaces()


# systemd

class SystemdArguments(Calls):
    name = "systemd-arguments"

    def table(self):
        import _daemon
        import id128
        import login
        os.environ.pop("NOTIFY_SOCKET", None)
        fd = os.open("/dev/null", os.O_RDONLY) if not hasattr(self, "fd") else self.fd
        self.fd = fd

        def monitor(category):
            m = login.Monitor(category)
            m.fileno(), m.get_events(), m.get_timeout(), m.get_timeout_ms()
            m.flush()
            m.close()

        return {
            "uids": (login.uids, [()]),
            "seats": (login.seats, [()]),
            "sessions": (login.sessions, [()]),
            "machine_names": (login.machine_names, [()]),
            "monitor": (monitor, [("session",), ("seat",), ("uid",), ("machine",), (None,)]),
            "get_boot": (id128.get_boot, [()]),
            "get_machine": (id128.get_machine, [()]),
            "randomize": (id128.randomize, [()]),
            "notify": (_daemon.notify, [("READY=1", False, 0, []), ("STATUS=x\nA=b", True, 1, [fd])]),
            "booted": (_daemon.booted, [()]),
            "listen_fds": (_daemon._listen_fds, [(False,)]),
            "is_fifo": (_daemon._is_fifo, [(fd, None), (fd, "/dev/null")]),
            "is_mq": (_daemon._is_mq, [(fd, None), (fd, "/q")]),
            "is_socket": (_daemon._is_socket, [(fd, 0, 0, -1)]),
            "is_socket_inet": (_daemon._is_socket_inet, [(fd, 0, 0, -1, 0)]),
            "is_socket_unix": (_daemon._is_socket_unix, [(fd, 0, -1, None), (fd, 0, -1, "/run/x")]),
            "is_socket_sockaddr": (_daemon._is_socket_sockaddr,
                                   [(fd, "127.0.0.1:80", 0, 0, -1), (fd, "[::1]:0", 0, 0, -1)]),
        }


class SystemdJournal(Target):
    """Inputs (patches, match, field, cut): byte patches (offset, data) laid
    over a real journal file, which is then cut to cut bytes when cut is
    not 0.  The seed file is megabytes of mostly zeros; patching it in
    place keeps the inputs small."""
    name = "systemd-journal"
    atoms = ("MESSAGE=", "PRIORITY=", "_BOOT_ID=", "=")

    def seeds(self):
        if not self.corpus.journals:
            return [([(0, b"LPKSHHRH")], "MESSAGE=first", "FOO", 0)]
        data = self.corpus.journals[0]
        fields = struct.unpack_from("<13Q", data, 88)
        header_size, _, data_table, data_table_size, _, _, tail_object, _, _, _, _, entries = \
            fields[:12]
        places = [8, 16, 88, 96, 104, 120, 136, 144, 152, 176, header_size, tail_object, entries,
                  data_table + data_table_size, data_table + data_table_size + 64]
        seeds = [([], "MESSAGE=first", "FOO", 0), ([], "PRIORITY=6", "SYSLOG_IDENTIFIER", 0)]
        seeds += [([(at, data[at:at + 16])], "MESSAGE=first", "FOO", 0)
                  for at in places if 0 <= at < len(data)]
        seeds.append(([], "FOO=1", "MESSAGE", len(data) - 512))
        return seeds

    def setup(self, workdir):
        super().setup(workdir)
        import _reader
        self._reader = _reader
        self.dir = os.path.join(workdir, "journal")
        os.makedirs(self.dir, exist_ok=True)
        self.path = os.path.join(self.dir, "fuzz.journal")
        self.data = self.corpus.journals[0] if self.corpus and self.corpus.journals else \
            b"LPKSHHRH" + b"\0" * 256
        with open(self.path, "wb") as f:
            f.write(self.data)

    def run(self, value):
        patches, match, field, cut = value
        size = len(self.data)
        # Only the patches' shape is the harness's; the reader gets the rest.
        patches = [p for p in (patches if isinstance(patches, (list, tuple)) else ())
                   if isinstance(p, (list, tuple)) and len(p) == 2 and isinstance(p[0], int)
                   and isinstance(p[1], bytes)]
        cut = cut if isinstance(cut, int) else 0
        fd = os.open(self.path, os.O_RDWR)
        undo = []
        try:
            for at, data in patches:
                at %= size
                undo.append((at, self.data[at:at + len(data)]))
                os.pwrite(fd, data, at)
            if cut:
                os.ftruncate(fd, cut % size)
            self._read(match, field)
        finally:
            if cut or any(at + len(data) > size for at, data in patches):
                os.ftruncate(fd, 0)
                os.pwrite(fd, self.data, 0)
            else:
                for at, data in reversed(undo):
                    os.pwrite(fd, data, at)
            os.close(fd)

    def _read(self, match, field):
        for how in ("files", "path"):
            reader = self._reader._Reader(0, files=[self.path]) if how == "files" \
                else self._reader._Reader(0, path=self.dir)
            try:
                reader.seek_head()
                n = 0
                while reader._next() and n < 50:
                    reader._get_all()
                    reader._get_realtime()
                    reader._get_monotonic()
                    reader.test_cursor(reader._get_cursor())
                    n += 1
                reader.seek_tail()
                reader._previous()
                reader.add_match(match)
                reader.add_disjunction()
                reader.seek_head()
                reader._next()
                reader.flush_matches()
                reader.query_unique(field)
                reader.enumerate_fields()
            except (OSError, ValueError, TypeError, KeyError):
                pass
            finally:
                reader.close()


# _ductwork

class DbusMessages(Target):
    name = "dbus-messages"
    atoms = ("a", "{", "}", "(", ")", "v", "s", "o", "g", "h", "y", "b", "n", "q", "i", "u",
             "x", "t", "d", "ay", "a{sv}", ".", "/", "_")

    def seeds(self):
        return [
            ("org.example.Peer", "/org/example/obj", "org.example.Iface", "Method",
             "isai", (1, "x", [1, 2])),
            (":1.42", "/", "a.b", "M", "a{sv}", ({"k": 1},)),
            ("a.b", "/a/b_c", "a.b.c", "_m", "(yb)ayo", ((1, True), b"ab", "/x")),
            ("a.b", "/x", "a.b", "M", "v", (2.5,)),
            ("a.b", "/x", "a.b", "M", "", ()),
        ]

    def setup(self, workdir):
        super().setup(workdir)
        import _ductwork
        self.d = _ductwork

    def run(self, value):
        destination, path, interface, member, signature, args = value
        d = self.d
        for name, check in ((destination, d.validate_bus_name), (path, d.validate_object_path),
                            (interface, d.validate_interface_name),
                            (member, d.validate_member_name), (interface, d.validate_error_name)):
            try:
                check(name)
            except (ValueError, TypeError):
                pass
        try:
            d.Signature(signature)
        except (ValueError, TypeError):
            pass
        message = d.MethodCallMessage(destination, path, interface, member)
        try:
            message.append(*args, signature=signature)
        except (ValueError, TypeError, OverflowError):
            pass
        message.get_args_list()
        message.get_args_list(byte_arrays=True)
        message.get_signature()
        message.get_path_decomposed()
        message.copy().get_args_list()
        signal = d.SignalMessage(path, interface, member)
        signal.append(*args)
        signal.get_args_list()


# orrery.interface accelerator

class InterfaceArguments(Calls):
    name = "interface-arguments"

    def table(self):
        import _orrery_interface_coptimizations as c
        from orrery.interface import Interface, implementer

        class IFoo(Interface):
            pass

        @implementer(IFoo)
        class Foo:
            pass

        def odd(attrs):
            """A class with the given special attributes, and an instance."""
            namespace = {}
            if isinstance(attrs, (list, tuple)):
                for item in attrs:
                    if isinstance(item, (list, tuple)) and len(item) == 2 and \
                            isinstance(item[0], str):
                        namespace[item[0]] = item[1]
            cls = type("Odd", (object,), namespace)
            return cls, cls()

        def provided(attrs):
            for obj in odd(attrs):
                for fn in (c.providedBy, c.implementedBy, c.getObjectSpecification,
                           IFoo.providedBy, IFoo.implementedBy):
                    attempt(fn, obj)

        class Lookup(c.LookupBase):
            def _uncached_lookup(self, required, provided, name=""):
                return None

            def _uncached_lookupAll(self, required, provided):
                return ()

            def _uncached_subscriptions(self, required, provided):
                return ()

        def lookup(required, provided, name, default):
            base = Lookup()
            base.lookup(required, provided, name, default)
            base.lookup1(required[0] if required else None, provided, name, default)
            base.queryAdapter(Foo(), provided, name, default)
            base.adapter_hook(provided, Foo(), name, default)
            base.lookupAll(required, provided)
            base.subscriptions(required, provided)

        return {
            "provided": (provided, [([("__provides__", IFoo)],), ([("__implemented__", (IFoo,))],),
                                    ([("__providedBy__", 1), ("__class__", None)],),
                                    ([("__implemented__", None)],)]),
            "interface_call": (lambda obj, alt: IFoo(obj, alt), [(Foo(), None), (1, 2)]),
            "lookup": (lookup, [((IFoo,), IFoo, "", None), ((), IFoo, "name", 1)]),
            "spec": (lambda x: (IFoo.isOrExtends(x), IFoo.extends(x), IFoo in x), [(IFoo,),
                                                                             ((IFoo,),)]),
        }


class HarnessSelfTest(Target):
    """Not fuzzed by default: ends its worker on purpose, so that the
    harness's own tests can see a crash and a hang kept."""
    name = "harness-selftest"

    def seeds(self):
        return [("fine",), ("abort",), ("hang",)]

    def run(self, value):
        (what,) = value
        if what == "abort":
            os.abort()
        if what == "hang":
            import time
            time.sleep(3600)


TARGETS = [AptDepends, AptVersions, AptTagFile, AptConfiguration, AptInstArchives, Tessel,
           PamConversation, Portolan, SystemdArguments, SystemdJournal, DbusMessages,
           InterfaceArguments]
BY_NAME = {t.name: t for t in TARGETS + [HarnessSelfTest]}

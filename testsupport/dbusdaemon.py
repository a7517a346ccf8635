"""A private message bus: a dbus-daemon of our own, listening on a unix
socket inside a temporary directory, with EXTERNAL authentication and a
policy that lets its clients own any name and send and receive anything.

    with BusDaemon() as bus:
        bus.address            # "unix:path=/tmp/.../bus"
        bus.env()              # os.environ with the session and system bus
                               # addresses pointing at it

Nothing of the machine's own buses is touched."""

import os
import shutil
import signal
import subprocess
import tempfile
from pathlib import Path

CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_sender="*"/>
    <allow eavesdrop="true"/>
  </policy>
  <limit name="max_completed_connections">4096</limit>
  <limit name="max_incomplete_connections">4096</limit>
  <limit name="max_connections_per_user">4096</limit>
  <limit name="max_pending_service_starts">4096</limit>
  <limit name="max_names_per_connection">4096</limit>
  <limit name="max_match_rules_per_connection">4096</limit>
  <limit name="max_replies_per_connection">65536</limit>
</busconfig>
"""


class BusDaemon:
    def __init__(self, directory=None):
        self._own_dir = directory is None
        self.dir = Path(directory or tempfile.mkdtemp(prefix="busdaemon-"))
        self.socket = self.dir / "bus"
        self.config = self.dir / "bus.conf"
        self.process = None
        self.address = None

    def start(self):
        self.config.write_text(CONFIG.format(socket=self.socket))
        # The daemon's own complaints (an fd limit it may not raise, say)
        # go to a log beside the socket, not into the test output.
        self._log = open(self.dir / "daemon.log", "w")
        self.process = subprocess.Popen(
            ["dbus-daemon", "--nofork", "--nosyslog", "--print-address=1",
             f"--config-file={self.config}"],
            stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, stderr=self._log, text=True)
        line = self.process.stdout.readline().strip()
        if not line:
            self.process.wait(timeout=10)
            raise RuntimeError(f"dbus-daemon did not start (exit {self.process.returncode})")
        # The daemon prints the address with a guid; clients accept both forms.
        self.address = line
        return self

    def env(self, base=None):
        env = dict(os.environ if base is None else base)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env.pop("DBUS_STARTER_ADDRESS", None)
        env.pop("DBUS_STARTER_BUS_TYPE", None)
        return env

    def stop(self):
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process.stdout.close()
            self._log.close()
            self.process = None
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

"""The bus's own command-line clients call an object that our connection
exports, and get our reply."""

import shutil
import subprocess

import pytest

import _ductwork as d


@pytest.fixture
def exported(connect, call, unique_bus_name):
    """(name, calls): an object at /com/example/Calc under a fresh well-known
    name; Add(i, i) answers their sum as an int32, anything else an error."""
    conn = connect()
    name = unique_bus_name()
    reply = conn.send_message_with_reply_and_block(
        call(d.BUS_DAEMON_NAME, d.BUS_DAEMON_PATH, d.BUS_DAEMON_IFACE, "RequestName", name, 4,
             signature="su"), 10.0)
    assert reply.get_args_list() == [d.REQUEST_NAME_REPLY_PRIMARY_OWNER]
    calls = []

    def on_message(conn, msg):
        calls.append((msg.get_interface(), msg.get_member(), msg.get_signature()))
        if msg.is_method_call("com.example.Calc", "Add") and msg.get_signature() == "ii":
            a, b = msg.get_args_list()
            answer = d.MethodReturnMessage(msg)
            answer.append(a + b, "sum", signature="is")
        else:
            answer = d.ErrorMessage(msg, "com.example.Error.Unsupported", "no such method")
        conn.send_message(answer)

    conn._register_object_path("/com/example/Calc", on_message)
    yield name, calls
    conn._unregister_object_path("/com/example/Calc")


def run_client(loop, argv):
    """Run argv while the loop serves our connection; its completed
    process."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            stdin=subprocess.DEVNULL)
    try:
        assert loop.run_until(lambda: proc.poll() is not None, 30.0), "client did not finish"
        out, err = proc.communicate()
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return proc.returncode, out, err


@pytest.mark.skipif(not shutil.which("dbus-send"), reason="dbus-send is not installed")
def test_dbus_send_calls_our_object(exported, loop):
    name, calls = exported
    rc, out, err = run_client(loop, [
        "dbus-send", "--session", "--print-reply", f"--dest={name}", "/com/example/Calc",
        "com.example.Calc.Add", "int32:40", "int32:2"])
    assert rc == 0, err
    assert "int32 42" in out and 'string "sum"' in out
    assert ("com.example.Calc", "Add", "ii") in calls

    rc, out, err = run_client(loop, [
        "dbus-send", "--session", "--print-reply", f"--dest={name}", "/com/example/Calc",
        "com.example.Calc.Sub", "int32:40"])
    assert rc != 0 and "com.example.Error.Unsupported" in err


@pytest.mark.skipif(not shutil.which("gdbus"), reason="gdbus is not installed")
def test_gdbus_call_calls_our_object(exported, loop):
    name, calls = exported
    rc, out, err = run_client(loop, [
        "gdbus", "call", "--session", "--dest", name, "--object-path", "/com/example/Calc",
        "--method", "com.example.Calc.Add", "40", "2"])
    assert rc == 0, err
    assert out.strip() == "(42, 'sum')"
    assert ("com.example.Calc", "Add", "ii") in calls

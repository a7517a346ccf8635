"""A small script over three modules; the typing tests check it with
mypy --strict as it is and with faults put into it."""

import _ductwork
import apt_pkg
import dbus.lowlevel
import portolan


def newest(versions: list[str]) -> str:
    best = versions[0]
    for v in versions[1:]:
        if apt_pkg.version_compare(v, best) > 0:
            best = v
    return best


def bus_id() -> str:
    conn = _ductwork.Connection._new_for_bus(_ductwork.BUS_SESSION)
    call = dbus.lowlevel.MethodCallMessage("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                           "org.freedesktop.DBus", "GetId")
    reply = conn.send_message_with_reply_and_block(call)
    return str(reply.get_args_list()[0])


def main() -> None:
    apt_pkg.init_system()
    order = apt_pkg.version_compare("1.0~rc1", "1.0")
    print(order < 0, newest(["1.0", "1.0~rc1", "0.9"]))
    names = portolan.interfaces()
    for name in names:
        print(name, sorted(portolan.ifaddresses(name)))
    print(bus_id())


if __name__ == "__main__":
    main()

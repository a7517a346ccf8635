/* bench_dbus_call ADDRESS COUNT [ROUNDS]: connects to the bus at ADDRESS,
 * registers with it, then calls org.freedesktop.DBus.GetId COUNT times in a
 * row, each with a fresh method call, a blocking wait for the reply and the
 * reply's string read out, as a Python caller does.  Prints the fastest of
 * ROUNDS runs (default 1) in nanoseconds. */
#include <dbus/dbus.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int call_once(DBusConnection *conn)
{
    DBusError err;
    dbus_error_init(&err);
    DBusMessage *call = dbus_message_new_method_call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId");
    if (call == NULL)
        return -1;
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(conn, call, -1, &err);
    dbus_message_unref(call);
    if (reply == NULL) {
        fprintf(stderr, "GetId: %s: %s\n", err.name, err.message);
        dbus_error_free(&err);
        return -1;
    }
    const char *id = NULL;
    if (!dbus_message_get_args(reply, &err, DBUS_TYPE_STRING, &id, DBUS_TYPE_INVALID)) {
        fprintf(stderr, "GetId reply: %s: %s\n", err.name, err.message);
        dbus_error_free(&err);
        dbus_message_unref(reply);
        return -1;
    }
    dbus_message_unref(reply);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s ADDRESS COUNT [ROUNDS]\n", argv[0]);
        return 2;
    }
    long count = strtol(argv[2], NULL, 10);
    long rounds = argc > 3 ? strtol(argv[3], NULL, 10) : 1;
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *conn = dbus_connection_open_private(argv[1], &err);
    if (conn == NULL || !dbus_bus_register(conn, &err)) {
        fprintf(stderr, "%s: %s: %s\n", argv[1], err.name, err.message);
        return 1;
    }
    long long best = -1;
    for (long r = 0; r < rounds; r++) {
        long long start = now_ns();
        for (long i = 0; i < count; i++)
            if (call_once(conn) < 0)
                return 1;
        long long elapsed = now_ns() - start;
        if (best < 0 || elapsed < best)
            best = elapsed;
    }
    printf("%lld\n", best);
    dbus_connection_close(conn);
    dbus_connection_unref(conn);
    return 0;
}

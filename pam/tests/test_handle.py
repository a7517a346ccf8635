"""Transactions over real service files: the stacks' results, the items
that modules see, the PAM environment, the argument checks and the life of
the handle across start."""

import re

import pytest

import PAM

TEXTS = {
    PAM.PAM_PERM_DENIED: "Permission denied",
    PAM.PAM_AUTH_ERR: "Authentication failure",
    PAM.PAM_USER_UNKNOWN: "User not known to the underlying authentication module",
    PAM.PAM_NEW_AUTHTOK_REQD: "Authentication token is no longer valid; new one required",
    PAM.PAM_SESSION_ERR: "Cannot make/remove an entry for the specified session",
    PAM.PAM_CRED_ERR: "Failure setting user credentials",
    PAM.PAM_AUTHTOK_ERR: "Authentication token manipulation error",
    PAM.PAM_ACCT_EXPIRED: "User account has expired",
}


def answer_all(pam, messages, data):
    return [("", 0) for _ in messages]


def started(name, user="alice", callback=answer_all):
    obj = PAM.pam()
    obj.start(name, user, callback)
    return obj


@pytest.mark.parametrize("stack, call, code", [
    (["auth required pam_permit.so"], "authenticate", 0),
    (["auth required pam_deny.so"], "authenticate", PAM.PAM_AUTH_ERR),
    (["auth sufficient pam_permit.so", "auth required pam_deny.so"], "authenticate", 0),
    (["auth requisite pam_deny.so", "auth required pam_permit.so"], "authenticate",
     PAM.PAM_AUTH_ERR),
    (["auth optional pam_deny.so", "auth required pam_permit.so"], "authenticate", 0),
    (["auth sufficient pam_debug.so auth=auth_err", "auth required pam_permit.so"],
     "authenticate", 0),
    # A required failure is remembered; later failures do not replace it.
    (["auth required pam_debug.so auth=user_unknown", "auth required pam_deny.so"],
     "authenticate", PAM.PAM_USER_UNKNOWN),
    # requisite returns at once, before the next module runs.
    (["auth requisite pam_debug.so auth=perm_denied",
      "auth required pam_debug.so auth=user_unknown"], "authenticate", PAM.PAM_PERM_DENIED),
    (["auth [success=1 default=ignore] pam_permit.so", "auth requisite pam_deny.so",
      "auth required pam_permit.so"], "authenticate", 0),
    (["account required pam_debug.so acct=new_authtok_reqd"], "acct_mgmt",
     PAM.PAM_NEW_AUTHTOK_REQD),
    (["account required pam_deny.so"], "acct_mgmt", PAM.PAM_AUTH_ERR),
    (["account required pam_debug.so acct=acct_expired"], "acct_mgmt", PAM.PAM_ACCT_EXPIRED),
    (["session required pam_deny.so"], "open_session", PAM.PAM_SESSION_ERR),
    (["session required pam_deny.so"], "close_session", PAM.PAM_SESSION_ERR),
    (["session required pam_permit.so"], "open_session", 0),
    (["password required pam_deny.so"], "chauthtok", PAM.PAM_AUTHTOK_ERR),
    (["password required pam_permit.so"], "chauthtok", 0),
], ids=["permit", "deny", "sufficient-permit-first", "requisite-deny-first",
        "optional-deny", "sufficient-failure-ignored", "required-keeps-first-failure",
        "requisite-stops", "jump-over-deny", "acct-new-authtok", "acct-deny",
        "acct-expired", "open-session-deny", "close-session-deny", "open-session-permit",
        "chauthtok-deny", "chauthtok-permit"])
def test_stack_results(service, stack, call, code):
    obj = started(service("\n".join(stack) + "\n"))
    if code == 0:
        assert getattr(obj, call)() is None
    else:
        with pytest.raises(PAM.error) as info:
            getattr(obj, call)()
        assert info.value.args == (TEXTS[code], code)
        assert isinstance(info.value.args[1], int)


@pytest.mark.parametrize("flags, code", [
    (PAM.PAM_ESTABLISH_CRED, 0),
    (PAM.PAM_DELETE_CRED, PAM.PAM_CRED_ERR),
], ids=["establish", "delete"])
def test_setcred_passes_its_flags(service, flags, code):
    obj = started(service("auth required pam_debug.so cred=success\n"
                          if code == 0 else "auth required pam_deny.so\n"))
    if code == 0:
        obj.setcred(flags)
    else:
        with pytest.raises(PAM.error) as info:
            obj.setcred(flags)
        assert info.value.args[1] == code


def test_silent_flag_reaches_the_modules(service):
    # pam_echo says nothing under PAM_SILENT.
    seen = []
    obj = PAM.pam()
    obj.start(service("auth optional pam_echo.so hello\nauth required pam_permit.so\n"),
              "alice", lambda p, m, d: seen.extend(m) or [("", 0)] * len(m))
    obj.authenticate(PAM.PAM_SILENT)
    assert seen == []
    obj.authenticate()
    assert seen == [("hello", PAM.PAM_TEXT_INFO)]


def test_exec_module_sees_the_items_set_from_python(service, script_file, tmp_path):
    out = tmp_path / "items"
    script = script_file(f'echo "$PAM_USER|$PAM_SERVICE|$PAM_RHOST|$PAM_TTY|$PAM_RUSER|'
                         f'$PAM_TYPE" > {out}\n')
    name = service(f"auth required pam_exec.so {script}\n")
    obj = PAM.pam()
    obj.start(name, None, answer_all)
    obj.set_item(PAM.PAM_USER, "carol")
    obj.set_item(PAM.PAM_RHOST, "127.0.0.1")
    obj.set_item(PAM.PAM_TTY, "pts/7")
    obj.set_item(PAM.PAM_RUSER, "dave")
    obj.authenticate()
    assert out.read_text() == f"carol|{name}|127.0.0.1|pts/7|dave|auth\n"


def test_echo_module_expands_the_items(service):
    seen = []
    obj = PAM.pam()
    obj.start(service("auth optional pam_echo.so %s:%u:%H:%t\n"), "erin",
              lambda p, m, d: seen.extend(m) or [("", 0)] * len(m))
    obj.set_item(PAM.PAM_RHOST, "127.0.0.1")
    obj.set_item(PAM.PAM_TTY, "tty9")
    obj.authenticate()
    assert seen == [(f"{obj.get_item(PAM.PAM_SERVICE)}:erin:127.0.0.1:tty9", PAM.PAM_TEXT_INFO)]


@pytest.mark.parametrize("item, value", [
    (PAM.PAM_USER, "frank"),
    (PAM.PAM_TTY, "/dev/pts/3"),
    (PAM.PAM_RHOST, "::1"),
    (PAM.PAM_RUSER, "gina"),
    (PAM.PAM_USER_PROMPT, "Who are you? "),
    (11, ":0"),            # PAM_XDISPLAY
    (13, "UNIX"),          # PAM_AUTHTOK_TYPE
    (PAM.PAM_USER, "ünïcødé"),
], ids=["user", "tty", "rhost", "ruser", "user-prompt", "xdisplay", "authtok-type",
        "non-ascii"])
def test_string_items_round_trip(service, item, value):
    obj = started(service("auth required pam_permit.so\n"), user=None)
    assert obj.get_item(item) is None
    obj.set_item(item, value)
    assert obj.get_item(item) == value


def test_service_item_and_the_representation(service):
    first = service("auth required pam_deny.so\n")
    second = service("auth required pam_permit.so\n")
    obj = started(first)
    assert obj.get_item(PAM.PAM_SERVICE) == first
    obj.set_item(PAM.PAM_SERVICE, second)
    assert obj.get_item(PAM.PAM_SERVICE) == second
    assert f'service="{second}"' in repr(obj)
    # libpam loads the other service's stack.
    obj.authenticate()


def test_conversation_item_returns_the_callback(service):
    name = service("auth required pam_permit.so\n")

    def first(p, m, d):
        return []

    def second(p, m, d):
        return []

    obj = PAM.pam()
    obj.start(name, "alice", first)
    assert obj.get_item(PAM.PAM_CONV) is first
    obj.set_item(PAM.PAM_CONV, second)
    assert obj.get_item(PAM.PAM_CONV) is second
    # Without a callback: the terminal conversation, which is not Python's.
    obj.start(name, "alice")
    assert obj.get_item(PAM.PAM_CONV) is None
    obj.start(name, "alice", None)
    assert obj.get_item(PAM.PAM_CONV) is None


@pytest.mark.parametrize("call, text", [
    (lambda p: p.set_item(PAM.PAM_CONV, "not callable"), "parameter must be a function"),
    (lambda p: p.set_item(PAM.PAM_CONV, 5), "parameter must be a function"),
    (lambda p: p.set_item(PAM.PAM_USER, 5), "parameter must be a string"),
    (lambda p: p.set_item(PAM.PAM_TTY, print), "parameter must be a string"),
    (lambda p: p.set_item(10, print), "item cannot be set from Python"),     # PAM_FAIL_DELAY
    (lambda p: p.set_item(12, "data"), "item cannot be set from Python"),    # PAM_XAUTHDATA
    (lambda p: p.set_item(PAM.PAM_USER, "nul\0inside"), "bad parameter"),
    (lambda p: p.set_item(PAM.PAM_USER, "\udcff"), "bad parameter"),
    (lambda p: p.set_item("user", "x"), "bad parameter"),
    (lambda p: p.set_item(PAM.PAM_USER), "bad parameter"),
    (lambda p: p.get_item(10), "item cannot be read from Python"),
    (lambda p: p.get_item(12), "item cannot be read from Python"),
    (lambda p: p.get_item("user"), "bad parameter"),
], ids=["conv-str", "conv-int", "user-int", "tty-callable", "fail-delay", "xauthdata",
        "nul", "surrogate", "item-str", "no-value", "get-fail-delay", "get-xauthdata",
        "get-item-str"])
def test_item_type_errors(service, call, text):
    obj = started(service("auth required pam_permit.so\n"))
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        call(obj)
    # Nothing changed: the callback and the user are those of start.
    assert obj.get_item(PAM.PAM_CONV) is answer_all
    assert obj.get_item(PAM.PAM_USER) == "alice"


@pytest.mark.parametrize("call", [
    lambda p: p.set_item(99, "x"),
    lambda p: p.get_item(99),
    # libpam keeps the tokens from the application.
    lambda p: p.get_item(6),
], ids=["set-unknown", "get-unknown", "get-authtok"])
def test_items_libpam_refuses(service, call):
    obj = started(service("auth required pam_permit.so\n"))
    with pytest.raises(PAM.error) as info:
        call(obj)
    assert info.value.args == ("Bad item passed to pam_*_item()", PAM.PAM_BAD_ITEM)


@pytest.mark.parametrize("call, text", [
    (lambda p: p.start(), "parameter error"),
    (lambda p: p.start(5), "parameter error"),
    (lambda p: p.start("svc\0x"), "parameter error"),
    (lambda p: p.start("svc", 5), "parameter error"),
    (lambda p: p.start("svc", "user", 5), "parameter must be a function"),
    (lambda p: p.authenticate("x"), "parameter must be integer"),
    (lambda p: p.acct_mgmt(1.5), "parameter must be integer"),
    (lambda p: p.chauthtok(2 ** 40), "parameter must be integer"),
    (lambda p: p.open_session(None), "parameter must be integer"),
    (lambda p: p.close_session(1, 2), "parameter must be integer"),
    (lambda p: p.setcred(), "parameter must be integer"),
    (lambda p: p.putenv(5), "parameter must be a string"),
    (lambda p: p.getenv(None), "parameter must be a string"),
    (lambda p: p.setUserData(), "parameter error"),
], ids=["start-nothing", "start-int", "start-nul", "start-user-int", "start-callback-int",
        "authenticate-str", "acct-float", "chauthtok-overflow", "open-none",
        "close-two", "setcred-without-flags", "putenv-int", "getenv-none",
        "user-data-nothing"])
def test_argument_errors_have_fixed_texts(call, text):
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        call(PAM.pam())


def test_methods_take_no_keywords():
    with pytest.raises(TypeError):
        PAM.pam().authenticate(flags=0)


def test_environment_from_pam_env_after_setcred(service, tmp_path):
    envfile = tmp_path / "environment"
    envfile.write_text("FROM_ENVFILE=one\n")
    conffile = tmp_path / "pam_env.conf"
    conffile.write_text("FROM_CONF DEFAULT=two\nWITH_ITEM DEFAULT=@{PAM_USER}\n")
    obj = started(service(f"auth required pam_env.so envfile={envfile} conffile={conffile}\n"
                          "auth required pam_permit.so\n"), user="henry")
    assert obj.getenvlist() == []
    obj.authenticate()
    obj.setcred(PAM.PAM_ESTABLISH_CRED)
    assert sorted(obj.getenvlist()) == ["FROM_CONF=two", "FROM_ENVFILE=one", "WITH_ITEM=henry"]
    assert obj.getenv("FROM_CONF") == "two"


def test_putenv_getenv_and_delete(service):
    obj = started(service("auth required pam_permit.so\n"))
    assert obj.getenv("UNSET_NAME") is None
    obj.putenv("A=1")
    obj.putenv("B=two words")
    obj.putenv("A=3")
    assert obj.getenvlist() == ["A=3", "B=two words"]
    obj.putenv("A")          # a name alone removes it
    assert obj.getenvlist() == ["B=two words"]
    with pytest.raises(PAM.error) as info:
        obj.putenv("=nameless")
    assert info.value.args[1] == PAM.PAM_BAD_ITEM
    with pytest.raises(PAM.error):
        obj.putenv("NEVER_SET")


def test_environment_keeps_undecodable_bytes(service, tmp_path):
    envfile = tmp_path / "environment"
    envfile.write_bytes(b"RAW=caf\xe9\n")
    obj = started(service(f"auth required pam_env.so envfile={envfile} conffile=/dev/null\n"))
    obj.setcred(PAM.PAM_ESTABLISH_CRED)
    assert obj.getenv("RAW") == "caf\udce9"
    assert obj.getenvlist() == ["RAW=caf\udce9"]


def test_start_again_ends_the_previous_transaction(service, quiz):
    name = service(quiz.line("noteend\n"))
    obj = started(name)
    obj.authenticate()
    assert quiz.log() == []
    obj.start(name, "ida", answer_all)
    assert quiz.log() == [("end", 0)]
    assert obj.get_item(PAM.PAM_USER) == "ida"
    # Without a user, none is shown or kept.
    obj.start(name)
    assert obj.get_item(PAM.PAM_USER) is None and "user=None" in repr(obj)


def test_start_inside_a_conversation_keeps_the_handle(service, quiz):
    name = service(quiz.line("noteend\nmsg 4 hello\nsend\n"))
    errors = []

    def restart(p, messages, data):
        try:
            p.start(name, "someone-else", answer_all)
        except PAM.error as e:
            errors.append(e.args)
        return [("", 0)]

    obj = started(name, callback=restart)
    before = repr(obj)
    obj.authenticate()
    assert errors == [("System error", PAM.PAM_SYSTEM_ERR)]
    assert repr(obj) == before and obj.get_item(PAM.PAM_CONV) is restart
    assert quiz.log() == [("conv", 0), ("resp", 0, 0, "")]


"""The conversation bridge, against the quiz module of the build and
against real modules that talk: what reaches the callback, what its answers
do, and how failures inside it end the PAM call."""

import os
import re
import traceback

import pytest

import PAM
from testsupport.child import run_python

ECHO_ON, ECHO_OFF = PAM.PAM_PROMPT_ECHO_ON, PAM.PAM_PROMPT_ECHO_OFF
ERROR, INFO = PAM.PAM_ERROR_MSG, PAM.PAM_TEXT_INFO
CONV_ERR = PAM.PAM_CONV_ERR

ALL_STYLES = """\
msg 2 Login: 
msg 1 Password: 
msg 3 Trouble ahead
msg 4 Just so you know
send
want 0 alice
want 1 s3cret
"""


class Recorder:
    """A callback that notes its calls and answers from a table."""

    def __init__(self, answers=None):
        self.calls = []
        self.answers = answers or {ECHO_ON: "alice", ECHO_OFF: "s3cret"}

    def __call__(self, pam, messages, data):
        self.calls.append((pam, messages, data))
        return [(self.answers.get(style, ""), 0) for _, style in messages]


def run_auth(service, line, callback, user="alice", flags=None):
    obj = PAM.pam()
    obj.start(service(line), user, callback)
    if flags is None:
        obj.authenticate()
    else:
        obj.authenticate(flags)
    return obj


def auth_error(service, line, callback):
    with pytest.raises(PAM.error) as info:
        run_auth(service, line, callback)
    return info.value


def test_every_style_in_one_call(service, quiz):
    callback = Recorder()
    obj = PAM.pam()
    obj.start(service(quiz.line(ALL_STYLES)), "alice", callback)
    obj.setUserData({"caller": "test"})
    obj.authenticate()
    [(pam, messages, data)] = callback.calls
    assert pam is obj and data == {"caller": "test"}
    assert messages == [("Login: ", ECHO_ON), ("Password: ", ECHO_OFF),
                        ("Trouble ahead", ERROR), ("Just so you know", INFO)]
    assert quiz.log() == [("conv", 0), ("resp", 0, 0, "alice"), ("resp", 1, 0, "s3cret"),
                          ("resp", 2, 0, ""), ("resp", 3, 0, "")]


def test_one_call_per_batch_and_user_data_default(service, quiz):
    script = "msg 4 first\nsend\nmsg 1 Token: \nsend\nwant 0 s3cret\nmsg 3 last\nsend\n"
    callback = Recorder()
    run_auth(service, quiz.line(script), callback)
    assert [(m, d) for _, m, d in callback.calls] == [
        ([("first", INFO)], None), ([("Token: ", ECHO_OFF)], None), ([("last", ERROR)], None)]


@pytest.mark.parametrize("answer", ["pass phrase with spaces", "pässwörd ✓"],
                         ids=["spaces", "non-ascii"])
def test_answer_text_and_code_reach_the_module(service, quiz, answer):
    script = f"msg 1 Password: \nsend\nwant 0 {answer}\nwantcode 0 0\n"
    run_auth(service, quiz.line(script), lambda p, m, d: [(answer, 0)])
    assert quiz.log() == [("conv", 0), ("resp", 0, 0, answer)]
    run_auth(service, quiz.line("msg 2 Code: \nsend\n"), lambda p, m, d: [("x", 42)])
    assert quiz.log(2) == [("conv", 0), ("resp", 0, 42, "x")]


@pytest.mark.parametrize("answers", [
    [("alice", 0), ("wrong", 0), ("", 0), ("", 0)],
    [("mallory", 0), ("s3cret", 0), ("", 0), ("", 0)],
    [("alice", 0), ("", 0), ("", 0), ("", 0)],
    [("alice", 0), ("s3cret\n", 0), ("", 0), ("", 0)],
], ids=["wrong-password", "wrong-login", "empty-password", "trailing-newline"])
def test_wrong_answers_fail_authentication(service, quiz, answers):
    error = auth_error(service, quiz.line(ALL_STYLES), lambda p, m, d: answers)
    assert error.args == ("Authentication failure", PAM.PAM_AUTH_ERR)
    assert error.__context__ is None


def test_callback_exception_becomes_the_context(service, quiz):
    def fails(pam, messages, data):
        raise LookupError("no answer here")

    error = auth_error(service, quiz.line(ALL_STYLES), fails)
    assert error.args == ("Conversation error", CONV_ERR)
    assert isinstance(error.__context__, LookupError)
    assert str(error.__context__) == "no answer here"
    frames = traceback.extract_tb(error.__context__.__traceback__)
    assert frames[-1].name == "fails"
    assert quiz.log() == [("conv", CONV_ERR)]


@pytest.mark.parametrize("kind, call", [
    ("account", "acct_mgmt"),
    ("session", "open_session"),
    ("session", "close_session"),
    ("password", "chauthtok"),
])
def test_every_call_that_converses_reports_the_callback_exception(service, quiz, kind, call):
    def fails(pam, messages, data):
        raise ArithmeticError(call)

    obj = PAM.pam()
    obj.start(service(quiz.line("msg 1 Token: \nsend\n", kind=kind)), "alice", fails)
    with pytest.raises(PAM.error) as info:
        getattr(obj, call)()
    assert info.value.args[1] != 0
    assert str(info.value.__context__) == call


def test_callback_exception_fails_the_call_closed(service, quiz):
    # The module goes on after the failed conversation and succeeds; the
    # call still fails, and the callback is not asked again.
    script = "msg 1 Password: \nsend\nmsg 4 still there?\nsend\n"
    calls = []

    def fails_once(pam, messages, data):
        calls.append(messages)
        if len(calls) == 1:
            raise RuntimeError("first")
        return [("", 0)]

    obj = PAM.pam()
    obj.start(service(quiz.line(script, options="ignore_conv_errors")), "alice", fails_once)
    with pytest.raises(PAM.error) as info:
        obj.authenticate()
    assert info.value.args == ("Conversation error", CONV_ERR)
    assert str(info.value.__context__) == "first"
    assert quiz.log() == [("conv", CONV_ERR), ("conv", CONV_ERR)]
    assert len(calls) == 1
    # The next call starts afresh.
    obj.authenticate()
    assert len(calls) == 3


def test_context_is_the_callbacks_even_inside_an_except_block(service, quiz):
    def fails(pam, messages, data):
        raise KeyError("inner")

    try:
        raise ValueError("being handled")
    except ValueError:
        error = auth_error(service, quiz.line(ALL_STYLES), fails)
    assert isinstance(error.__context__, KeyError)


class Shrinking:
    """A code that empties the answer list while it is converted."""

    def __init__(self):
        self.answers = None

    def __index__(self):
        self.answers.clear()
        return 0


def shrinking_answers(pam, messages, data):
    code = Shrinking()
    code.answers = [("one", code), ("two", 0)]
    return code.answers


class ListOfAnswers(list):
    pass


WANT = "expected a (text: str, code: int) tuple"
WANT_LIST = "expected a list of (text: str, code: int) tuples, one per message"


@pytest.mark.parametrize("result, exc, text", [
    ((("alice", 0), ("s3cret", 0), ("", 0), ("", 0)), TypeError,
     f"the conversation function returned tuple, {WANT_LIST}"),
    (None, TypeError, f"the conversation function returned NoneType, {WANT_LIST}"),
    ({0: ("alice", 0)}, TypeError, f"the conversation function returned dict, {WANT_LIST}"),
    (iter([("alice", 0)]), TypeError,
     f"the conversation function returned list_iterator, {WANT_LIST}"),
    ([("alice", 0), ("s3cret", 0), ("", 0)], TypeError,
     f"the conversation function returned 3 answers for 4 messages, {WANT_LIST}"),
    ([], TypeError, f"the conversation function returned 0 answers for 4 messages, {WANT_LIST}"),
    ([["alice", 0], ["s3cret", 0], ["", 0], ["", 0]], TypeError,
     f"answer 0 of the conversation function is list, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), "plain"], TypeError,
     f"answer 3 of the conversation function is str, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), ("", "0")], TypeError,
     f"answer 3 of the conversation function is a (str, str) tuple, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), (None, 0)], TypeError,
     f"answer 3 of the conversation function is a (NoneType, int) tuple, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), (b"", 0)], TypeError,
     f"answer 3 of the conversation function is a (bytes, int) tuple, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), ("", 0, "extra")], TypeError,
     f"answer 3 of the conversation function is a tuple of 3 items, {WANT}"),
    ([("alice", 0), ("s3cret", 0), ("", 0), ("nul\0byte", 0)], ValueError, None),
    ([("alice", 0), ("s3cret", 0), ("", 0), ("\udcff", 0)], UnicodeEncodeError, None),
    ([("alice", 0), ("s3cret", 0), ("", 0), ("", 2 ** 40)], OverflowError, None),
], ids=["tuple", "none", "dict", "iterator", "short-list", "empty-list", "lists-in-list",
        "bare-str", "code-str", "text-none", "text-bytes", "three-items", "text-nul",
        "text-surrogate", "code-overflow"])
def test_bad_results_fail_the_conversation_and_say_why(service, quiz, result, exc, text):
    error = auth_error(service, quiz.line(ALL_STYLES), lambda p, m, d: result)
    assert error.args == ("Conversation error", CONV_ERR)
    assert type(error.__context__) is exc
    if text:
        assert str(error.__context__) == text
    assert quiz.log() == [("conv", CONV_ERR)]


def test_bad_result_names_no_answer_text(service, quiz):
    # Answers may be passwords: the message names types, never values.
    answers = [("alice", 0), ("s3cret", "0"), ("", 0), ("", 0)]
    error = auth_error(service, quiz.line(ALL_STYLES), lambda p, m, d: answers)
    assert "s3cret" not in str(error.__context__)


def test_bad_result_from_a_real_module_is_the_context(service):
    # pam_unix asks for the password and fails the authentication as its
    # own; the cause is still there.
    error = auth_error(service, "auth required pam_unix.so\n", lambda p, m, d: None)
    assert error.args[1] != 0
    assert isinstance(error.__context__, TypeError)
    assert "returned NoneType" in str(error.__context__)


def test_answer_list_changed_while_converted(service, quiz):
    error = auth_error(service, quiz.line("msg 1 a\nmsg 1 b\nsend\n"), shrinking_answers)
    assert error.args[1] == CONV_ERR
    assert isinstance(error.__context__, RuntimeError)


@pytest.mark.parametrize("result", [
    ListOfAnswers([("alice", 0), ("s3cret", 0), ("", 0), ("", 0)]),
    [("alice", 0), ("s3cret", 0), ("", 0), ("", 0), ("unasked", 0), "anything"],
], ids=["list-subclass", "extra-items-ignored"])
def test_accepted_result_shapes(service, quiz, result):
    run_auth(service, quiz.line(ALL_STYLES), lambda p, m, d: result)
    assert len([e for e in quiz.log() if e[0] == "resp"]) == 4


def test_null_text_and_other_styles_reach_the_callback(service, quiz, tmp_path):
    script = tmp_path / "raw"
    script.write_bytes(b"nullmsg 4\nmsg 5 radio?\nmsg 4 caf\xe9\nsend\n")
    line = quiz.line("").replace(str(quiz.directory / "quiz1.script"), str(script))
    callback = Recorder()
    run_auth(service, line, callback)
    assert callback.calls[0][1] == [(None, INFO), ("radio?", 5), ("caf\udce9", INFO)]


def test_binary_prompt_is_refused_without_python(service, quiz):
    callback = Recorder()
    error = auth_error(service, quiz.line("msg 4 text first\nmsg 7 \nsend\n"), callback)
    assert error.args[1] == CONV_ERR
    assert callback.calls == []
    assert quiz.log() == [("conv", CONV_ERR)]


def test_callback_may_replace_itself(service, quiz):
    script = "msg 4 one\nsend\nmsg 4 two\nsend\n"
    second = Recorder()

    def first(pam, messages, data):
        pam.set_item(PAM.PAM_CONV, second)
        return [("", 0)]

    obj = run_auth(service, quiz.line(script), first)
    assert [m for _, m, _ in second.calls] == [[("two", INFO)]]
    assert obj.get_item(PAM.PAM_CONV) is second


def test_nested_pam_call_from_the_callback_is_refused(service, quiz):
    inner = []

    def nested(pam, messages, data):
        try:
            pam.authenticate()
        except PAM.error as e:
            inner.append(e.args)
        return [("", 0)]

    run_auth(service, quiz.line("msg 4 hi\nsend\n"), nested)
    assert inner == [("System error", PAM.PAM_SYSTEM_ERR)]


def test_items_and_data_readable_from_the_callback(service, quiz):
    seen = []

    def look(pam, messages, data):
        seen.append((pam.get_item(PAM.PAM_USER), pam.get_item(PAM.PAM_CONV) is look, data))
        return [("", 0)]

    obj = PAM.pam()
    obj.setUserData(["mine"])
    obj.start(service(quiz.line("msg 4 hi\nsend\n")), "judy", look)
    obj.authenticate()
    assert seen == [("judy", True, ["mine"])]


@pytest.mark.parametrize("line, expected", [
    ("auth optional pam_echo.so Welcome to %s\n", [("Welcome to {service}", INFO)]),
    ("auth required pam_debug.so auth=success\n", [("auth=success", INFO)]),
    ("auth required pam_exec.so stdout {script}\n", [("line one", INFO), ("line two", INFO)]),
], ids=["pam_echo", "pam_debug", "pam_exec-stdout"])
def test_real_modules_talk_through_the_callback(service, script_file, line, expected):
    script = script_file("echo 'line one'\necho 'line two'\n")
    name = service(line.format(script=script))
    callback = Recorder()
    run_auth(lambda text: name, "", callback)
    said = [m for _, messages, _ in callback.calls for m in messages]
    assert said == [(text.format(service=name), style) for text, style in expected]


@pytest.mark.parametrize("answer, ok", [("open sesame", True), ("wrong", False)],
                         ids=["right", "wrong"])
def test_exec_module_checks_the_password_asked_through_python(service, script_file,
                                                              answer, ok):
    # pam_exec asks for the password through the conversation and hands it
    # to the program on its standard input; a failing program is its
    # PAM_SYSTEM_ERR.
    script = script_file('read -r token\n[ "$token" = "open sesame" ]\n')
    callback = Recorder({ECHO_OFF: answer})
    line = f"auth required pam_exec.so expose_authtok {script}\n"
    if ok:
        run_auth(service, line, callback)
    else:
        assert auth_error(service, line, callback).args[1] == PAM.PAM_SYSTEM_ERR
    styles = [style for _, messages, _ in callback.calls for _, style in messages]
    # Asked once; a failure is also told as an error message.
    assert styles == ([ECHO_OFF] if ok else [ECHO_OFF, ERROR])


def test_terminal_conversation_reads_standard_input(service, quiz, tmp_path):
    answers = tmp_path / "answers"
    answers.write_text("alice\ns3cret\n")
    name = service(quiz.line(ALL_STYLES))
    child = run_python(f"""
        import os
        import PAM
        fd = os.open({str(answers)!r}, os.O_RDONLY)
        os.dup2(fd, 0)
        obj = PAM.pam()
        obj.start({name!r}, "alice")
        obj.authenticate()
        result = obj.get_item(PAM.PAM_CONV)
    """)
    assert child.result is None
    assert "Just so you know" in child.stdout
    assert re.search(r"Login: .*Password: .*Trouble ahead", child.stderr, re.S)
    assert [e for e in quiz.log() if e[0] == "resp"][:2] == [
        ("resp", 0, 0, "alice"), ("resp", 1, 0, "s3cret")]


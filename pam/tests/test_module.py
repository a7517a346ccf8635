"""The module frame: constants, the exception, the factory and the object
type, and what each call answers before a transaction is started."""

import re

import pytest

import PAM

RETURN_CODES = [
    "PAM_SUCCESS", "PAM_OPEN_ERR", "PAM_SYMBOL_ERR", "PAM_SERVICE_ERR", "PAM_SYSTEM_ERR",
    "PAM_BUF_ERR", "PAM_PERM_DENIED", "PAM_AUTH_ERR", "PAM_CRED_INSUFFICIENT",
    "PAM_AUTHINFO_UNAVAIL", "PAM_USER_UNKNOWN", "PAM_MAXTRIES", "PAM_NEW_AUTHTOK_REQD",
    "PAM_ACCT_EXPIRED", "PAM_SESSION_ERR", "PAM_CRED_UNAVAIL", "PAM_CRED_EXPIRED",
    "PAM_CRED_ERR", "PAM_NO_MODULE_DATA", "PAM_CONV_ERR", "PAM_AUTHTOK_ERR",
    "PAM_AUTHTOK_RECOVER_ERR", "PAM_AUTHTOK_LOCK_BUSY", "PAM_AUTHTOK_DISABLE_AGING",
    "PAM_TRY_AGAIN", "PAM_IGNORE", "PAM_ABORT", "PAM_AUTHTOK_EXPIRED", "PAM_MODULE_UNKNOWN",
    "PAM_BAD_ITEM",
]

OTHER_CONSTANTS = {
    "_PAM_RETURN_VALUES": 32,
    "PAM_SILENT": 0x8000, "PAM_DISALLOW_NULL_AUTHTOK": 1, "PAM_ESTABLISH_CRED": 2,
    "PAM_DELETE_CRED": 4, "PAM_REINITIALIZE_CRED": 8, "PAM_REFRESH_CRED": 16,
    "PAM_CHANGE_EXPIRED_AUTHTOK": 32,
    "PAM_SERVICE": 1, "PAM_USER": 2, "PAM_TTY": 3, "PAM_RHOST": 4, "PAM_CONV": 5,
    "PAM_RUSER": 8, "PAM_USER_PROMPT": 9,
    "PAM_DATA_SILENT": 0x40000000,
    "PAM_PROMPT_ECHO_OFF": 1, "PAM_PROMPT_ECHO_ON": 2, "PAM_ERROR_MSG": 3, "PAM_TEXT_INFO": 4,
}


def test_constants_have_the_library_values_in_order():
    assert [getattr(PAM, name) for name in RETURN_CODES] == list(range(30))
    assert {name: getattr(PAM, name) for name in OTHER_CONSTANTS} == OTHER_CONSTANTS
    names = [n for n in vars(PAM) if n.startswith(("PAM_", "_PAM_"))]
    assert names == RETURN_CODES + list(OTHER_CONSTANTS)
    assert all(type(getattr(PAM, n)) is int for n in names)


def test_module_frame():
    assert PAM.__doc__ is None
    assert issubclass(PAM.error, Exception) and PAM.error.__module__ == "PAM"
    assert PAM.error.__name__ == "error"
    obj = PAM.pam()
    t = type(obj)
    assert t.__name__ == "pam" and not t.__doc__
    assert t not in vars(PAM).values()
    with pytest.raises(TypeError):
        type("Sub", (t,), {})
    with pytest.raises(TypeError):
        t()


def test_factory_ignores_its_arguments():
    a = PAM.pam(1, "two", three=3)
    b = PAM.pam()
    assert type(a) is type(b) and a is not b


def test_representation_before_and_after_start(service):
    obj = PAM.pam()
    assert re.fullmatch(r"<pam object, service=None, user=None, conv=0x[0-9a-f]+, "
                        r"pamh=\(nil\)>", repr(obj))
    conv = re.search(r"conv=(0x[0-9a-f]+)", repr(obj)).group(1)
    name = service("auth required pam_permit.so\n")
    obj.start(name, "alice")
    assert re.fullmatch(rf'<pam object, service="{name}", user="alice", conv={conv}, '
                        r'pamh=0x[0-9a-f]+>', repr(obj))
    obj.set_item(PAM.PAM_USER, "bob")
    assert 'user="bob"' in repr(obj)


def test_representation_is_cut_at_1023_characters(service):
    obj = PAM.pam()
    name = service("auth required pam_permit.so\n")
    obj.start(name, "é" * 700)
    text = repr(obj)
    assert text.startswith(f'<pam object, service="{name}", user="éé')
    assert len(text.encode("utf-8", "surrogateescape")) == 1023


@pytest.mark.parametrize("call, code", [
    (lambda p: p.authenticate(), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.setcred(PAM.PAM_ESTABLISH_CRED), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.acct_mgmt(), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.chauthtok(), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.open_session(), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.close_session(), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.set_item(PAM.PAM_USER, "alice"), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.set_item(PAM.PAM_CONV, print), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.get_item(PAM.PAM_USER), PAM.PAM_SYSTEM_ERR),
    (lambda p: p.putenv("A=b"), PAM.PAM_ABORT),
], ids=["authenticate", "setcred", "acct_mgmt", "chauthtok", "open_session",
        "close_session", "set_item", "set_item-conv", "get_item", "putenv"])
def test_calls_before_start_report_the_library_answer(call, code):
    obj = PAM.pam()
    with pytest.raises(PAM.error) as info:
        call(obj)
    message, got = info.value.args
    assert got == code and message == {4: "System error",
                                        26: "Critical error - immediate abort"}[code]


def test_lookups_before_start_find_nothing():
    obj = PAM.pam()
    assert obj.getenv("PATH") is None
    assert obj.getenvlist() is None
    # A failed set_item leaves the names shown unchanged.
    with pytest.raises(PAM.error):
        obj.set_item(PAM.PAM_USER, "alice")
    assert "user=None" in repr(obj)

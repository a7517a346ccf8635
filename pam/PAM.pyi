"""Authentication transactions over libpam."""

from typing import Any, Final, Protocol

class _Conversation(Protocol):
    """A conversation function: given the handle, the messages as
    (text, style) pairs and the user data (what setUserData() was given, of
    the caller's type, or None), it answers one (text, code) pair per
    message."""

    def __call__(
        self, pam: _Pam, messages: list[tuple[str, int]], data: Any, /
    ) -> list[tuple[str, int]]: ...

# The handle that pam() makes; its class is not reachable by name at run time.
class _Pam:
    def start(self, service: str, user: str | None = None, callback: _Conversation | None = None, /) -> None: ...
    def authenticate(self, flags: int = 0, /) -> None: ...
    def setcred(self, flags: int, /) -> None: ...
    def acct_mgmt(self, flags: int = 0, /) -> None: ...
    def chauthtok(self, flags: int = 0, /) -> None: ...
    def open_session(self, flags: int = 0, /) -> None: ...
    def close_session(self, flags: int = 0, /) -> None: ...
    def set_item(self, item: int, value: str | _Conversation, /) -> None: ...
    def get_item(self, item: int, /) -> str | _Conversation | None: ...
    def putenv(self, text: str, /) -> None: ...
    def getenv(self, name: str, /) -> str | None: ...
    def getenvlist(self) -> list[str] | None: ...
    def setUserData(self, data: object, /) -> None: ...

class error(Exception): ...

def pam() -> _Pam: ...

PAM_ABORT: Final[int]
PAM_ACCT_EXPIRED: Final[int]
PAM_AUTHINFO_UNAVAIL: Final[int]
PAM_AUTHTOK_DISABLE_AGING: Final[int]
PAM_AUTHTOK_ERR: Final[int]
PAM_AUTHTOK_EXPIRED: Final[int]
PAM_AUTHTOK_LOCK_BUSY: Final[int]
PAM_AUTHTOK_RECOVER_ERR: Final[int]
PAM_AUTH_ERR: Final[int]
PAM_BAD_ITEM: Final[int]
PAM_BUF_ERR: Final[int]
PAM_CHANGE_EXPIRED_AUTHTOK: Final[int]
PAM_CONV: Final[int]
PAM_CONV_ERR: Final[int]
PAM_CRED_ERR: Final[int]
PAM_CRED_EXPIRED: Final[int]
PAM_CRED_INSUFFICIENT: Final[int]
PAM_CRED_UNAVAIL: Final[int]
PAM_DATA_SILENT: Final[int]
PAM_DELETE_CRED: Final[int]
PAM_DISALLOW_NULL_AUTHTOK: Final[int]
PAM_ERROR_MSG: Final[int]
PAM_ESTABLISH_CRED: Final[int]
PAM_IGNORE: Final[int]
PAM_MAXTRIES: Final[int]
PAM_MODULE_UNKNOWN: Final[int]
PAM_NEW_AUTHTOK_REQD: Final[int]
PAM_NO_MODULE_DATA: Final[int]
PAM_OPEN_ERR: Final[int]
PAM_PERM_DENIED: Final[int]
PAM_PROMPT_ECHO_OFF: Final[int]
PAM_PROMPT_ECHO_ON: Final[int]
PAM_REFRESH_CRED: Final[int]
PAM_REINITIALIZE_CRED: Final[int]
PAM_RHOST: Final[int]
PAM_RUSER: Final[int]
PAM_SERVICE: Final[int]
PAM_SERVICE_ERR: Final[int]
PAM_SESSION_ERR: Final[int]
PAM_SILENT: Final[int]
PAM_SUCCESS: Final[int]
PAM_SYMBOL_ERR: Final[int]
PAM_SYSTEM_ERR: Final[int]
PAM_TEXT_INFO: Final[int]
PAM_TRY_AGAIN: Final[int]
PAM_TTY: Final[int]
PAM_USER: Final[int]
PAM_USER_PROMPT: Final[int]
PAM_USER_UNKNOWN: Final[int]
_PAM_RETURN_VALUES: Final[int]

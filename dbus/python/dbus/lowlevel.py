"""The message-level interface: message types, pending calls and the
constants that go with them."""

from _ductwork import (
    ErrorMessage, Message, MethodCallMessage, MethodReturnMessage, PendingCall,
    SignalMessage,
    HANDLER_RESULT_HANDLED, HANDLER_RESULT_NEED_MEMORY, HANDLER_RESULT_NOT_YET_HANDLED,
    MESSAGE_TYPE_ERROR, MESSAGE_TYPE_INVALID, MESSAGE_TYPE_METHOD_CALL,
    MESSAGE_TYPE_METHOD_RETURN, MESSAGE_TYPE_SIGNAL,
)

__all__ = [
    "ErrorMessage", "Message", "MethodCallMessage", "MethodReturnMessage", "PendingCall",
    "SignalMessage",
    "HANDLER_RESULT_HANDLED", "HANDLER_RESULT_NEED_MEMORY", "HANDLER_RESULT_NOT_YET_HANDLED",
    "MESSAGE_TYPE_ERROR", "MESSAGE_TYPE_INVALID", "MESSAGE_TYPE_METHOD_CALL",
    "MESSAGE_TYPE_METHOD_RETURN", "MESSAGE_TYPE_SIGNAL",
]

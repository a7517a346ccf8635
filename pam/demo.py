"""A short tour of the PAM module: a few stacks of real modules and a
Python conversation with the quiz module of the build."""

import os
import sys
import tempfile
import uuid

import PAM

PAM_DIR = "/etc/pam.d"


def section(title: str) -> None:
    print(f"\n== {title}")


def converse(pam: object, messages: list[tuple[str, int]],
             data: dict[str, str]) -> list[tuple[str, int]]:
    """Answers prompts from the user data; shows every message."""
    answers = []
    for text, style in messages:
        kind: object = {PAM.PAM_PROMPT_ECHO_ON: "prompt", PAM.PAM_PROMPT_ECHO_OFF: "secret prompt",
                PAM.PAM_ERROR_MSG: "error", PAM.PAM_TEXT_INFO: "info"}.get(style, style)
        if style in (PAM.PAM_PROMPT_ECHO_ON, PAM.PAM_PROMPT_ECHO_OFF):
            answer = data.get(text, "")
            shown = answer if style == PAM.PAM_PROMPT_ECHO_ON else "*" * len(answer)
            print(f"    {kind:13} {text!r} -> {shown!r}")
        else:
            answer = ""
            print(f"    {kind:13} {text!r}")
        answers.append((answer, 0))
    return answers


def attempt(label: str, pam: object, call: str = "authenticate") -> None:
    try:
        getattr(pam, call)()
        print(f"  {label}: success")
    except PAM.error as e:
        message, code = e.args
        print(f"  {label}: PAM.error({message!r}, {code})")


def main() -> int:
    print(f"PAM from {PAM.__file__}")
    if os.geteuid() != 0:
        print("  (the tour writes service files to /etc/pam.d and needs root; skipped)")
        return 0
    quiz = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(PAM.__file__))),
                        "pam", "pam_quiz.so")
    tag = f"demo-pam-{os.getpid()}-{uuid.uuid4().hex[:6]}"
    made: list[str] = []

    def service(name: str, text: str) -> str:
        path = os.path.join(PAM_DIR, f"{tag}-{name}")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        made.append(path)
        return os.path.basename(path)

    p = None
    with tempfile.TemporaryDirectory() as tmp:
        try:
            section("stacks of real modules")
            permit = service("permit", "auth required pam_permit.so\n")
            deny = service("deny", "auth sufficient pam_deny.so\nauth requisite pam_deny.so\n")
            p = PAM.pam()
            p.start(permit, "demo-user")
            print(f"  {p!r}")
            attempt("pam_permit", p)
            p.start(deny, "demo-user")
            attempt("pam_deny twice", p)

            section("items and messages from modules")
            talk = service("talk", "auth optional pam_echo.so Hello %u on %t from %H\n"
                                   "auth required pam_debug.so auth=success\n")
            p.start(talk, "demo-user", converse)
            p.setUserData({})
            p.set_item(PAM.PAM_TTY, "pts/42")
            p.set_item(PAM.PAM_RHOST, "127.0.0.1")
            attempt("pam_echo + pam_debug", p)
            print(f"  PAM_USER={p.get_item(PAM.PAM_USER)!r} PAM_TTY={p.get_item(PAM.PAM_TTY)!r}"
                  f" conversation={getattr(p.get_item(PAM.PAM_CONV), '__name__', None)}")

            section("the PAM environment (pam_env with its own files)")
            envfile = os.path.join(tmp, "environment")
            with open(envfile, "w", encoding="utf-8") as f:
                f.write("GREETING=hello\n")
            conffile = os.path.join(tmp, "pam_env.conf")
            with open(conffile, "w", encoding="utf-8") as f:
                f.write("WHO DEFAULT=@{PAM_USER}\n")
            env = service("env", f"auth required pam_env.so envfile={envfile} "
                                 f"conffile={conffile}\n")
            p.start(env, "demo-user", converse)
            p.putenv("SET_FROM_PYTHON=yes")
            p.setcred(PAM.PAM_ESTABLISH_CRED)
            print(f"  getenvlist() = {sorted(p.getenvlist() or [])}")

            if os.path.exists(quiz):
                section("a Python conversation with the quiz module")
                script = os.path.join(tmp, "script")
                with open(script, "w", encoding="utf-8") as f:
                    f.write("msg 2 Login: \nmsg 1 Password: \nmsg 4 Two questions at once\n"
                            "send\nwant 0 demo-user\nwant 1 open sesame\n")
                ask = service("quiz", f"auth required {quiz} script={script}\n")
                for password in ("open sesame", "guess"):
                    p.start(ask, None, converse)
                    p.setUserData({"Login: ": "demo-user", "Password: ": password})
                    attempt(f"answering {password!r}", p)

                def broken(pam: object, messages: list[tuple[str, int]],
                           data: object) -> list[tuple[str, int]]:
                    raise RuntimeError("the callback failed")

                p.start(ask, None, broken)
                try:
                    p.authenticate()
                except PAM.error as e:
                    print(f"  a raising callback: PAM.error{e.args} "
                          f"from {e.__context__!r}")
        finally:
            # The transaction ends before its service file goes.
            del p
            for path in made:
                os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())

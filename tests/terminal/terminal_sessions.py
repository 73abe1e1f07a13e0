#!/usr/bin/env python3
"""Sessions on a pseudo-terminal: what tav and the Linux module show when a
person sits at a terminal, and that they stay silent without one.

usage: terminal_sessions.py BUILD_DIR [NAME...]   (BUILD_DIR holds native/bin)
Each check prints "ok" or "FAIL" with its name; the exit code is 1 on any failure.
"""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ONLY = sys.argv[2:]
BIN = os.path.join(BUILD, "native", "bin")
TAV = os.path.join(BIN, "tav")
MODULE = os.path.join(BIN, "tavsfx")
# Only catches hangs: every session ends by itself within seconds.
LIMIT = 60

failures = 0
checks = 0


def check(name, condition, detail=""):
    global failures, checks
    checks += 1
    if condition:
        print("  ok    " + name)
    else:
        failures += 1
        print("  FAIL  " + name + (": " + detail if detail else ""))


class Session:
    """A program on a pseudo-terminal: stdin, stdout and stderr are its slave
    side. `send` types when the output so far contains a text."""

    def __init__(self, args, cwd, env=None):
        self.output = b""
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(cwd)
            os.execve(args[0], args, env if env is not None else os.environ)
        self.code = None

    def read_until(self, text, timeout=LIMIT):
        """Reads until `text` (bytes) appears after what was seen before; True when it did."""
        start = len(self.output)
        deadline = time.time() + timeout
        while text not in self.output[start:] and time.time() < deadline:
            if not self._read_some(deadline):
                break
        return text in self.output[start:]

    def send(self, data):
        os.write(self.fd, data)

    def finish(self, timeout=LIMIT):
        deadline = time.time() + timeout
        while self._read_some(deadline):
            pass
        if time.time() >= deadline:
            os.kill(self.pid, signal.SIGKILL)
        _, status = os.waitpid(self.pid, 0)
        # The terminal's settings as the program left them.
        try:
            self.echo_left_on = bool(termios.tcgetattr(self.fd)[3] & termios.ECHO)
        except termios.error:
            self.echo_left_on = None
        os.close(self.fd)
        self.code = os.waitstatus_to_exitcode(status)
        return self.code

    def text(self):
        return self.output.decode("utf-8", "replace")

    def _read_some(self, deadline):
        remaining = deadline - time.time()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.fd], [], [], remaining)
        if not ready:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:  # the slave side closed: the program ended
            return False
        if not data:
            return False
        self.output += data
        return True


def run_on_pipe(args, cwd, env=None, stdin=b""):
    p = subprocess.run(args, cwd=cwd, env=env, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=LIMIT)
    return p.returncode, p.stdout, p.stderr


def wanted(name):
    return not ONLY or name in ONLY


# --- tav progress --------------------------------------------------------------

def tav_progress(work):
    src = os.path.join(work, "src")
    os.makedirs(src)
    # Enough data that the work takes a moment; random, so that it stays large.
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.write(os.urandom(16 << 20))
    with open(os.path.join(src, "small.txt"), "w") as f:
        f.write("small\n" * 100)
    archive = os.path.join(work, "a.tav")
    runs = [
        ("create", [TAV, "create", archive, "src"]),
        ("test", [TAV, "test", archive]),
        ("extract", [TAV, "extract", "--overwrite", archive, "out"]),
        ("sfx", [TAV, "sfx", "--module", MODULE, os.path.join(work, "setup"), "src"]),
    ]
    for name, args in runs:
        s = Session(args, work)
        code = s.finish()
        out = s.text()
        check("tav %s on a terminal exits 0" % name, code == 0, out[-300:])
        check("tav %s on a terminal draws the progress line" % name,
              "\r[" in out and "%" in out and "/s" in out and "left" in out, repr(out[-300:]))
        # The line is erased at the end: the last carriage return is followed
        # only by blanks up to the next one, then by what comes after.
        last = out.rfind("\r[")
        tail = out[last:]
        check("tav %s erases the line at the end" % name, "\r" in tail[1:] and tail[1:].split("\r")[1].strip() == "",
              repr(tail[-200:]))
        quiet = Session(args[:2] + ["-q"] + args[2:], work)
        quiet_code = quiet.finish()
        check("tav %s -q draws no progress line" % name, quiet_code == 0 and "\r[" not in quiet.text(),
              repr(quiet.text()[-200:]))
        code, out_bytes, err = run_on_pipe(args, work)
        check("tav %s on a pipe writes no progress" % name, code == 0 and b"\r" not in err and b"%" not in err,
              repr(err[-200:]))
    # The bar is redrawn at most about ten times a second.
    s = Session([TAV, "test", archive], work)
    started = time.time()
    s.finish()
    seconds = time.time() - started
    draws = s.text().count("\r[")
    check("tav test redraws at most ~10 times a second", draws <= seconds * 10 + 2,
          "%d draws in %.2f s" % (draws, seconds))


def tav_password_interrupted(work):
    """Ctrl-C (and other ending signals) at tav's password prompt: the
    terminal gets its echo back before tav ends."""
    src = os.path.join(work, "src")
    os.makedirs(src)
    with open(os.path.join(src, "a.txt"), "w") as f:
        f.write("a\n")
    archive = os.path.join(work, "locked.tav")
    subprocess.run([TAV, "create", "-q", "--password", "pw", archive, "src"], cwd=work, check=True)
    for name, action in (("Ctrl-C", lambda s: s.send(b"\x03")), ("SIGTERM", lambda s: os.kill(s.pid, signal.SIGTERM))):
        s = Session([TAV, "test", archive], work)
        asked = s.read_until(b"Password for ", 20)
        time.sleep(0.2)
        action(s)
        code = s.finish()
        check("tav test, %s at the password prompt: ends" % name, asked and code != 0, "%s %r" % (code, s.text()[-200:]))
        check("tav test, %s at the password prompt: echo is on again" % name, s.echo_left_on is True,
              repr(s.echo_left_on))


TESTS = [("tav-progress", tav_progress), ("tav-password", tav_password_interrupted)]


# --- the Linux module on a terminal ------------------------------------------------

# The title carries an escape sequence that would retitle the terminal: it must
# arrive escaped, as text.
TITLE = "Sample \x1b]0;owned\x07 setup"
TEXT = "<b>Hello</b> from the <i>sample</i><br>second line"


def make_installer(work, name, license_text=None, extra="", tav_options=()):
    src = os.path.join(work, "src-" + name)
    os.makedirs(os.path.join(src, "sub"), exist_ok=True)
    with open(os.path.join(src, "a.txt"), "w") as f:
        f.write("new a\n")
    with open(os.path.join(src, "sub", "b.txt"), "w") as f:
        f.write("new b\n")
    script = "Title=%s\nText\n{\n%s\n}\nPath=%s\n%s" % (TITLE, TEXT, os.path.join(work, "dest"), extra)
    if license_text is not None:
        script += "License=Terms of use\n{\n%s\n}\n" % license_text
    script_path = os.path.join(work, name + ".txt")
    with open(script_path, "wb") as f:
        f.write(script.encode("utf-8"))
    installer = os.path.join(work, name)
    subprocess.run([TAV, "sfx", "-q", "--module", MODULE, "--script", script_path] + list(tav_options) + [installer,
                    os.path.join(src, "a.txt"), os.path.join(src, "sub")], check=True)
    return installer


def module_env(work):
    env = dict(os.environ)
    for name in ("TAVSFX_PRESENTER", "TAVSFX_RECORD", "TAVSFX_LOG"):
        env.pop(name, None)
    # A home of its own: the registry file and the folders stay inside.
    env["HOME"] = os.path.join(work, "home")
    env.pop("XDG_DATA_HOME", None)
    env["TERM"] = "xterm"
    os.makedirs(env["HOME"], exist_ok=True)
    return env


def fresh(work):
    for name in ("dest", "typed", "home"):
        shutil.rmtree(os.path.join(work, name), ignore_errors=True)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


DEST_PROMPT = b"Destination folder ["
INSTALL_PROMPT = b"(Enter: Install)? "
LICENSE_PROMPT = b"(Enter: Decline)? "


def converse(installer, work, steps, args=()):
    """Runs the installer on a terminal: each step is (text awaited, keys sent)."""
    s = Session([installer] + list(args), work, module_env(work))
    answered = True
    for awaited, keys in steps:
        if not s.read_until(awaited, 20):
            answered = False
            break
        s.send(keys)
    s.finish()
    return s, answered


VOLUME_PROMPT = b"(Enter: try again, c: cancel): "


def module_next_volume(work):
    """An installer written by `tav sfx --volume-size` (setup.part1.sfx, then
    setup.part2.tav ...): the parts found by themselves, or asked for on the
    terminal."""
    src = os.path.join(work, "src-volumes")
    os.makedirs(src)
    # Every part holds at most `size` bytes, the first one the module too.
    size = os.path.getsize(MODULE) + 150000
    big = os.urandom(2 * size)
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.write(big)
    with open(os.path.join(src, "a.txt"), "w") as f:
        f.write("new a\n")
    script = os.path.join(work, "volumes.txt")
    with open(script, "w") as f:
        f.write("Title=Volumes\nPath=%s\n" % os.path.join(work, "dest"))
    subprocess.run([TAV, "sfx", "-q", "--volume-size", str(size), "--module", MODULE, "--script", script,
                    os.path.join(work, "setup"), os.path.join(src, "a.txt"), os.path.join(src, "big.bin")],
                   check=True, stdout=subprocess.DEVNULL)
    first, second = os.path.join(work, "setup.part1.sfx"), os.path.join(work, "setup.part2.tav")
    parts = sorted(n for n in os.listdir(work) if re.match(r"setup\.part\d+\.tav$", n))
    check("tav sfx --volume-size wrote at least three parts", os.path.exists(first) and len(parts) >= 2, str(parts))
    moved = os.path.join(work, "moved")
    os.makedirs(moved)

    def move_parts(to_folder):
        for n in parts:
            a, b = os.path.join(work, n), os.path.join(moved, n)
            os.rename(*((a, b) if to_folder else (b, a)))

    def installed():
        try:
            with open(os.path.join(work, "dest", "big.bin"), "rb") as f:
                return f.read() == big
        except OSError:
            return False

    fresh(work)
    s, answered = converse(first, work, [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r")])
    out = s.text()
    check("next volume beside the installer: nothing asked, exit code 0",
          answered and s.code == 0 and b"next volume" not in s.output, "%s %s" % (s.code, out[-400:]))
    check("next volume beside the installer: installed, the log names it",
          installed() and "Extracting from setup.part2.tav" in out, out[-400:])

    move_parts(True)
    fresh(work)
    s, answered = converse(first, work, [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r"),
                                         (VOLUME_PROMPT, os.path.join(moved, "setup.part2.tav").encode() + b"\r")])
    out = s.text()
    check("missing volume: the expected name is shown", "The next volume is needed: %s" % second in out, out[-400:])
    check("missing volume, path typed: exit code 0 and installed", answered and s.code == 0 and installed(),
          "%s %s" % (s.code, out[-400:]))
    check("missing volume, path typed: the later parts are found beside it",
          out.count("The next volume is needed") == 1 and "Extracting from setup.part3.tav" in out, out[-400:])

    fresh(work)
    s = Session([first], work, module_env(work))
    answered = s.read_until(DEST_PROMPT, 20)
    s.send(b"\r")
    answered = answered and s.read_until(INSTALL_PROMPT, 20)
    s.send(b"\r")
    answered = answered and s.read_until(VOLUME_PROMPT, 20)
    move_parts(False)  # the user puts the volumes in place
    s.send(b"\r")
    s.finish()
    check("missing volume, put in place, Enter: exit code 0 and installed", answered and s.code == 0 and installed(),
          "%s %s" % (s.code, s.text()[-400:]))

    move_parts(True)
    for name, keys in (("c", b"c\r"), ("Ctrl-C", b"\x03")):
        fresh(work)
        s, answered = converse(first, work, [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r"), (VOLUME_PROMPT, keys),
                                             (b"(Enter: ok)? ", b"\r"), (b"Press Enter to close. ", b"\r")])
        out = s.text()
        check("missing volume, %s: the volume is absent, exit code 3" % name,
              answered and s.code == 3 and "The required volume is absent" in out, "%s %s" % (s.code, out[-400:]))
        check("missing volume, %s: the entry is not left behind" % name,
              not os.path.exists(os.path.join(work, "dest", "big.bin")) and
              read(os.path.join(work, "dest", "a.txt")) == "new a\n")


TESTS += [("module-next-volume", module_next_volume)]


def module_default_install(work):
    installer = make_installer(work, "plain")
    fresh(work)
    s, answered = converse(installer, work, [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r")])
    out = s.text()
    check("Enter, Enter: every question was asked", answered, out[-400:])
    check("Enter, Enter: exit code 0", s.code == 0, "%s %s" % (s.code, out[-400:]))
    check("Enter, Enter: installs into the default destination",
          read(os.path.join(work, "dest", "a.txt")) == "new a\n" and
          read(os.path.join(work, "dest", "sub", "b.txt")) == "new b\n")
    check("the Text block is shown as text", "Hello from the sample" in out and "second line" in out
          and "<b>" not in out, out[:400])
    check("the title is shown with its control characters escaped",
          "Sample \\x1b]0;owned\\x07 setup" in out and "\x1b]0;" not in out, repr(out[:300]))
    check("the default destination is offered with '/'", "[%s/dest]" % work in out, out[:600])
    check("the log and a progress line are shown",
          "Extracting sub/b.txt" in out and re.search(r"\r\[#+-*\] +\d+%", out) is not None
          and "Installation complete" in out, out[-600:])


def module_typed_destination(work):
    installer = make_installer(work, "plain")
    fresh(work)
    typed = os.path.join(work, "typed", "here")
    s, answered = converse(installer, work, [(DEST_PROMPT, typed.encode() + b"\r"), (INSTALL_PROMPT, b"i\r")])
    check("typed destination: exit code 0", answered and s.code == 0, "%s %s" % (s.code, s.text()[-400:]))
    check("typed destination: the files land there and not in the default",
          read(os.path.join(typed, "a.txt")) == "new a\n" and not os.path.exists(os.path.join(work, "dest")))


def module_license(work):
    installer = make_installer(work, "licensed", license_text="You may <b>share</b> this.")
    cases = [
        # (name, answer to the license, expected code, installed)
        ("Enter declines", b"\r", 255, False),
        ("d declines", b"d\r", 255, False),
        ("a accepts", b"a\r", 0, True),
    ]
    for name, answer, code, installed in cases:
        fresh(work)
        steps = [(LICENSE_PROMPT, answer)]
        if installed:
            steps += [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r")]
        s, answered = converse(installer, work, steps)
        out = s.text()
        check("license, %s: the terms are shown" % name, "You may share this." in out, out[:400])
        check("license, %s: exit code %d" % (name, code), answered and s.code == code, "%s %s" % (s.code, out[-400:]))
        check("license, %s: %s" % (name, "installed" if installed else "nothing installed"),
              os.path.exists(os.path.join(work, "dest", "a.txt")) == installed)


def module_cancel(work):
    installer = make_installer(work, "plain")
    cases = [
        ("c at Install", [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"c\r")]),
        ("Ctrl-C at the destination", [(DEST_PROMPT, b"\x03")]),
        ("Ctrl-C at Install", [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\x03")]),
    ]
    for name, steps in cases:
        fresh(work)
        s, answered = converse(installer, work, steps)
        check("%s: exit code 255" % name, answered and s.code == 255, "%s %s" % (s.code, s.text()[-300:]))
        check("%s: nothing installed" % name, not os.path.exists(os.path.join(work, "dest", "a.txt")))
        check("%s: says so" % name, "Cancelled." in s.text(), s.text()[-300:])


def module_replace(work):
    installer = make_installer(work, "plain")
    fresh(work)
    os.makedirs(os.path.join(work, "dest", "sub"))
    for name in ("a.txt", os.path.join("sub", "b.txt")):
        with open(os.path.join(work, "dest", name), "w") as f:
            f.write("old\n")
    replace = b"[c]ancel: "
    s, answered = converse(installer, work, [
        (DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r"),
        (replace, b"r\r"), (b"(Enter: back): ", b"renamed.txt\r"),
        (replace, b"n\r")])
    out = s.text()
    check("replace prompt: asked for each file, exit code 0", answered and s.code == 0, "%s %s" % (s.code, out[-500:]))
    check("replace prompt: rename writes the new file under the typed name",
          read(os.path.join(work, "dest", "renamed.txt")) == "new a\n" and
          read(os.path.join(work, "dest", "a.txt")) == "old\n", out[-500:])
    check("replace prompt: no keeps the existing file", read(os.path.join(work, "dest", "sub", "b.txt")) == "old\n")
    check("replace prompt: names the file with '/'", "dest/sub/b.txt already exists" in out or
          "sub/b.txt already exists" in out, out[-500:])


def module_without_terminal(work):
    installer = make_installer(work, "plain")
    fresh(work)
    code, out, err = run_on_pipe([installer], work, module_env(work))
    check("no terminal: silent install, exit code 0", code == 0 and out == b"", "%s %r" % (code, out[-200:]))
    check("no terminal: files installed", read(os.path.join(work, "dest", "a.txt")) == "new a\n")


def module_silent_switch(work):
    installer = make_installer(work, "licensed", license_text="terms")
    fresh(work)
    s = Session([installer, "/s"], work, module_env(work))
    s.finish()
    check("/s on a terminal: nothing asked, exit code 0", s.code == 0 and "? " not in s.text(),
          "%s %r" % (s.code, s.text()[-300:]))
    check("/s on a terminal: files installed", read(os.path.join(work, "dest", "a.txt")) == "new a\n")


def module_error(work):
    installer = make_installer(work, "plain")
    fresh(work)
    # A file where the destination folder should be: the installer says so in
    # a message box and ends with a warning.
    blocker = os.path.join(work, "blocker")
    with open(blocker, "w") as f:
        f.write("x")
    s, answered = converse(installer, work, [(DEST_PROMPT, blocker.encode() + b"\r"), (INSTALL_PROMPT, b"\r"),
                                             (b"(Enter: ok)? ", b"\r")])
    out = s.text()
    check("destination not usable: the box is shown and answered", answered, out[-400:])
    check("destination not usable: exit code 1", s.code == 1, "%s %s" % (s.code, out[-400:]))
    check("destination not usable: the box and the outcome are in red",
          "\x1b[1;31mError\x1b[0m" in out and "\x1b[1;31mFinished with errors.\x1b[0m" in out, repr(out[-400:]))
    check("destination not usable: the message shows the path", '"%s"' % blocker in out, out[-400:])


def module_interrupt_while_extracting(work):
    # Zeros pack small and take a while to write out: time for a Ctrl-C.
    src = os.path.join(work, "src-big")
    os.makedirs(src)
    with open(os.path.join(src, "zeros.bin"), "wb") as f:
        for _ in range(300):
            f.write(bytes(1 << 20))
    installers = {}
    for name, extra in (("big", ""), ("big-silent", "Silent=1\n")):
        script = os.path.join(work, name + ".txt")
        with open(script, "w") as f:
            f.write("Title=Big\nPath=%s\n%s" % (os.path.join(work, "dest"), extra))
        installers[name] = os.path.join(work, name)
        subprocess.run([TAV, "sfx", "-q", "--level", "1", "--module", MODULE, "--script", script, installers[name],
                        os.path.join(src, "zeros.bin")], check=True)
    shutil.rmtree(src)
    cases = [
        ("Ctrl-C while extracting", installers["big"], [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r")]),
        ("Ctrl-C in a silent run", installers["big-silent"], []),
    ]
    for name, installer, steps in cases:
        fresh(work)
        s, answered = converse(installer, work, steps + [(b"Extracting zeros.bin", b"\x03")])
        check("%s: exit code 255" % name, answered and s.code == 255, "%s %r" % (s.code, s.text()[-300:]))
        check("%s: the unfinished file is removed" % name, not os.path.exists(os.path.join(work, "dest", "zeros.bin")))


PASSWORD = "open sesame"
PASSWORD_PROMPT = b"(empty: cancel): "


def module_password(work):
    installers = {
        "entries": make_installer(work, "locked", tav_options=["--password", PASSWORD]),
        "headers": make_installer(work, "hidden", tav_options=["--password", PASSWORD, "--encrypt-headers"]),
    }
    install = [(DEST_PROMPT, b"\r"), (INSTALL_PROMPT, b"\r")]
    # After a failure the log stays up: its box, then the window's Close.
    closing = [(b"(Enter: ok)? ", b"\r"), (b"Press Enter to close. ", b"\r")]
    # (name, installer, steps, expected code, installed). A wrong password
    # fails each encrypted file's check (exit code 3); an empty line, Ctrl-D
    # and Ctrl-C cancel as the dialog's Cancel does (255).
    cases = [
        ("right password", "entries", install + [(PASSWORD_PROMPT, PASSWORD.encode() + b"\r")], 0, True),
        ("wrong password", "entries", install + [(PASSWORD_PROMPT, b"open barley\r")] + closing, 3, False),
        ("empty line", "entries", install + [(PASSWORD_PROMPT, b"\r")] + closing, 255, False),
        ("Ctrl-D", "entries", install + [(PASSWORD_PROMPT, b"\x04")] + closing, 255, False),
        ("Ctrl-C", "entries", install + [(PASSWORD_PROMPT, b"\x03")] + closing, 255, False),
        ("encrypted headers, right password", "headers", [(PASSWORD_PROMPT, PASSWORD.encode() + b"\r")] + install,
         0, True),
        ("encrypted headers, Ctrl-C", "headers", [(PASSWORD_PROMPT, b"\x03")], 255, False),
    ]
    for name, kind, steps, code, installed in cases:
        fresh(work)
        s, answered = converse(installers[kind], work, steps)
        out = s.text()
        check("%s: exit code %d" % (name, code), answered and s.code == code, "%s %r" % (s.code, out[-400:]))
        check("%s: %s" % (name, "installed" if installed else "nothing installed"),
              (read(os.path.join(work, "dest", "sub", "b.txt")) == "new b\n") == installed, out[-400:])
        check("%s: the password is never shown" % name,
              PASSWORD not in out and "open barley" not in out, repr(out[-400:]))
        if kind == "entries":
            check("%s: the prompt names the entry with '/'" % name, "Password for a.txt" in out or
                  "Password for sub/b.txt" in out, repr(out[-400:]))
        if code == 3:
            check("%s: the failure is in the log" % name, "wrong password" in out, repr(out[-400:]))
    # Echo is back on after the prompt: what is typed at the next question
    # shows again. The terminal's settings are read from the session's side.
    fresh(work)
    s = Session([installers["entries"]], work, module_env(work))
    ok = s.read_until(DEST_PROMPT, 20)
    s.send(b"\r")
    ok = ok and s.read_until(INSTALL_PROMPT, 20)
    s.send(b"\r")
    ok = ok and s.read_until(PASSWORD_PROMPT, 20)
    # Typed while the prompt waits: not echoed.
    s.send(b"open barley\r")
    ok = ok and s.read_until(b"(Enter: ok)? ", 20)
    s.send(b"ok\r")
    ok = ok and s.read_until(b"Press Enter to close. ", 20)
    s.send(b"\r")
    s.finish()
    check("echo is on when the installer ends", s.echo_left_on is True, repr(s.echo_left_on))
    check("echo is off for the password and on again afterwards",
          ok and "open barley" not in s.text() and "(Enter: ok)? ok\r\n" in s.text(), repr(s.text()[-400:]))
    # Ended by a signal while the prompt waits: the echo comes back first.
    fresh(work)
    s = Session([installers["headers"]], work, module_env(work))
    asked = s.read_until(PASSWORD_PROMPT, 20)
    time.sleep(0.2)
    os.kill(s.pid, signal.SIGTERM)
    s.finish()
    check("terminated at the password prompt: echo is on again", asked and s.echo_left_on is True,
          "%s %r" % (s.echo_left_on, s.text()[-200:]))


TESTS += [("module-default", module_default_install), ("module-typed", module_typed_destination),
          ("module-license", module_license), ("module-cancel", module_cancel),
          ("module-replace", module_replace), ("module-no-terminal", module_without_terminal),
          ("module-silent", module_silent_switch), ("module-error", module_error),
          ("module-interrupt", module_interrupt_while_extracting), ("module-password", module_password)]


def main():
    for path in (TAV, MODULE):
        if not os.path.exists(path):
            print("missing " + path)
            return 1
    root = tempfile.mkdtemp(prefix="tav_terminal_")
    try:
        for name, test in TESTS:
            if not wanted(name):
                continue
            print(name)
            work = os.path.join(root, name)
            os.makedirs(work)
            try:
                test(work)
            except (OSError, subprocess.SubprocessError) as error:
                check(name + " runs to its end", False, str(error))
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

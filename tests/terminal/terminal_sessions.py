#!/usr/bin/env python3
"""Sessions on a pseudo-terminal: what tav and the Linux module show when a
person sits at a terminal, and that they stay silent without one.

usage: terminal_sessions.py BUILD_DIR [NAME...]   (BUILD_DIR holds native/bin)
Each check prints "ok" or "FAIL" with its name; the exit code is 1 on any failure.
"""
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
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


TESTS = [("tav-progress", tav_progress)]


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
            test(work)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print("%d checks, %d failed" % (checks, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

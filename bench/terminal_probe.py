#!/usr/bin/env python3
"""The floor for the terminal benchmarks: a tmux client attached on a PTY of 80x24 that this
script reads directly, as the given user, with nothing in between.

  tmux_pty_floor.py USER SESSION bulk        seconds from typing the bulk command to its marker
  tmux_pty_floor.py USER SESSION echo COUNT  JSON list of keystroke echo times in milliseconds

Run as root (it takes on the user's identity for the tmux client). Called by terminal_bench.js.
"""
import fcntl
import json
import os
import pwd
import select
import struct
import sys
import termios
import time

BULK_COMMAND = b"seq 1 2000000; echo MA''RK\r"
MARKER = b"MARK"


def attach(user, session):
    pw = pwd.getpwnam(user)
    master, slave = os.openpty()
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    pid = os.fork()
    if pid == 0:
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        os.setgroups(os.getgrouplist(pw.pw_name, pw.pw_gid))
        os.setgid(pw.pw_gid)
        os.setuid(pw.pw_uid)
        os.chdir(pw.pw_dir)
        os.closerange(3, 65536)
        env = {"PATH": "/usr/bin:/bin", "HOME": pw.pw_dir, "USER": user, "LOGNAME": user,
               "SHELL": pw.pw_shell, "TERM": "xterm-256color", "COLORTERM": "truecolor"}
        os.execve("/usr/bin/tmux", ["/usr/bin/tmux", "new-session", "-A", "-s", session], env)
    os.close(slave)
    return pid, master


def read_some(fd, timeout):
    ready, _, _ = select.select([fd], [], [], timeout)
    if not ready:
        return b""
    try:
        return os.read(fd, 65536)
    except OSError:
        return None


def settle(fd, quiet=0.3, limit=5.0):
    """Reads until the terminal has been quiet for a moment (the first drawing is done)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if read_some(fd, quiet) == b"":
            return


def bulk(fd):
    os.write(fd, BULK_COMMAND)
    start = time.perf_counter()
    tail = b""
    while True:
        chunk = read_some(fd, 30)
        if not chunk:
            raise SystemExit("no marker")
        if MARKER in tail + chunk:
            return time.perf_counter() - start
        tail = chunk[-8:]


def echo(fd, count):
    times = []
    for i in range(count):
        key = b"a" if i % 2 == 0 else b"\x7f"  # type and rub out, so the line stays short
        os.write(fd, key)
        start = time.perf_counter()
        if not read_some(fd, 5):
            raise SystemExit("no echo")
        times.append((time.perf_counter() - start) * 1000)
        settle(fd, quiet=0.002, limit=0.05)
    return times


def main():
    user, session, mode = sys.argv[1:4]
    pid, fd = attach(user, session)
    try:
        settle(fd)
        if mode == "bulk":
            print(json.dumps(bulk(fd)))
            settle(fd)
        else:
            print(json.dumps(echo(fd, int(sys.argv[4]))))
    finally:
        os.close(fd)
        os.kill(pid, 9)
        os.waitpid(pid, 0)


if __name__ == "__main__":
    main()

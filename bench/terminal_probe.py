#!/usr/bin/env python3
"""The timed clients of the terminal benchmark. Both transports run the same bulk and echo code,
so that the gap between them is the server's, not the clients':

  floor: a tmux client attached on a PTY of 80x24 that this script reads directly, as the given
         user, with nothing in between;
  ws:    a WebSocket client of corvane's /ws (framing by hand, no library), reading the text
         messages' payloads as the floor reads the PTY.

  terminal_probe.py floor USER SESSION bulk|echo [COUNT]
  terminal_probe.py ws PORT COOKIE SESSION bulk|echo [COUNT]
  terminal_probe.py tcp PORT bulk|echo [COUNT]     (raw bytes, to bench/pty_relay.c)

bulk prints [seconds from typing the bulk command to its marker, bytes received until then]
(tmux sends a client that lags behind less than all of it); echo prints a JSON list of
COUNT keystroke echo times in milliseconds. Run as root (the floor takes on the user's identity
for the tmux client). Called by terminal_bench.js.
"""
import base64
import fcntl
import json
import os
import pwd
import select
import socket
import struct
import sys
import termios
import time

BULK_COMMAND = b"seq 1 2000000; echo MA''RK\r"
MARKER = b"MARK"

# Every channel reads into this one buffer: a fresh 256 KiB bytes object per read costs the
# client an mmap and a munmap (tens of microseconds) on some reads and not on others, which
# would be timed as the server's.
READ_BUFFER = bytearray(262144)
READ_VIEW = memoryview(READ_BUFFER)


class PtyChannel:
    def __init__(self, user, session):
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
        self.pid, self.fd = pid, master

    def write(self, data):
        os.write(self.fd, data)

    def read_some(self, timeout):
        """Some output; b"" when none came within timeout, None at the end."""
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return b""
        try:
            n = os.readv(self.fd, [READ_BUFFER])
        except OSError:
            return None
        return bytes(READ_VIEW[:n]) or None

    def close(self):
        os.close(self.fd)
        os.kill(self.pid, 9)
        os.waitpid(self.pid, 0)


class TcpChannel:
    """Raw bytes over TCP, for bench/pty_relay.c."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", int(port)))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def write(self, data):
        self.sock.sendall(data)

    def read_some(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            return b""
        n = self.sock.recv_into(READ_BUFFER)
        return bytes(READ_VIEW[:n]) or None

    def close(self):
        self.sock.close()


class WsChannel:
    def __init__(self, port, cookie, session):
        self.sock = socket.create_connection(("127.0.0.1", int(port)))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET /ws?session={session} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           f"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {key}\r\n"
                           f"Sec-WebSocket-Version: 13\r\nCookie: {cookie}\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise SystemExit("handshake: connection closed")
            head += chunk
        head, self.pending = head.split(b"\r\n\r\n", 1)
        if not head.startswith(b"HTTP/1.1 101"):
            raise SystemExit("handshake refused: " + head.split(b"\r\n", 1)[0].decode())

    def write(self, data):
        payload = json.dumps({"type": "input", "data": data.decode()}).encode()
        assert len(payload) < 126
        mask = os.urandom(4)
        masked = bytes(b ^ mask[i & 3] for i, b in enumerate(payload))
        self.sock.sendall(bytes([0x81, 0x80 | len(payload)]) + mask + masked)

    def take_messages(self):
        """The payloads of the complete frames received so far, joined."""
        out, buf, pos = [], self.pending, 0
        while len(buf) - pos >= 2:
            length, start = buf[pos + 1] & 0x7F, pos + 2
            if length == 126:
                if len(buf) - pos < 4:
                    break
                length, start = struct.unpack_from(">H", buf, pos + 2)[0], pos + 4
            elif length == 127:
                if len(buf) - pos < 10:
                    break
                length, start = struct.unpack_from(">Q", buf, pos + 2)[0], pos + 10
            if len(buf) < start + length:
                break
            if buf[pos] & 0x0F in (0x0, 0x1, 0x2):
                out.append(buf[start:start + length])
            elif buf[pos] & 0x0F == 0x8:
                self.closed = True
            pos = start + length
        self.pending = buf[pos:]
        return b"".join(out)

    closed = False

    def read_some(self, timeout):
        deadline = time.monotonic() + timeout
        while True:
            data = self.take_messages()
            if data:
                return data
            if self.closed:
                return None
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.sock], [], [], max(0.0, left))
            if not ready:
                return b""
            n = self.sock.recv_into(READ_BUFFER)
            if not n:
                return None
            self.pending += READ_VIEW[:n]

    def close(self):
        self.sock.close()


def settle(ch, quiet=0.3, limit=5.0):
    """Reads until the terminal has been quiet for a moment (the first drawing is done)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if ch.read_some(quiet) == b"":
            return


def bulk(ch):
    """Seconds to the marker, and the bytes of output received until then."""
    ch.write(BULK_COMMAND)
    start = time.perf_counter()
    tail, received = b"", 0
    while True:
        chunk = ch.read_some(30)
        if not chunk:
            raise SystemExit("no marker")
        received += len(chunk)
        if MARKER in tail + chunk:
            return [time.perf_counter() - start, received]
        tail = chunk[-8:]


def echo(ch, count):
    times = []
    for i in range(count):
        key = b"a" if i % 2 == 0 else b"\x7f"  # type and rub out, so the line stays short
        ch.write(key)
        start = time.perf_counter()
        if not ch.read_some(5):
            raise SystemExit("no echo")
        times.append((time.perf_counter() - start) * 1000)
        settle(ch, quiet=0.002, limit=0.05)
    return times


def main():
    if sys.argv[1] == "floor":
        ch, (mode, *rest) = PtyChannel(sys.argv[2], sys.argv[3]), sys.argv[4:]
    elif sys.argv[1] == "tcp":
        ch, (mode, *rest) = TcpChannel(sys.argv[2]), sys.argv[3:]
    elif sys.argv[1] == "ws":
        ch, (mode, *rest) = WsChannel(sys.argv[2], sys.argv[3], sys.argv[4]), sys.argv[5:]
    else:
        raise SystemExit(__doc__)
    try:
        settle(ch)
        if mode == "bulk":
            print(json.dumps(bulk(ch)))
            settle(ch)
        else:
            print(json.dumps(echo(ch, int(rest[0]))))
    finally:
        ch.close()


if __name__ == "__main__":
    main()

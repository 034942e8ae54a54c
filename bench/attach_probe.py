#!/usr/bin/env python3
"""The timed client of the attach benchmark: opens COUNT terminals of one session one after
another and keeps them all open, through one of the transports of terminal_probe.py:

  floor: bare tmux clients on PTYs of 80x24, as the user;
  ws:    WebSocket connections to corvane's /ws.

  attach_probe.py floor USER SESSION COUNT
  attach_probe.py ws PORT COOKIE SESSION COUNT

Each opening is timed from its start (fork or connect) to the first output of the new terminal.
Between two openings, untimed, the new terminal's first screen is read until it has been quiet
for a moment, and whatever the terminals opened before it have received is counted: that is
what opening a client costs the others. Prints JSON: openMs (one per opening), the bytes each
terminal received after its own first screen (disturbedBytes), and wallSeconds for the whole.
Run as root. Called by attach_bench.js.
"""
import json
import os
import resource
import select
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from terminal_probe import PtyChannel, WsChannel, READ_BUFFER, READ_VIEW  # noqa: E402

QUIET = 0.02  # a first screen is complete once its terminal has been quiet this long


def fileno(ch):
    return ch.fd if isinstance(ch, PtyChannel) else ch.sock.fileno()


def take(ch):
    """What the terminal has received (payload bytes), without waiting; None at its end."""
    try:
        if isinstance(ch, PtyChannel):
            n = os.readv(ch.fd, [READ_BUFFER])
            return len(READ_VIEW[:n]) if n else None
        n = ch.sock.recv_into(READ_BUFFER, 0, os.MSG_DONTWAIT if hasattr(os, "MSG_DONTWAIT") else 0x40)
        if not n:
            return None
        ch.pending += READ_VIEW[:n]
        return len(ch.take_messages())
    except BlockingIOError:
        return 0
    except OSError:
        return None


def main():
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    kind = sys.argv[1]
    if kind == "floor":
        user, session, count = sys.argv[2], sys.argv[3], int(sys.argv[4])
        make = lambda: PtyChannel(user, session)  # noqa: E731
    elif kind == "ws":
        port, cookie, session, count = sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
        make = lambda: WsChannel(port, cookie, session)  # noqa: E731
    else:
        raise SystemExit(__doc__)

    poller = select.epoll()
    channels, by_fd, disturbed, open_ms = [], {}, [], []

    def drain_all(quiet_for, own=None):
        """Reads every terminal until none has sent anything for quiet_for seconds; bytes of
        own (the terminal just opened) are its first screen, everyone else's are counted."""
        while True:
            events = poller.poll(quiet_for)
            if not events:
                return
            for fd, _ in events:
                i = by_fd[fd]
                n = take(channels[i])
                if n is None:
                    poller.unregister(fd)
                    raise SystemExit(f"terminal {i} ended")
                if i != own:
                    disturbed[i] += n

    started = time.perf_counter()
    for i in range(count):
        t0 = time.perf_counter()
        ch = make()
        fd = fileno(ch)
        first = select.poll()
        first.register(fd, select.POLLIN)
        # The WebSocket handshake may have brought the first message along.
        got = isinstance(ch, WsChannel) and len(ch.take_messages()) > 0
        while not got:
            if not first.poll(10000):
                raise SystemExit(f"terminal {i}: no first screen")
            n = take(ch)
            if n is None:
                raise SystemExit(f"terminal {i} ended before its first screen")
            got = n > 0
        open_ms.append((time.perf_counter() - t0) * 1000)
        channels.append(ch)
        disturbed.append(0)
        by_fd[fd] = i
        poller.register(fd, select.EPOLLIN)
        drain_all(QUIET, own=i)
    wall = time.perf_counter() - started
    drain_all(0.5)
    print(json.dumps({"openMs": open_ms, "disturbedBytes": disturbed, "wallSeconds": wall}))
    for ch in channels:
        ch.close()


if __name__ == "__main__":
    main()

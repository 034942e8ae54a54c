#!/usr/bin/env python3
"""Time from exec to the listener accepting connections, median of N starts, beside the floor:
a minimal C program that only binds and listens, started the same way, interleaved.
Usage: bench/startup_time.py build/corvane [N]"""
import os, socket, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 11
port = 48904
env = {"PATH": os.environ["PATH"], "PORT": str(port), "JWT_SECRET": "0" * 64}

floor_src = r"""
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
int main(void) {
  int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(atoi(getenv("PORT"))), .sin_addr.s_addr = htonl(0x7f000001)};
  bind(s, (struct sockaddr*)&a, sizeof a);
  listen(s, 16);
  pause();
}
"""
tmp = tempfile.mkdtemp()
floor_bin = os.path.join(tmp, "floor")
with open(floor_bin + ".c", "w") as f:
    f.write(floor_src)
subprocess.check_call(["cc", "-O2", "-o", floor_bin, floor_bin + ".c"])


def start(program):
    t0 = time.perf_counter()
    p = subprocess.Popen([program], env=env, stderr=subprocess.DEVNULL)
    while True:
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", port))
            break
        except OSError:
            time.sleep(0.0002)
        finally:
            s.close()
    elapsed = (time.perf_counter() - t0) * 1000
    p.kill()
    p.wait()
    return elapsed


ours, floor = [], []
for _ in range(runs):
    ours.append(start(binary))
    floor.append(start(floor_bin))
print(f"start-up to listening: corvane median {statistics.median(ours):.1f} ms (min {min(ours):.1f}), "
      f"floor median {statistics.median(floor):.1f} ms (min {min(floor):.1f}), "
      f"corvane's own share {statistics.median(ours) - statistics.median(floor):.1f} ms; {runs} interleaved starts")

// The least a network terminal server can do, for the terminal benchmark: one TCP connection
// relayed byte for byte to a tmux client on a PTY of 80x24, with epoll and no framing, no
// decoding and no WebSocket. Whatever it adds over the direct PTY is the cost of one more process
// and a loopback TCP hop on this machine.
//   pty_relay USER SESSION PORT    (as root; prints "ready" once listening, serves one client)
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char* what) {
  perror(what);
  exit(1);
}

// Writes all of buf to a non-blocking descriptor, waiting when it is full.
static void writeAll(int fd, const char* buf, ssize_t n) {
  while (n > 0) {
    ssize_t w = write(fd, buf, (size_t)n);
    if (w > 0) {
      buf += w;
      n -= w;
    } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
      usleep(50);
    } else {
      return;
    }
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: pty_relay USER SESSION PORT\n");
    return 2;
  }
  struct passwd* pw = getpwnam(argv[1]);
  if (!pw) die("getpwnam");
  struct winsize size = {.ws_row = 24, .ws_col = 80};
  int master;
  pid_t child = forkpty(&master, NULL, NULL, &size);
  if (child < 0) die("forkpty");
  if (child == 0) {
    char home[512], user[256], logname[256], shell[512];
    snprintf(home, sizeof home, "HOME=%s", pw->pw_dir);
    snprintf(user, sizeof user, "USER=%s", pw->pw_name);
    snprintf(logname, sizeof logname, "LOGNAME=%s", pw->pw_name);
    snprintf(shell, sizeof shell, "SHELL=%s", pw->pw_shell);
    char* env[] = {"PATH=/usr/bin:/bin", home, user, logname, shell, "TERM=xterm-256color", "COLORTERM=truecolor", NULL};
    if (initgroups(pw->pw_name, pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) die("identity");
    if (chdir(pw->pw_dir) != 0) die("chdir");
    char* args[] = {"/usr/bin/tmux", "new-session", "-A", "-s", argv[2], NULL};
    execve(args[0], args, env);
    die("execve");
  }

  int lsock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(lsock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[3]))};
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lsock, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(lsock, 1) != 0) die("listen");
  printf("ready\n");
  fflush(stdout);
  int conn = accept4(lsock, NULL, NULL, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (conn < 0) die("accept");
  setsockopt(conn, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event ev = {.events = EPOLLIN, .data.fd = conn};
  epoll_ctl(ep, EPOLL_CTL_ADD, conn, &ev);
  ev.data.fd = master;
  epoll_ctl(ep, EPOLL_CTL_ADD, master, &ev);
  char buf[8192];
  for (;;) {
    struct epoll_event ready[2];
    int n = epoll_wait(ep, ready, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    for (int i = 0; i < n; i++) {
      int from = ready[i].data.fd, to = from == conn ? master : conn;
      ssize_t got = read(from, buf, sizeof buf);
      if (got > 0) writeAll(to, buf, got);
      else if (got == 0 || (errno != EAGAIN && errno != EINTR)) goto done;
    }
  }
done:
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  return 0;
}

// Logins per second through the server (POST /login, one keep-alive connection) beside the same
// PAM checks called directly in this process, in interleaved rounds; the difference is what the
// server adds per login beyond PAM. Built and run by bench/login_bench.sh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <security/pam_appl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct creds {
  const char* name;
  const char* password;
};

int conv(int n, const pam_message** msg, pam_response** resp, void* data) {
  auto* c = static_cast<creds*>(data);
  auto* r = static_cast<pam_response*>(calloc(n, sizeof(pam_response)));
  for (int i = 0; i < n; ++i) {
    int style = msg[i]->msg_style;
    r[i].resp = strdup(style == PAM_PROMPT_ECHO_OFF ? c->password : style == PAM_PROMPT_ECHO_ON ? c->name : "");
  }
  *resp = r;
  return PAM_SUCCESS;
}

// What the server's check does: start, authenticate, account check, end.
bool pamOnce(const char* service, const char* name, const char* password) {
  creds c{name, password};
  pam_conv pc{conv, &c};
  pam_handle_t* h = nullptr;
  int rc = pam_start(service, name, &pc, &h);
  if (rc != PAM_SUCCESS) return false;
  rc = pam_authenticate(h, 0);
  if (rc == PAM_SUCCESS) rc = pam_acct_mgmt(h, 0);
  pam_end(h, rc);
  return rc == PAM_SUCCESS;
}

class connection {
 public:
  explicit connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~connection() { close(fd_); }

  // One request; returns the Location header of the reply.
  std::string post(const std::string& body, const std::string& forwardedFor) {
    std::string req = "POST /login HTTP/1.1\r\nHost: bench\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      "X-Forwarded-For: " + forwardedFor + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body;
    for (size_t off = 0; off < req.size();) {
      ssize_t n = write(fd_, req.data() + off, req.size() - off);
      if (n <= 0) throw std::runtime_error("write failed");
      off += static_cast<size_t>(n);
    }
    // Headers, then Content-Length bytes of body.
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) fill();
    std::string head = buf_.substr(0, end);
    size_t length = 0;
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    while (buf_.size() < end + 4 + length) fill();
    buf_.erase(0, end + 4 + length);
    auto p = head.find("Location: ");
    if (p == std::string::npos) throw std::runtime_error("no Location in reply: " + head);
    return head.substr(p + 10, head.find("\r\n", p) - p - 10);
  }

 private:
  void fill() {
    char tmp[8192];
    ssize_t n = read(fd_, tmp, sizeof tmp);
    if (n <= 0) throw std::runtime_error("connection closed");
    buf_.append(tmp, static_cast<size_t>(n));
  }
  int fd_;
  std::string buf_;
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// CPU seconds (user + system) the process has used so far, from /proc/PID/stat.
double processCpu(int pid) {
  FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) throw std::runtime_error("cannot read the server's /proc stat");
  char buf[4096];
  size_t n = fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  buf[n] = 0;
  // Fields after the ")" that closes the command name: state is field 3, utime 14, stime 15.
  const char* p = strrchr(buf, ')');
  unsigned long utime = 0, stime = 0;
  if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
    throw std::runtime_error("unexpected /proc stat format");
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double threadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    fprintf(stderr, "usage: login_bench PORT SERVER_PID SERVICE USER PASSWORD ITERATIONS\n");
    return 2;
  }
  int port = atoi(argv[1]);
  int serverPid = atoi(argv[2]);
  const char* service = argv[3];
  const char* user = argv[4];
  const char* password = argv[5];
  int iterations = atoi(argv[6]);
  const std::string wrongPassword = "definitely-not-it";

  unsigned address = 0;
  double pamRight = 0;
  connection c(port);
  for (int wrong = 0; wrong < 2; ++wrong) {
    const char* pw = wrong ? wrongPassword.c_str() : password;
    const std::string form = std::string("username=") + user + "&password=" + pw;
    const char* want = wrong ? "/login?error=1" : "/";
    // One direct check and one login through the server in turn, so that load from elsewhere
    // on the machine falls on both alike.
    std::vector<double> direct, server;
    double directCpu = 0, serverCpu = 0;
    for (int i = 0; i < iterations; ++i) {
      double cpu0 = threadCpu();
      auto t0 = std::chrono::steady_clock::now();
      if (pamOnce(service, user, pw) == static_cast<bool>(wrong)) throw std::runtime_error("unexpected PAM result");
      direct.push_back(seconds(std::chrono::steady_clock::now() - t0));
      directCpu += threadCpu() - cpu0;

      // A client address per attempt, so that failures never reach a lock.
      ++address;
      std::string xff = "10." + std::to_string(address >> 16 & 255) + "." + std::to_string(address >> 8 & 255) + "." +
                        std::to_string(address & 255);
      double scpu0 = processCpu(serverPid);
      t0 = std::chrono::steady_clock::now();
      std::string location = c.post(form, xff);
      server.push_back(seconds(std::chrono::steady_clock::now() - t0));
      serverCpu += processCpu(serverPid) - scpu0;
      if (location != want) throw std::runtime_error("unexpected redirect " + location);
    }
    double d = median(direct), s = median(server);
    if (!wrong) pamRight = d;
    double dc = directCpu / iterations, sc = serverCpu / iterations;
    printf("%s password, median of %d: server %.2f logins/s (%.1f ms), PAM direct %.2f/s (%.1f ms): +%.2f%% wall; "
           "CPU per login server %.1f ms, direct %.1f ms: +%.2f%%\n",
           wrong ? "wrong" : "right", iterations, 1 / s, s * 1e3, 1 / d, d * 1e3, (s / d - 1) * 100, sc * 1e3, dc * 1e3,
           (sc / dc - 1) * 100);
  }
  // Everything the server does for a login except PAM (HTTP, form, lock table, account lookup,
  // the hop to the blocking pool and back): a name with no account never reaches PAM.
  std::vector<double> bare;
  for (int i = 0; i < iterations * 5; ++i) {
    ++address;
    std::string xff = "10." + std::to_string(address >> 16 & 255) + "." + std::to_string(address >> 8 & 255) + "." +
                      std::to_string(address & 255);
    auto t0 = std::chrono::steady_clock::now();
    std::string location = c.post("username=no-such-account-here&password=x", xff);
    bare.push_back(seconds(std::chrono::steady_clock::now() - t0));
    if (location != "/login?error=1") throw std::runtime_error("unexpected redirect " + location);
  }
  printf("server's own path without PAM (unknown account), median of %d: %.3f ms = %.2f%% of a direct PAM check\n",
         iterations * 5, median(bare) * 1e3, median(bare) / pamRight * 100);
  return 0;
}

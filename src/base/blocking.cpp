#include "base/blocking.h"

namespace corvane {

// PAM may sleep for a whole module's time-out (a hung LDAP server, a failure delay), and every
// login waits behind the checks ahead of it: with 8 threads, 8 hung checks held up every other
// user's login. Idle threads cost only their stacks' address space.
asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(64);
  return pool;
}

// A look-up answers in microseconds from the account file; four threads cover a slow name
// service answering several requests at once.
asio::thread_pool& lookupPool() {
  static asio::thread_pool pool(4);
  return pool;
}

}  // namespace corvane

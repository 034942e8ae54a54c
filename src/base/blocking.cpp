#include "base/blocking.h"

asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(8);
  return pool;
}

// A look-up answers in microseconds from the account file; four threads cover a slow name
// service answering several requests at once.
asio::thread_pool& lookupPool() {
  static asio::thread_pool pool(4);
  return pool;
}

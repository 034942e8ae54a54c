#include "base/blocking.h"

asio::thread_pool& blockingPool() {
  static asio::thread_pool pool(8);
  return pool;
}

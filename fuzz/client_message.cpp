// The client messages of a terminal WebSocket (JSON objects of the browser terminal).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "terminal/client_message.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  auto msg = decodeClientMessage(payload);
  (void)msg;
  return 0;
}

// The dotenv parser: every entry has a key, and no key or value reaches past its line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "main/dotenv.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& e : parseDotEnv(text)) {
    if (e.key.empty() || e.key.find('\n') != std::string_view::npos || e.value.find('\n') != std::string_view::npos)
      std::abort();
  }
  return 0;
}

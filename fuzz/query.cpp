// The login form and query strings: the strict parser (the login form's), the lenient one and the
// percent-decoders. Where the strict parser succeeds, the lenient one agrees with it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "server/url.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = parseQuery(text);
  auto lenient = parseQueryLenient(text);
  if (strict) {
    const auto& pairs = strict.value();
    if (pairs.size() != lenient.size()) std::abort();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (pairs[i].key != lenient[i].key || pairs[i].value != lenient[i].value) std::abort();
    }
  }
  (void)decodePath(text);
  (void)decodeQueryComponent(text);
  return 0;
}

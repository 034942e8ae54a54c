// Session tokens. The first byte chooses what the rest is: the token as a client sends it (the
// signature is checked before anything is decoded), or the signed part of a token that the harness
// signs with the server's key, so that the header and claims decoders are reached.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/session_token.h"
#include "base/settings.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool keyed = [] {
    startupSettings().signingKey = "fuzzing key";
    return true;
  }();
  (void)keyed;
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // A fixed clock, so that an input means the same thing on every run.
  constexpr std::int64_t now = 1'800'000'000;
  if (data[0] & 1) {
    std::string token(rest);
    token += '.';
    token += signJWT(rest);
    (void)parseSessionToken(token, now);
  } else {
    (void)parseSessionToken(rest, now);
  }
  return 0;
}

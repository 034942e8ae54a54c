// The Cookie headers of a request, as the session check reads them: each input line is one header
// ("Cookie" unless the line starts with a tab, which makes it a header of another name).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/current_session.h"
#include "base/settings.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool keyed = [] {
    startupSettings().signingKey = "fuzzing key";
    return true;
  }();
  (void)keyed;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  httpRequest req;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.front() == '\t') req.headers.push_back({"X-Other", std::string(line.substr(1))});
    else req.headers.push_back({"Cookie", std::string(line)});
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  (void)hasCookie(req, sessionCookieName);
  (void)hasCookie(req, "");
  (void)currentSession(req);
  return 0;
}

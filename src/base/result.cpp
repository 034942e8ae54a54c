#include "base/result.h"

#include <cctype>
#include <cstring>

namespace corvane {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace corvane

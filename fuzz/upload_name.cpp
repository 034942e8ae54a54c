// Upload names: a cleaned name is one valid UTF-8 directory entry (no "/", no control
// character, not "." or "..", 1 to 255 bytes) and cleaning it again changes nothing; every
// numbered name made from it is such an entry too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "files/upload_name.h"

using namespace corvane;

namespace {

void checkEntry(const std::string& name) {
  if (name.empty() || name.size() > uploadNameMax || name == "." || name == "..") std::abort();
  for (std::size_t i = 0; i < name.size();) {
    auto ch = decodeUtf8(name, i);
    if (ch.length == 0) std::abort();
    char32_t c = ch.codePoint;
    if (c == '/' || c < 0x20 || (c >= 0x7F && c <= 0x9F)) std::abort();
    i += ch.length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto clean = cleanUploadName(text);
  if (!clean) return 0;
  checkEntry(*clean);
  if (cleanUploadName(*clean) != clean) std::abort();
  auto parts = splitUploadName(*clean);
  if (uploadNameAt(parts, 0) != *clean) std::abort();
  for (int n : {1, 9, 10, uploadSuffixMax}) checkEntry(uploadNameAt(parts, n));
  return 0;
}

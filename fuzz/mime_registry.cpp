// The MIME database readers and the media-type parser: any text read as globs2 or as
// mime.types leaves a registry whose answers are lower-case extensions that begin with a dot,
// and a parsed type is lower case, holds one slash and no parameter.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "files/mime_registry.h"

using namespace corvane;

namespace {

void checkExtension(const std::optional<std::string>& ext) {
  if (!ext) return;
  if (ext->empty() || ext->front() != '.') std::abort();
  for (char c : *ext)
    if (c >= 'A' && c <= 'Z') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bare = bareMediaType(text)) {
    if (bare->find(';') != std::string::npos || bare->find('/') == std::string::npos ||
        bare->find('/') != bare->rfind('/'))
      std::abort();
    if (bareMediaType(*bare) != bare) std::abort();
  }
  mimeRegistry globs;
  globs.addGlobs2(text);
  mimeRegistry types;
  types.addMimeTypes(text);
  // Ask for every type the text names in its usual places.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = text.find_first_of(":\n \t", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    checkExtension(globs.firstExtension(word));
    checkExtension(types.firstExtension(word));
    i = end + 1;
  }
  return 0;
}

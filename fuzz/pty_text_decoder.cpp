// The terminal output decoder: the text it gives is valid UTF-8 whatever the bytes and wherever the
// reads were cut, and valid text comes through unchanged. (Invalid bytes may come out as one U+FFFD
// or as several, depending on the cuts.) The first byte chooses the cut points, the rest is the output
// of the terminal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "terminal/pty_text_decoder.h"

using namespace corvane;

namespace {

bool validUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto c = decodeUtf8(s, i);
    if (c.length == 0) return false;
    i += c.length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = data[0] % 7 + 1;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  ptyTextDecoder whole;
  std::string one = whole.Decode(bytes);
  one += whole.Flush();

  ptyTextDecoder cut;
  std::string many;
  for (std::size_t i = 0; i < bytes.size(); i += step) {
    std::string piece = cut.Decode(bytes.substr(i, step));
    if (!validUtf8(piece)) std::abort();
    many += piece;
  }
  many += cut.Flush();

  std::string replaced;
  appendReplacingInvalidUtf8(replaced, bytes);
  if (!validUtf8(one) || !validUtf8(many) || !validUtf8(replaced)) std::abort();
  if (validUtf8(bytes) && (one != bytes || many != bytes || replaced != bytes)) std::abort();
  if (utf8CompletePrefixLen(bytes) > bytes.size()) std::abort();
  return 0;
}

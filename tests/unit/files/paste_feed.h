// A paste body fed to the decoder in pieces, the image gathered the way the handler writes it:
// shared by the unit tests and the fuzz target.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files/paste_request.h"

namespace corvane {

struct decodedPaste {
  pasteRequestDecoder::verdict outcome;
  std::string image;
  std::string type;
};

// The body fed in pieces of `step` bytes.
inline decodedPaste decodeInPieces(std::string_view body, std::size_t step) {
  pasteRequestDecoder d;
  std::string image;
  bool wanted = true;
  for (std::size_t i = 0; i < body.size() && wanted; i += step) {
    wanted = d.feed(body.substr(i, step));
    if (d.restarted()) image.clear();
    image += d.takeImage();
  }
  if (wanted) d.finish();
  if (d.restarted()) image.clear();
  image += d.takeImage();
  return {d.outcome(), image, d.type()};
}

}  // namespace corvane

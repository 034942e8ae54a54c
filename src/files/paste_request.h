// The body of an image paste, {"data": base64 of the image, "type": its MIME type}, decoded
// while it arrives: the image's bytes come out as soon as their base64 groups are complete, so
// neither the body nor the image is ever held whole. Keys match without regard to letter case,
// other keys are ignored, a null leaves a field as it was, and only the first JSON value of the
// body counts. Pure (no I/O); one decoder per request.
#pragma once

#include <boost/json/basic_parser.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"

namespace corvane {

class pasteRequestDecoder {
 public:
  pasteRequestDecoder();
  ~pasteRequestDecoder();
  pasteRequestDecoder(const pasteRequestDecoder&) = delete;
  pasteRequestDecoder& operator=(const pasteRequestDecoder&) = delete;

  // The next piece of the body; false once nothing more is wanted (the first JSON value is
  // complete, or the body cannot be a paste request).
  bool feed(std::string_view piece);
  // The body has ended.
  void finish();

  // Image bytes decoded since the last call. A second "data" member starts the image over:
  // restarted() then says (once) that the bytes taken before are void.
  std::string takeImage();
  bool restarted();

  enum class verdict { image, invalidRequest, invalidImage };
  // After the value is complete or finish(): image when the body is a paste request whose
  // "data" is non-empty base64 and whose "type" begins with "image/".
  verdict outcome() const;
  const std::string& type() const { return state_.type; }

  // A "type" longer than this is no MIME type a browser sends: the request is refused.
  static constexpr std::size_t typeLimit = 64 * 1024;

  struct state {
    enum class field { none, data, type, other };
    int depth = 0;
    bool objectAtTop = false;  // the first value is an object (or null, which sets nothing)
    bool invalid = false;      // not a paste request: bad JSON, wrong types, a type too long
    field current = field::none;
    std::string key;           // the first characters of the key being read
    std::size_t dataChars = 0;
    bool dataRestarted = false;
    std::string type;
    std::string image;
    base64StreamDecoder base64;
    bool base64Finished = false;
  };

 private:
  struct handler;
  state state_;
  std::unique_ptr<boost::json::basic_parser<handler>> parser_;
  bool done_ = false;
};

}  // namespace corvane

// Base64 (RFC 4648 section 4, with padding) and base64url (section 5, without padding).
// Decoders are strict: any character outside the alphabet, wrong padding or non-zero
// trailing bits fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

std::string base64Encode(std::string_view bytes);
std::optional<std::string> base64Decode(std::string_view text);
// base64Decode, except that CR and LF anywhere in text are skipped (text wrapped in lines).
std::optional<std::string> base64DecodeIgnoringLineBreaks(std::string_view text);
std::string base64UrlEncode(std::string_view bytes);

// base64DecodeIgnoringLineBreaks for a text that arrives in pieces: the same strictness, the
// bytes handed out as soon as each group of four is complete, so that nothing but three
// pending characters is held. Feed the pieces in order, then finish(); after a false the
// text is invalid and the decoder takes nothing more.
class base64StreamDecoder {
 public:
  base64StreamDecoder();
  // table: character -> 6-bit value or -1; padded: "=" ends a short last group (else none is
  // allowed); skipLineBreaks: CR and LF are passed over.
  base64StreamDecoder(const signed char* table, bool padded, bool skipLineBreaks)
      : table_(table), padded_(padded), skipLineBreaks_(skipLineBreaks) {}
  // Appends the bytes decoded so far to out; false once the text is invalid.
  bool feed(std::string_view piece, std::string& out);
  // The end of the text: the last group; false when the text was invalid.
  bool finish(std::string& out);
  bool failed() const { return failed_; }

 private:
  const signed char* table_;
  bool padded_;
  bool skipLineBreaks_;
  unsigned group_ = 0;
  int count_ = 0;
  int padding_ = 0;
  bool failed_ = false;
};
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace corvane

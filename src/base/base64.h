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
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace corvane

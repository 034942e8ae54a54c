#include "server/request_parser.h"

#include <cstdint>
#include <limits>

namespace http = boost::beast::http;

namespace {

// Beast stores a field's name and value with 16-bit offsets that include two more bytes.
constexpr std::size_t fieldPartLimit = std::numeric_limits<std::uint16_t>::max() - 2;

boost::beast::string_view trimSpace(boost::beast::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void requestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (nameText.size() > fieldPartLimit || value.size() > fieldPartLimit) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::transfer_encoding) {
    if (transferEncodingSeen_ || !boost::beast::iequals(trimSpace(value), "chunked")) {
      ec = http::error::bad_transfer_encoding;
      return;
    }
    transferEncodingSeen_ = true;
  }
  get().insert(name, nameText, value);
}

#include "server/request_parser.h"
#include "base/text.h"

#include <cstdint>
#include <limits>

namespace corvane {

namespace http = boost::beast::http;

namespace {

// Beast stores a field's name and value with 16-bit offsets that include two more bytes.
constexpr std::size_t fieldPartLimit = std::numeric_limits<std::uint16_t>::max() - 2;

}  // namespace

void requestParser::on_field_impl(http::field name, boost::beast::string_view nameText,
                                  boost::beast::string_view value, boost::beast::error_code& ec) {
  if (nameText.size() > fieldPartLimit || value.size() > fieldPartLimit) {
    ec = http::error::header_limit;
    return;
  }
  if (name == http::field::transfer_encoding) {
    if (transferEncodingSeen_ || !boost::beast::iequals(trimBlanks(value), "chunked")) {
      ec = http::error::bad_transfer_encoding;
      return;
    }
    transferEncodingSeen_ = true;
  }
  get().insert(name, nameText, value);
}

}  // namespace corvane

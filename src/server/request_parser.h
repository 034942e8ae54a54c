// The parser of one request's header and body: Beast's own, refusing what Beast would take
// wrongly or throw on.
#pragma once

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

namespace corvane {

class requestParser final : public boost::beast::http::request_parser<boost::beast::http::string_body> {
 private:
  // A field whose name or value is longer than Beast can hold fails as
  // http::error::header_limit (Beast itself would throw). A Transfer-Encoding other than one
  // "chunked" (any case) fails as http::error::bad_transfer_encoding: any other coding list
  // would leave the body unframed, to be read as the next request.
  void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                     boost::beast::string_view value, boost::beast::error_code& ec) override;

  bool transferEncodingSeen_ = false;
};

}  // namespace corvane

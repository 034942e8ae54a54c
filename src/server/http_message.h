// The request and reply records that handlers see. No Asio or Beast here: the HTTP layer
// (http_connection.cpp) fills a request and writes the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct httpHeader {
  std::string name;
  std::string value;
};

bool equalsIgnoreCase(std::string_view a, std::string_view b);

struct httpRequest {
  std::string method;    // as sent: "GET", "POST", ...
  std::string target;    // the raw request target
  std::string path;      // percent-decoded path; the router removes a leading "/terminal"
  std::string rawQuery;  // the text after "?", still encoded
  std::vector<httpHeader> headers;  // in the order received
  std::string peer;      // the direct peer as host:port ("[::1]:5000" for IPv6)
  // Put in front of every redirect's absolute target: the mount prefix a local proxy names.
  std::string redirectPrefix;

  // The first header of that name (compared without regard to case).
  std::optional<std::string_view> header(std::string_view name) const;
  // The first value of a query parameter, decoded; malformed pairs are skipped.
  std::optional<std::string> queryParam(std::string_view name) const;
};

struct httpReply {
  int status = 200;
  std::vector<httpHeader> headers;
  std::string body;

  // Replaces every header of that name. CR and LF in the value become spaces: no value may
  // split a header.
  void set(std::string_view name, std::string_view value);
  // Adds one more header of that name (Set-Cookie).
  void add(std::string_view name, std::string_view value);
  void erase(std::string_view name);
  std::optional<std::string_view> get(std::string_view name) const;
};

// "OK", "Found", "Not Found", ... ("" for an unknown code).
std::string_view statusText(int status);

}  // namespace corvane

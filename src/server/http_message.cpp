/*
 * Builds and queries the request and reply records. Header lookups scan the header vectors in
 * order and match names without regard to case. Reply edits pass both name and value through
 * headerSafe before storing them. Query parameters are parsed afresh from rawQuery on every
 * lookup.
 */
#include "server/http_message.h"

#include <algorithm>

#include "server/url.h"

namespace corvane {

namespace {

// ASCII only, with no locale: bytes outside A–Z, including non-ASCII ones, compare exactly as they
// are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// No header value may carry a line break: it would let the value start a header of its own.
std::string headerSafe(std::string_view value) {
  std::string out(value);
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  // Views of differing lengths can never match, which also lets the loop index both by the same i.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> httpRequest::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

std::optional<std::string> httpRequest::queryParam(std::string_view name) const {
  // Keys compare exactly, with case, and the whole query is reparsed on each call.
  for (auto& pair : parseQueryLenient(rawQuery)) {
    if (pair.key == name) return std::move(pair.value);
  }
  return std::nullopt;
}

void httpReply::set(std::string_view name, std::string_view value) {
  // Example: set("Content-Type", "a") on [content-type: x, Host: h, CONTENT-TYPE: y] rewrites the
  // first entry in place and drops the third, giving [Content-Type: a, Host: h].
  auto it = std::find_if(headers.begin(), headers.end(), [&](const httpHeader& h) { return equalsIgnoreCase(h.name, name); });
  if (it == headers.end()) {
    headers.push_back({headerSafe(name), headerSafe(value)});
    return;
  }
  // The first one keeps its place; later ones of the same name go.
  it->name = headerSafe(name);
  it->value = headerSafe(value);
  // Starting after it keeps the updated entry; the match uses the caller's name, not the sanitized
  // one.
  headers.erase(std::remove_if(std::next(it), headers.end(),
                               [&](const httpHeader& h) { return equalsIgnoreCase(h.name, name); }),
                headers.end());
}

void httpReply::add(std::string_view name, std::string_view value) {
  // No lookup here: earlier headers of the same name stay, so each call adds one more line to the
  // reply.
  headers.push_back({headerSafe(name), headerSafe(value)});
}

void httpReply::erase(std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const httpHeader& h) { return equalsIgnoreCase(h.name, name); }),
                headers.end());
}

std::optional<std::string_view> httpReply::get(std::string_view name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

// A code with no case here, such as 418, yields an empty view; every text is a literal, so the
// view never dangles.
std::string_view statusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace corvane

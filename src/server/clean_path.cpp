/*
 * Cleans slash paths lexically. cleanSlashPath drops empty and "." segments and lets ".." remove
 * the last kept name. cleanRequestPath roots the path first and puts a trailing slash back.
 */
#include "server/clean_path.h"
#include "base/text.h"

#include <vector>

namespace corvane {

std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t dotdots = 0;  // leading ".." kept in an unrooted path
  std::size_t i = 0;
  // The "<=" also visits the segment after the last slash. It is empty after a trailing slash.
  while (i <= p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // "a/../../b" becomes "../b": the first ".." removes "a" and the second is kept. In a rooted
      // path a ".." at the root is dropped, so "/../x" becomes "/x".
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(seg);
        ++dotdots;
      }
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string cleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string rooted = p.front() == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = cleanSlashPath(rooted);
  // "/a/./" cleans to "/a", and the slash is appended again to give "/a/".
  if (rooted.back() == '/' && np != "/") np.push_back('/');
  return np;
}

std::string escapePath(std::string_view p) { return percentEncode(p, "$&+,/:;=@"); }

}  // namespace corvane

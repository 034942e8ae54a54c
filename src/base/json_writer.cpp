#include "base/json_writer.h"

#include "base/utf8.h"
#include "base/text.h"

namespace corvane {

namespace {

// Bytes that go through unchanged: printable ASCII other than '"', '\\', '<', '>', '&'.
constexpr bool plainAscii(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendJsonString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  std::size_t i = 0;
  std::size_t start = 0;  // start of the run of bytes not yet copied
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (plainAscii(c)) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      utf8Char ch = decodeUtf8(s, i);
      if (ch.length != 0 && ch.codePoint != 0x2028 && ch.codePoint != 0x2029) {
        i += ch.length;
        continue;
      }
      out.append(s.data() + start, i - start);
      if (ch.length == 0) {
        // Each invalid byte on its own becomes one replacement character.
        out.append("\\ufffd");
        i += 1;
      } else {
        // U+2028 and U+2029 end a line in JavaScript source.
        out.append(ch.codePoint == 0x2028 ? "\\u2028" : "\\u2029");
        i += ch.length;
      }
      start = i;
      continue;
    }
    out.append(s.data() + start, i - start);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        // Other control characters, and "<", ">", "&" so that the JSON is safe inside HTML.
        out.append("\\u00");
        appendHexByte(out, c);
    }
    ++i;
    start = i;
  }
  out.append(s.data() + start, s.size() - start);
  out.push_back('"');
}

std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

std::string jsonStringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendJsonString(out, items[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane

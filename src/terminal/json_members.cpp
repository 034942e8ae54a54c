#include "terminal/json_members.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cctype>

namespace corvane {

namespace json = boost::json;

namespace {

// depth_ counts the containers open around the current event: 0 before the root, 1 directly inside
// it. Keys and text are kept only at depth 1. A nested container becomes a member with empty text
// when it begins, and its contents are ignored.
class topLevelHandler {
 public:
  // Converting -1 gives the largest size_t, so no array, object, string or key is refused for its
  // size.
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  std::optional<jsonKind> top;
  std::vector<jsonMember> members;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return begin(jsonKind::array); }
  bool on_array_end(std::size_t, json::error_code&) { return end(); }
  bool on_object_begin(json::error_code&) { return begin(jsonKind::object); }
  bool on_object_end(std::size_t, json::error_code&) { return end(); }
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) { return part(s); }
  bool on_string(json::string_view s, std::size_t, json::error_code&) { return scalar(jsonKind::string, s); }
  // A key may arrive in several parts, with the last part in on_key. Both handlers append, so key_
  // holds the whole key.
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(s.data(), s.size());
    return true;
  }
  bool on_number_part(json::string_view s, json::error_code&) { return part(s); }
  bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return scalar(jsonKind::number, s); }
  bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return scalar(jsonKind::number, s); }
  bool on_double(double, json::string_view s, json::error_code&) { return scalar(jsonKind::number, s); }
  bool on_bool(bool, json::error_code&) { return scalar(jsonKind::boolean, {}); }
  bool on_null(json::error_code&) { return scalar(jsonKind::null, {}); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  int depth_ = 0;
  std::string key_;
  std::string text_;

  bool begin(jsonKind kind) {
    if (depth_ == 0) top = kind;
    if (depth_ == 1) addMember(kind, {});
    ++depth_;
    return true;
  }
  bool end() {
    --depth_;
    return true;
  }
  // Parts of a string or number are gathered at depths 0 and 1. At depth 0 they are dropped later,
  // when scalar clears text_.
  bool part(json::string_view s) {
    if (depth_ <= 1) text_.append(s.data(), s.size());
    return true;
  }
  // last is the final piece of a string or number, or empty for booleans and null.
  bool scalar(jsonKind kind, json::string_view last) {
    if (depth_ == 0) top = kind;
    if (depth_ == 1) {
      text_.append(last.data(), last.size());
      addMember(kind, std::move(text_));
    }
    // text_ is cleared after the move so the next value starts from an empty string.
    text_.clear();
    return true;
  }
  void addMember(jsonKind kind, std::string text) {
    members.push_back(jsonMember{std::move(key_), kind, std::move(text)});
    // key_ is cleared after the move for the same reason: the next member's key must start empty.
    key_.clear();
  }
};

// Returns -1 if any character is not a hex digit; for example, "00e9" gives 233.
int hexValue(std::string_view s) {
  int v = 0;
  for (char c : s) {
    int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The code unit of a "\uXXXX" escape at i, or -1.
int escapedUnit(std::string_view text, std::size_t i) {
  // Six characters are needed from i: the backslash, 'u' and four hex digits.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  return hexValue(text.substr(i + 2, 4));
}

// A surrogate escape without its partner stands for U+FFFD, as browsers and most JSON readers
// take it; the parser here would refuse the whole text. Backslashes are only valid inside
// strings, so the walk needs no other knowledge of the syntax.
std::optional<std::string> replaceLoneSurrogates(std::string_view text) {
  // out stays nullopt when nothing needs replacing, so the caller keeps parsing the original text.
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    int unit = escapedUnit(text, i);
    // Other escapes give -1 (or a non-surrogate unit), and skipping one extra character keeps an
    // escaped backslash from starting a new escape.
    if (unit < 0xD800 || unit > 0xDFFF) {
      ++i;  // skips the escaped character, which may be a backslash
      continue;
    }
    int next = escapedUnit(text, i + 6);
    // A high surrogate followed by a low one is left alone. The two escapes take 12 characters: 11
    // here plus the loop's ++i.
    if (unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      i += 11;
      continue;
    }
    if (!out) out.emplace();
    out->append(text.substr(copied, i - copied)).append("\\ufffd");
    copied = i + 6;
    i += 5;
  }
  if (out) out->append(text.substr(copied));
  return out;
}

}  // namespace

std::optional<jsonTopLevel> readJsonTopLevel(std::string_view original, bool trailingAllowed) {
  auto repaired = replaceLoneSurrogates(original);
  std::string_view text = repaired ? std::string_view(*repaired) : original;
  json::parse_options options;
  // Nesting is accepted up to 10000 levels deep.
  options.max_depth = 10000;
  options.allow_invalid_utf8 = true;
  json::basic_parser<topLevelHandler> parser(options);
  json::error_code ec;
  // Passing false tells the parser that the text is the whole input. used counts the bytes it
  // consumed from the repaired text.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // extra_data is tolerated only when trailing text is allowed; any other error refuses the text.
  if (ec && !(ec == json::error::extra_data && trailingAllowed)) return std::nullopt;
  // A value must be complete, and the handler must have seen a root.
  if (!parser.done() || !parser.handler().top) return std::nullopt;
  if (!trailingAllowed) {
    // Only JSON's four white-space characters may follow the value.
    for (char c : text.substr(used))
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return std::nullopt;
  }
  return jsonTopLevel{*parser.handler().top, std::move(parser.handler().members)};
}

bool jsonKeyMatches(std::string_view key, std::string_view field) {
  if (key.size() != field.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Each byte is cast to unsigned char first, because passing a negative char to std::tolower is
    // undefined.
    if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(field[i])))
      return false;
  }
  return true;
}

}  // namespace corvane

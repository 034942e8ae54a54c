#include "base/base64.h"

#include <array>

namespace corvane {

namespace {

constexpr char stdAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char urlAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Character -> 6-bit value, or -1 outside the alphabet.
using decodeTable = std::array<signed char, 256>;

constexpr decodeTable makeTable(const char* alphabet) {
  decodeTable t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}

constexpr decodeTable stdTable = makeTable(stdAlphabet);
constexpr decodeTable urlTable = makeTable(urlAlphabet);

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = unsigned(p[i]) << 16;
    if (rest == 2) v |= unsigned(p[i + 1]) << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// One decoder for both forms. padded: the text is whole groups of four, the last one possibly
// ending in "=" or "=="; otherwise "=" is not allowed at all and the last group may be short.
std::optional<std::string> decode(std::string_view text, const decodeTable& table, bool padded, bool skipLineBreaks) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned group = 0;   // bits of the group being read
  int count = 0;        // characters in it so far
  int padding = 0;      // "=" characters seen
  for (char c : text) {
    if (skipLineBreaks && (c == '\r' || c == '\n')) continue;
    if (c == '=' && padded) {
      // Padding only completes a group of two or three characters.
      if (count + padding < 2) return std::nullopt;
      ++padding;
      if (count + padding > 4) return std::nullopt;
      continue;
    }
    int v = table[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return std::nullopt;
    group = (group << 6) | unsigned(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  if (padded && padding > 0 && count + padding != 4) return std::nullopt;
  if (padded && padding == 0 && count != 0) return std::nullopt;
  // A short last group: two characters give one byte, three give two. The bits left over
  // must be zero, so that every byte string has exactly one encoding.
  if (count == 1) return std::nullopt;
  if (count == 2) {
    if (group & 0xF) return std::nullopt;
    out.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    if (group & 0x3) return std::nullopt;
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, stdAlphabet, true); }

std::optional<std::string> base64Decode(std::string_view text) { return decode(text, stdTable, true, false); }

std::optional<std::string> base64DecodeIgnoringLineBreaks(std::string_view text) {
  return decode(text, stdTable, true, true);
}

std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, urlAlphabet, false); }

bool base64StreamDecoder::feed(std::string_view piece, std::string& out) {
  if (failed_) return false;
  for (char c : piece) {
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      // Padding only completes a group of two or three characters.
      if (count_ + padding_ < 2 || count_ + padding_ + 1 > 4) return !(failed_ = true);
      ++padding_;
      continue;
    }
    int v = stdTable[static_cast<unsigned char>(c)];
    if (v < 0 || padding_ > 0) return !(failed_ = true);
    group_ = (group_ << 6) | unsigned(v);
    if (++count_ == 4) {
      out.push_back(static_cast<char>(group_ >> 16));
      out.push_back(static_cast<char>(group_ >> 8));
      out.push_back(static_cast<char>(group_));
      group_ = 0;
      count_ = 0;
    }
  }
  return true;
}

bool base64StreamDecoder::finish(std::string& out) {
  if (failed_) return false;
  // Whole groups only: a short last group must be padded up to four, with zero bits left over.
  if (count_ + padding_ != 4 && count_ + padding_ != 0) return !(failed_ = true);
  if (count_ == 2 && padding_ == 2 && !(group_ & 0xF)) {
    out.push_back(static_cast<char>(group_ >> 4));
  } else if (count_ == 3 && padding_ == 1 && !(group_ & 0x3)) {
    out.push_back(static_cast<char>(group_ >> 10));
    out.push_back(static_cast<char>(group_ >> 2));
  } else if (padding_ != 0) {
    return !(failed_ = true);
  }
  return true;
}

std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, urlTable, false, false); }

}  // namespace corvane

/*
 * Encodes with a chosen alphabet and optional padding, and decodes every form through
 * base64StreamDecoder, using a table per alphabet built at compile time. The decoder shifts 6-bit
 * values into group_, emits three bytes for every four characters and counts '=' in padding_. At
 * finish it turns a short last group into one or two bytes, but only when the leftover bits are
 * zero.
 */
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
  // Every byte not in the alphabet maps to -1; this includes '=', so an unpadded decoder rejects
  // it as an ordinary bad character.
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<signed char>(i);
  return t;
}

constexpr decodeTable stdTable = makeTable(stdAlphabet);
constexpr decodeTable urlTable = makeTable(urlAlphabet);

std::string encode(std::string_view bytes, const char* alphabet, bool pad) {
  std::string out;
  // Sized for the padded output; for example 5 bytes reserve 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Packs three bytes into 24 bits, which the next four lines split into four 6-bit indices.
    unsigned v = (unsigned(p[i]) << 16) | (unsigned(p[i + 1]) << 8) | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // For a short tail, the missing bytes count as zero. For example "Ma" (0x4D, 0x61) gives v =
    // 0x4D6100, whose indices 19, 22 and 4 encode "TWE", followed by "=" when padding is on.
    unsigned v = unsigned(p[i]) << 16;
    if (rest == 2) v |= unsigned(p[i + 1]) << 8;
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

// One decoder for every form: the streaming one, fed the whole text.
std::optional<std::string> decode(std::string_view text, const decodeTable& table, bool padded, bool skipLineBreaks) {
  std::string out;
  // Four characters yield at most three bytes; the 3 extra cover a short last group.
  out.reserve(text.size() / 4 * 3 + 3);
  base64StreamDecoder decoder(table.data(), padded, skipLineBreaks);
  // finish runs only after feed succeeds, because the short-circuit skips it once feed fails.
  if (!decoder.feed(text, out) || !decoder.finish(out)) return std::nullopt;
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) { return encode(bytes, stdAlphabet, true); }

std::optional<std::string> base64Decode(std::string_view text) { return decode(text, stdTable, true, false); }

std::optional<std::string> base64DecodeIgnoringLineBreaks(std::string_view text) {
  return decode(text, stdTable, true, true);
}

std::string base64UrlEncode(std::string_view bytes) { return encode(bytes, urlAlphabet, false); }

base64StreamDecoder::base64StreamDecoder() : base64StreamDecoder(stdTable.data(), true, true) {}

bool base64StreamDecoder::feed(std::string_view piece, std::string& out) {
  if (failed_) return false;
  for (char c : piece) {
    // Line breaks are dropped before every other check, so they may even appear between "=" signs.
    if (skipLineBreaks_ && (c == '\r' || c == '\n')) continue;
    if (c == '=' && padded_) {
      // Padding only completes a group of two or three characters.
      if (count_ + padding_ < 2 || count_ + padding_ + 1 > 4) return !(failed_ = true);
      ++padding_;
      continue;
    }
    int v = table_[static_cast<unsigned char>(c)];
    // Setting failed_ and returning false in one step; a data character after any "=" also fails,
    // so padding can only end the text.
    if (v < 0 || padding_ > 0) return !(failed_ = true);
    group_ = (group_ << 6) | unsigned(v);
    // A full group resets group_ and count_, so at most three characters stay pending between
    // pieces.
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
  // Padded, the text is whole groups of four, the last possibly ending in "=" or "=="; unpadded,
  // the last group may be short. The bits left over must be zero either way, so that every byte
  // string has exactly one encoding.
  if (padded_ && count_ + padding_ != 4 && count_ + padding_ != 0) return !(failed_ = true);
  // A single leftover character holds only 6 bits, not enough for one byte.
  if (count_ == 1) return !(failed_ = true);
  if (count_ == 2) {
    // Two characters give 12 bits: the top 8 form a byte and the low 4 must be zero.
    if (group_ & 0xF) return !(failed_ = true);
    out.push_back(static_cast<char>(group_ >> 4));
  } else if (count_ == 3) {
    // Three characters give 18 bits: two bytes, and the low 2 bits must be zero.
    if (group_ & 0x3) return !(failed_ = true);
    out.push_back(static_cast<char>(group_ >> 10));
    out.push_back(static_cast<char>(group_ >> 2));
  }
  return true;
}

std::optional<std::string> base64UrlDecode(std::string_view text) { return decode(text, urlTable, false, false); }

}  // namespace corvane

#include "terminal/pty_text_decoder.h"

#include <cstdint>
#include <cstring>

#include "base/utf8.h"

namespace corvane {

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";

// Whether the m bytes at p, starting with a lead byte, are a whole character or certain to be
// invalid (true), rather than the valid beginning of a character still to come (false).
bool fullOrInvalid(const unsigned char* p, std::size_t m) {
  const utf8Lead lead = utf8LeadOf(p[0]);
  if (lead.need == 0) return true;  // 0xC0, 0xC1, 0xF5..0xFF start nothing
  if (m >= lead.need) return true;
  if (m == 1) return false;
  // Overlong forms, surrogates and values past U+10FFFF show in the second byte already.
  if (p[1] < lead.lo || p[1] > lead.hi) return true;
  if (m == 3 && (p[2] & 0xC0) != 0x80) return true;
  return false;
}

}  // namespace

std::size_t utf8CompletePrefixLen(std::string_view b) {
  const std::size_t n = b.size();
  if (n == 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data());
  const std::size_t stop = n >= 4 ? n - 4 : 0;
  for (std::size_t i = n; i-- > stop;) {
    if ((p[i] & 0xC0) == 0x80) continue;
    return fullOrInvalid(p + i, n - i) ? n : i;
  }
  return n;
}

void appendReplacingInvalidUtf8(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  std::size_t start = 0;  // valid bytes from here on are copied in one piece
  bool inRun = false;     // the previous byte was invalid
  while (i < n) {
    // Skip ASCII eight bytes at a time: most terminal output is ASCII.
    const std::size_t before = i;
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i != before) inRun = false;
    if (i >= n) break;
    if (p[i] < 0x80) {
      ++i;
      inRun = false;
      continue;
    }
    utf8Char ch = decodeUtf8(s, i);
    if (ch.length != 0) {
      i += ch.length;
      inRun = false;
      continue;
    }
    out.append(s.data() + start, i - start);
    if (!inRun) out.append(replacement, 3);
    inRun = true;
    ++i;
    start = i;
  }
  out.append(s.data() + start, n - start);
}

std::string ptyTextDecoder::Decode(std::string_view chunk) {
  if (chunk.empty()) return {};
  std::string joined;
  std::string_view buffer = chunk;
  if (pendingLen_ > 0) {
    joined.reserve(pendingLen_ + chunk.size());
    joined.append(pending_, pendingLen_);
    joined.append(chunk);
    buffer = joined;
  }
  const std::size_t k = utf8CompletePrefixLen(buffer);
  // At most three bytes can be held back: a four-byte lead with all its bytes is complete.
  pendingLen_ = buffer.size() - k;
  std::memcpy(pending_, buffer.data() + k, pendingLen_);
  if (k == 0) return {};
  std::string out;
  out.reserve(k);
  appendReplacingInvalidUtf8(out, buffer.substr(0, k));
  return out;
}

std::string ptyTextDecoder::Flush() {
  if (pendingLen_ == 0) return {};
  std::string out;
  appendReplacingInvalidUtf8(out, std::string_view(pending_, pendingLen_));
  pendingLen_ = 0;
  return out;
}

}  // namespace corvane

// Turns terminal output, read in chunks of any length, into valid UTF-8 text for WebSocket
// text messages: a character cut by the end of a read is held back until the next read
// completes it, and bytes that are not UTF-8 become U+FFFD. One decoder per connection, used
// by that connection's reader task only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

class ptyTextDecoder {
 public:
  // The text of the pending bytes plus chunk, minus an unfinished character at the end, which
  // stays pending. An empty chunk changes nothing.
  std::string Decode(std::string_view chunk);
  // The pending bytes as text (an unfinished character becomes one U+FFFD); empties them.
  std::string Flush();

 private:
  char pending_[4] = {};  // at most 3 are ever in use
  std::size_t pendingLen_ = 0;
};

// Length of the longest prefix of b that does not end inside an unfinished, still possibly
// valid character. Only the last four bytes are looked at.
std::size_t utf8CompletePrefixLen(std::string_view b);

// Appends s to out with each maximal run of invalid UTF-8 bytes replaced by one U+FFFD.
void appendReplacingInvalidUtf8(std::string& out, std::string_view s);

}  // namespace corvane

// The file name an upload is stored under: the browser's name made safe for one directory
// entry, and the pieces of the names tried after it when it is taken (notes.pdf, notes-1.pdf).
// Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The longest name a Linux file system takes, in bytes.
inline constexpr std::size_t uploadNameMax = 255;
// Suffixes tried after the name itself: -1 up to this.
inline constexpr int uploadSuffixMax = 999;

// "/" becomes "_", control characters (C0, DEL, C1) and NUL are dropped, "", "." and ".." become
// "upload", and the rest is cut to 255 bytes on a character boundary. Text that is not valid
// UTF-8 gives nullopt: no browser sends it, and the path typed back into the terminal could
// not name the file.
std::optional<std::string> cleanUploadName(std::string_view name);

// A cleaned name split for numbering: suffixed names are base + "-N" + extension. The
// extension is the last dot's part (".tar.gz" kept whole), never a leading dot's; base is cut
// on a character boundary so that every suffixed name still fits in 255 bytes.
struct uploadNameParts {
  std::string name;       // the first name tried
  std::string base;       // before "-N"
  std::string extension;  // after it, dot included; may be empty
};
uploadNameParts splitUploadName(std::string_view cleanName);

// The name tried at attempt n: the name itself for 0, base-n.ext after it.
std::string uploadNameAt(const uploadNameParts& parts, int n);

// dir and a name joined by exactly one slash; dir is absolute.
std::string uploadPath(std::string_view dir, std::string_view name);

}  // namespace corvane

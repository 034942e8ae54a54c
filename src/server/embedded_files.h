// The files of public/ (flat) and of vendor/npm/ (by their path under vendor/), compiled into the
// executable at build time (read-only).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

struct embeddedFile {
  std::string_view name;
  std::string_view bytes;
};

const std::vector<embeddedFile>& embeddedPublicFiles();
std::optional<std::string_view> embeddedFileBytes(std::string_view name);
// Named "npm/@xterm/xterm@5.5.0/lib/xterm.js" and so on.
const std::vector<embeddedFile>& embeddedVendorFiles();

}  // namespace corvane

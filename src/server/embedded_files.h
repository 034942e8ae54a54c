// The files of public/, compiled into the executable at build time (read-only, flat).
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

}  // namespace corvane

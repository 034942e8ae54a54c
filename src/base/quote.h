// Quoting of texts for log lines: a double-quoted string literal in which quotes, backslashes
// and every non-printable character are escaped (\n, \t, \x1b, \u00a0, ...), and invalid
// UTF-8 bytes are written as \xNN. Used for the %q of log lines.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

std::string quote(std::string_view s);

}  // namespace corvane

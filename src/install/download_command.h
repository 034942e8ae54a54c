// The text of the `download` shell command that the installer writes to /usr/local/bin. Run in
// the browser terminal, it prints the escape sequence that makes the page fetch a file.
#pragma once

#include <string_view>

namespace corvane {

// The whole script, from "#!/bin/sh" to its last line feed.
std::string_view downloadCommandScript();

}  // namespace corvane

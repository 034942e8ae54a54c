// One log line per event on standard error: "YYYY/MM/DD HH:MM:SS message", local time,
// written with one write() so that lines from several threads never interleave.
// Callable from any thread.
#pragma once

#include <fmt/format.h>

#include <exception>
#include <string>
#include <string_view>

namespace corvane {

void logLine(std::string_view message);

template <class... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
  logLine(fmt::format(format, std::forward<Args>(args)...));
}

// A fatal line: logged, then the process ends with status 1.
[[noreturn]] void fatalLine(std::string_view message);

// The text of a caught exception for a log line: its what(), or "unknown exception".
std::string exceptionText(std::exception_ptr failure);

}  // namespace corvane

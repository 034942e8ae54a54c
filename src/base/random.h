// The system's cryptographic random source (getrandom). If it fails the process aborts: no
// caller ever gets a partial or predictable value.
#pragma once

#include <cstddef>
#include <string>

namespace corvane {

std::string randomBytes(std::size_t n);
// n random bytes as 2n lower-case hexadecimal digits.
std::string randomHex(std::size_t n);

}  // namespace corvane

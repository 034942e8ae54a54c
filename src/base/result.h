// Errors as values: an operation returns its result or an error whose text reads like the
// system's own. Wrapping keeps the cause's text after ": ".
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace corvane {

struct error {
  std::string text;

  // "write /etc/x failed" wrapping "permission denied" reads "write /etc/x failed: permission denied".
  error wrap(std::string_view context) const { return error{std::string(context) + ": " + text}; }
};

// Text of an errno value the way the system writes it ("permission denied", lower case).
std::string errnoText(int err);

template <class T>
class result {
 public:
  result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  result(error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const error& err() const { return std::get<1>(v_); }

 private:
  std::variant<T, error> v_;
};

// For operations that return nothing but may fail.
struct okay {};
using status = result<okay>;
inline status success() { return okay{}; }

}  // namespace corvane

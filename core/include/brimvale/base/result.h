// A value or an error: by default an error message, or a parser's own error
// value that callers branch on. Errors are values: nothing in the engine
// throws across a module boundary. (std::expected would do, but libstdc++ 12's
// version does not build under clang 14, which the fuzz build uses.)
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace brimvale {

struct Error {
  std::string message;  // shown to the user as it is
  // The specific reason behind a message that names only the outcome (why a
  // certificate did not parse, why a path could not be looked at); empty when
  // the message says it all. Never part of message: shown only where a user
  // asks for it (`brimvale scan --verbose`).
  std::string cause;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// For operations that succeed with nothing to return.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace brimvale

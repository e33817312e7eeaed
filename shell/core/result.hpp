// Errors as values: a command, a lookup or a parse either yields its value or
// an Error the caller can show. Nothing here throws across the boundary.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillmere::shell {

struct Error {
  std::string message;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

inline Error err(std::string message) {
  return Error{std::move(message)};
}

}  // namespace quillmere::shell

// Errors as values: an operation yields its value or an error the caller must
// look at ([[nodiscard]]), in the shape of C++23's std::expected, which this
// compiler does not have yet. Nothing on these paths throws.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quillmere {

// What went wrong, in words for the log or for the person.
struct Error {
  std::string message;
};

inline Error err(std::string message) {
  return Error{std::move(message)};
}

template <typename T = void, typename E = Error>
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

// An operation that yields nothing but may fail: Result<>{} is success.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(E error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const E& error() const { return error_; }

 private:
  E error_{};
  bool failed_ = false;
};

}  // namespace quillmere

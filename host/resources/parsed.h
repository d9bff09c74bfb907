// The outcome of reading something from untrusted bytes: the value, or an
// error code and a message that says what was wrong and where.
#pragma once
#include <optional>
#include <string>
#include <utility>

namespace velumar::host {

// Error kinds shared by the record parsers.
enum class RecordError { none, truncated, malformed };

template <class T, class Error = RecordError>
class Parsed {
 public:
  Parsed(T value) : value_(std::move(value)) {}  // NOLINT: a value converts implicitly
  static Parsed failure(Error error, std::string message) { return Parsed(error, std::move(message)); }

  explicit operator bool() const { return value_.has_value(); }
  bool ok() const { return value_.has_value(); }
  const T& operator*() const& { return *value_; }
  T& operator*() & { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  const T* operator->() const { return &*value_; }
  T* operator->() { return &*value_; }
  std::optional<T>& value() { return value_; }
  const std::optional<T>& value() const { return value_; }

  Error error() const { return error_; }
  const std::string& message() const { return message_; }

 private:
  Parsed(Error error, std::string message) : error_(error), message_(std::move(message)) {}

  std::optional<T> value_;
  Error error_{};
  std::string message_;
};

}  // namespace velumar::host

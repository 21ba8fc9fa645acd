#pragma once
// A value or an error text. Any thread.
#include <string>
#include <utility>
#include <variant>

namespace veluna::mdns {

struct Failure {
  std::string message;
};

template <typename T>
class Expected {
 public:
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}   // NOLINT: implicit by design
  Expected(Failure f) : v_(std::in_place_index<1>, std::move(f)) {}     // NOLINT
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Failure> v_;
};

}  // namespace veluna::mdns

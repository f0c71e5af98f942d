#pragma once
// A value or an Error. The system has no error codes: every fallible operation answers the
// text the user (or the log) will see, with a kind where a caller branches on it.
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "util/error.h"

namespace brivel {

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  // The display text (the kind's prefix and the message).
  std::string error() const { return format_error(failure()); }
  const Error& failure() const { return std::get<1>(v_); }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : e_(std::move(e)) {}  // NOLINT: implicit by design

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The display text (the kind's prefix and the message).
  std::string error() const { return format_error(*e_); }
  const Error& failure() const { return *e_; }
  Error take_error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace brivel

#define BRIVEL_RESULT_CONCAT_INNER(a, b) a##b
#define BRIVEL_RESULT_CONCAT(a, b) BRIVEL_RESULT_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result or a Status) from the enclosing function.
#define BRIVEL_TRY(expr)                                             \
  do {                                                               \
    auto&& brivel_try_result_ = (expr);                              \
    if (!brivel_try_result_) return std::move(brivel_try_result_).take_error(); \
  } while (false)

// `BRIVEL_TRY_ASSIGN(auto v, expr);` declares v from expr's value (or assigns an existing v),
// or returns expr's error from the enclosing function.
#define BRIVEL_TRY_ASSIGN(lhs, expr) BRIVEL_TRY_ASSIGN_IMPL(BRIVEL_RESULT_CONCAT(brivel_try_, __LINE__), lhs, expr)
#define BRIVEL_TRY_ASSIGN_IMPL(tmp, lhs, expr)         \
  auto tmp = (expr);                                   \
  if (!tmp) return std::move(tmp).take_error();        \
  lhs = std::move(tmp).value()

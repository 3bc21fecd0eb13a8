// Result type of every fallible operation.
//
// g++ 12 ships std::expected; clang 14 (used for the fuzz build) cannot compile
// libstdc++'s <expected>, so a small stand-in with the same surface is used there.
// Code names only zeb_common::Expected / zeb_common::Unexpected, never std:: directly.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace zeb_common {
template <class T, class E>
using Expected = std::expected<T, E>;
// The void specialisation is the base of every std::bad_expected_access<E>, so one catch of
// BadExpectedAccess covers all error types.
template <class E>
using Unexpected = std::unexpected<E>;
using BadExpectedAccess = std::bad_expected_access<void>;
}  // namespace zeb_common
#else
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace zeb_common {

class BadExpectedAccess : public std::exception {
 public:
  const char* what() const noexcept override { return "bad expected access"; }
};

// Marks a value as an error. Expected converts from it implicitly, so a function can return
// Unexpected(e) where a plain value would mean success.
template <class E>
class Unexpected {
 public:
  template <class Err = E>
    requires std::is_constructible_v<E, Err>
  constexpr explicit Unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }
  friend constexpr bool operator==(const Unexpected& a, const Unexpected& b) { return a.error_ == b.error_; }

 private:
  E error_;
};
// Lets Unexpected(e) name its type from the argument: an Error gives Unexpected<Error>.
template <class E>
Unexpected(E) -> Unexpected<E>;

// Holds either a T (variant index 0) or an E (index 1). All access goes by index, not by type, so
// Expected<std::string, std::string> stays unambiguous.
template <class T, class E>
class Expected {
 public:
  using value_type = T;
  using error_type = E;

  // Starts in the success state with a value-initialised T, so a default Expected<int, E> holds 0.
  constexpr Expected()
    requires std::is_default_constructible_v<T>
      : v_(std::in_place_index<0>) {}
  // Implicit, so `return value;` works. The constraints keep this greedy template away from
  // Expected itself, which must reach the copy and move constructors, and from Unexpected<E>,
  // which must become an error even when T could be built from it.
  template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>> && std::is_constructible_v<T, U>)
  constexpr Expected(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}
  // G may differ from E as long as E can be constructed from it: Unexpected<const char*> fits an
  // error type of std::string.
  template <class G>
  constexpr Expected(const Unexpected<G>& u) : v_(std::in_place_index<1>, u.error()) {}
  template <class G>
  constexpr Expected(Unexpected<G>&& u) : v_(std::in_place_index<1>, std::move(u).error()) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }

  constexpr T& value() & { check(); return std::get<0>(v_); }
  constexpr const T& value() const& { check(); return std::get<0>(v_); }
  constexpr T&& value() && { check(); return std::get<0>(std::move(v_)); }
  // Skips check(): on an error, std::get throws std::bad_variant_access, not BadExpectedAccess.
  // Test has_value() first. error() behaves the same way on a success.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  template <class U>
  constexpr T value_or(U&& d) const& { return has_value() ? **this : static_cast<T>(std::forward<U>(d)); }
  // On an rvalue the held value is moved out instead of copied; the fallback is converted to T
  // only when there is an error.
  template <class U>
  constexpr T value_or(U&& d) && { return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d)); }

  friend constexpr bool operator==(const Expected& a, const Expected& b) { return a.v_ == b.v_; }

 private:
  constexpr void check() const {
    if (!has_value()) throw BadExpectedAccess();
  }
  std::variant<T, E> v_;
};

// Success carries no data here, so a flag and an error member replace the variant. E must be
// default-constructible because err_ exists in the success state too.
template <class E>
class Expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;
  constexpr Expected() = default;
  template <class G>
  constexpr Expected(const Unexpected<G>& u) : err_(u.error()), has_(false) {}
  template <class G>
  constexpr Expected(Unexpected<G>&& u) : err_(std::move(u).error()), has_(false) {}
  constexpr bool has_value() const noexcept { return has_; }
  constexpr explicit operator bool() const noexcept { return has_; }
  constexpr void value() const {
    if (!has_) throw BadExpectedAccess();
  }
  constexpr void operator*() const noexcept {}
  // Not checked against has_: after success this gives the default-constructed E.
  constexpr E& error() & { return err_; }
  constexpr const E& error() const& { return err_; }
  constexpr E&& error() && { return std::move(err_); }
  // Two successes are equal without looking at err_; two failures compare their errors.
  friend constexpr bool operator==(const Expected& a, const Expected& b) {
    return a.has_ == b.has_ && (a.has_ || a.err_ == b.err_);
  }

 private:
  E err_{};
  bool has_ = true;
};

}  // namespace zeb_common
#endif

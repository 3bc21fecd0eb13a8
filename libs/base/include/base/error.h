// The general error value: a message plus the chain of causes it was built on.
//
// Formatted with "{}" it shows only its own (outermost) message; "{:?}" and debug()
// give the message followed by its causes. I/O errors also carry a kind and, when
// they come from the operating system, the OS error number.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace zeb_common {

// Kinds of I/O failure. Os-originated errors map their number onto one of these;
// errors raised by our own code pick the kind that describes them.
enum class ErrorKind : std::uint8_t {
  Other,
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  Interrupted,
  UnexpectedEof,
  OutOfMemory,
  Unsupported,
};

// Name of a kind as written in debug texts ("InvalidData", ...).
std::string_view error_kind_name(ErrorKind kind);

// Kind of an OS error number (ENOENT -> NotFound, EACCES/EPERM -> PermissionDenied, ...);
// numbers without a closer match give Other.
ErrorKind error_kind_from_errno(int code);

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An I/O error raised by our own code: kind plus text (e.g. InvalidData "Too big packet").
  static Error io(ErrorKind kind, std::string text);
  // An OS error: message "<system description> (os error N)", kind from the number.
  static Error from_errno(int code);
  // from_errno(errno) at the moment of the call.
  static Error last_os_error();

  // Wraps this error under a new outer message; the old message becomes the first cause.
  Error context(std::string outer) &&;
  Error context(std::string outer) const&;

  const std::string& message() const { return message_; }
  // Causes from the nearest to the deepest.
  const std::vector<std::string>& causes() const { return causes_; }
  // The message followed by its chain of causes.
  std::string debug() const;

  bool is_io() const { return kind_.has_value(); }
  // The I/O kind, or Other for a plain error.
  ErrorKind kind() const { return kind_.value_or(ErrorKind::Other); }
  std::optional<int> os_code() const { return os_code_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  std::string message_;
  std::vector<std::string> causes_;
  std::optional<ErrorKind> kind_;
  std::optional<int> os_code_;
};

template <class T = void>
using Result = Expected<T, Error>;

inline Unexpected<Error> fail(Error e) { return Unexpected<Error>(std::move(e)); }
inline Unexpected<Error> fail(std::string message) { return Unexpected<Error>(Error(std::move(message))); }
inline Unexpected<Error> fail_io(ErrorKind kind, std::string text) {
  return Unexpected<Error>(Error::io(kind, std::move(text)));
}
inline Unexpected<Error> fail_errno(int code) { return Unexpected<Error>(Error::from_errno(code)); }

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.debug(); }

}  // namespace zeb_common

template <>
struct fmt::formatter<zeb_common::Error> {
  bool debug = false;
  constexpr auto parse(fmt::format_parse_context& ctx) {
    auto it = ctx.begin();
    if (it != ctx.end() && *it == '?') {
      debug = true;
      ++it;
    }
    return it;
  }
  template <class Ctx>
  auto format(const zeb_common::Error& e, Ctx& ctx) const {
    return debug ? fmt::format_to(ctx.out(), "{}", e.debug()) : fmt::format_to(ctx.out(), "{}", e.message());
  }
};

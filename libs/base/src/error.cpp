/*
 * Turns OS error numbers and the program's own failures into Error values, and renders them as
 * text. from_errno supplies message, kind and number together, while io sets only message and
 * kind. context then pushes each older message down into the cause list, which debug prints from
 * nearest to deepest.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace zeb_common {

std::string_view error_kind_name(ErrorKind kind) {
  // No default label, so compilers that check enum switches can report an enumerator added without
  // a name here.
  switch (kind) {
    case ErrorKind::Other: return "Other";
    case ErrorKind::NotFound: return "NotFound";
    case ErrorKind::PermissionDenied: return "PermissionDenied";
    case ErrorKind::ConnectionRefused: return "ConnectionRefused";
    case ErrorKind::ConnectionReset: return "ConnectionReset";
    case ErrorKind::ConnectionAborted: return "ConnectionAborted";
    case ErrorKind::NotConnected: return "NotConnected";
    case ErrorKind::AddrInUse: return "AddrInUse";
    case ErrorKind::AddrNotAvailable: return "AddrNotAvailable";
    case ErrorKind::BrokenPipe: return "BrokenPipe";
    case ErrorKind::AlreadyExists: return "AlreadyExists";
    case ErrorKind::WouldBlock: return "WouldBlock";
    case ErrorKind::InvalidInput: return "InvalidInput";
    case ErrorKind::InvalidData: return "InvalidData";
    case ErrorKind::TimedOut: return "TimedOut";
    case ErrorKind::WriteZero: return "WriteZero";
    case ErrorKind::Interrupted: return "Interrupted";
    case ErrorKind::UnexpectedEof: return "UnexpectedEof";
    case ErrorKind::OutOfMemory: return "OutOfMemory";
    case ErrorKind::Unsupported: return "Unsupported";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "Other";
}

ErrorKind error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT: return ErrorKind::NotFound;
    case EPERM:
    case EACCES: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::AlreadyExists;
    // On Linux EWOULDBLOCK is the same number, so a label of its own would be a duplicate case.
    case EAGAIN: return ErrorKind::WouldBlock;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EINTR: return ErrorKind::Interrupted;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;
    default: return ErrorKind::Other;
  }
}

// os_code_ stays empty: is_io() is true for such an error, but os_code() returns nothing.
Error Error::io(ErrorKind kind, std::string text) {
  Error e(std::move(text));
  e.kind_ = kind;
  return e;
}

Error Error::from_errno(int code) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* text = strerror_r(code, buf, sizeof buf);
  // Formatted into an owned string while buf is still alive. Code 2 gives "No such file or
  // directory (os error 2)" in the C locale.
  Error e(fmt::format("{} (os error {})", text, code));
  e.kind_ = error_kind_from_errno(code);
  e.os_code_ = code;
  return e;
}

// Call it directly after the failing call, since any library call in between may overwrite errno.
Error Error::last_os_error() { return from_errno(errno); }

Error Error::context(std::string outer) && {
  // Inserting at the front keeps the causes ordered from nearest to deepest: "c" wrapped by "b"
  // and then by "a" has message "a" and causes "b", "c". kind_ and os_code_ are left alone, so a
  // wrapped I/O error still reports its kind and number.
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(outer);
  return std::move(*this);
}

// Wraps a copy through the rvalue overload, leaving this error unchanged.
Error Error::context(std::string outer) const& { return Error(*this).context(std::move(outer)); }

std::string Error::debug() const {
  std::string out = message_;
  if (causes_.empty()) return out;
  out += "\n\nCaused by:";
  // A single cause is printed without an index; two or more are numbered from 0, as in "    0: b"
  // and then "    1: c".
  if (causes_.size() == 1) {
    out += "\n    ";
    out += causes_.front();
    return out;
  }
  for (std::size_t i = 0; i < causes_.size(); ++i) out += fmt::format("\n    {}: {}", i, causes_[i]);
  return out;
}

}  // namespace zeb_common

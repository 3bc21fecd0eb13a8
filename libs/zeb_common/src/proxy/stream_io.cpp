#include "zeb_common/proxy/stream_io.h"

#include <fmt/format.h>

namespace zeb_common::proxy::stream_io {

Error error_from(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return Error::from_errno(ec.value());
  return Error::io(ErrorKind::Other, ec.message());
}

std::string io_error_debug(const Error& error) {
  return fmt::format("Error {{ kind: {}, message: {:?} }}", error_kind_name(error.kind()), error.message());
}

}  // namespace zeb_common::proxy::stream_io

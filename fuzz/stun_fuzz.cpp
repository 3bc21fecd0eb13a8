// Reads arbitrary bytes as a STUN Binding response and checks that a read address
// survives only for a message that carries the expected transaction id.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zeb_common/stun.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  zeb_common::stun::TransactionId id{};
  if (size >= 20) std::copy(data + 8, data + 20, id.begin());
  auto r = zeb_common::stun::read_binding_response(std::span(data, size), id);
  if (r && (size < 20 || data[0] != 0x01 || data[1] != 0x01)) std::abort();
  zeb_common::stun::TransactionId other = id;
  other[0] ^= 0xFF;
  if (zeb_common::stun::read_binding_response(std::span(data, size), other)) std::abort();
  return 0;
}

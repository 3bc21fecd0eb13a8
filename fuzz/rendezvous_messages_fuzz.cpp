// Parses arbitrary bytes as a rendezvous message. Whatever parses must encode, parse again
// to an equal message, and encode again to the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zeb_common/rendezvous_messages.h"

using zeb_common::rendezvous_messages::RendezvousMessage;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = RendezvousMessage::parse(std::span<const uint8_t>(data, size));
  if (!first.has_value()) return 0;
  auto wire = first->serialize();
  check(wire.has_value());
  check(wire->size() <= size);  // dropped, replaced and overlong input only ever shrinks
  auto second = RendezvousMessage::parse(*wire);
  check(second.has_value());
  check(*second == *first);
  auto again = second->serialize();
  check(again.has_value() && *again == *wire);
  return 0;
}

#include "ipc/data_reader.h"

namespace libvantrel::ipc {

std::optional<Data> decode_data_frame(std::span<const std::uint8_t> frame) {
  (void)frame;
  return std::nullopt;
}

}  // namespace libvantrel::ipc

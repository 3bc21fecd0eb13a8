// The IPC message reader: turns the bytes of one frame into a `Data` value or finds the
// frame undecodable.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "ipc/data.h"

namespace libvantrel::ipc {

// Decodes one frame: the whole frame must be valid UTF-8 holding exactly one `Data`
// message, as an object envelope ("t" and "c" in either order) or as the two-element
// array [tag, payload], with only JSON white space around it. Returns the message, or
// nullopt when the frame is undecodable; why it failed is not kept. A pure function of
// the bytes: it never throws, never aborts and touches no shared state.
std::optional<Data> decode_data_frame(std::span<const std::uint8_t> frame);

}  // namespace libvantrel::ipc

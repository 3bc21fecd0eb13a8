// The IPC message reader: turns the bytes of one frame into a `Data` value or finds the
// frame undecodable.
//
// Accepted forms: the object envelope {"t": tag, "c": payload} with its members in either
// order and members of other names skipped, and the array [tag, payload]. With "t" first
// the payload is read straight from the text; with "c" first it is buffered whole and
// read once the tag is known. A missing "c" is the message itself for a unit variant,
// the message without payload for a variant whose payload is optional, and refused for
// every other variant. Reading rules: json_reader.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "ipc/data.h"
#include "ipc/json_reader.h"

namespace libvantrel::ipc {

// Decodes one frame: the whole frame must be valid UTF-8 holding exactly one `Data`
// message, with only JSON white space around it. Returns the message, or nullopt when the
// frame is undecodable; why it failed is not kept. A pure function of the bytes: it never
// throws, never aborts and touches no shared state.
std::optional<Data> decode_data_frame(std::span<const std::uint8_t> frame);

// decode_data_frame with the failure kept, for tests and diagnosis.
JsonResult<Data> decode_data_frame_verbose(std::span<const std::uint8_t> frame);
JsonResult<Data> decode_data_text(std::string_view text);

// A JSON string naming a `Data` variant (exact, case-sensitive): its index. Not a string:
// invalid type "variant identifier"; another name: unknown variant listing all 59.
JsonResult<std::size_t> data_variant_from_str(JsonReader& r);
// Standing right after the member name "t": the colon and the tag, a name string or the
// one-member object {"Name": null}; the variant index.
JsonResult<std::size_t> data_tag_from_json(JsonReader& r);
// The payload of variant `variant` read from the text, as the finished message.
JsonResult<Data> data_payload_from_json(std::size_t variant, JsonReader& r);
// The same from a buffered value ("c" came before "t").
JsonResult<Data> data_payload_from_content(std::size_t variant, const JsonValue& v);
// The message of a variant whose object envelope has no "c": unit variants as they
// stand, optional payloads absent, missing field "c" otherwise.
JsonResult<Data> data_payload_absent(std::size_t variant);

}  // namespace libvantrel::ipc

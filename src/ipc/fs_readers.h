// Reading the file-transfer requests (`FS`), the file-result messages
// (`Data::ReadJobInitResult` .. `Data::AllFilesResult`) and the switch-sides token.
// The `Data`-level readers (fs_from_json, read_job_init_result_from_json, ...) are
// declared in payload_readers.h; this header gives the pieces they are built from.
//
// `FS` rules (its envelope: nested_readers.h):
//   - every variant but `SendConfirm` is a record, read from an object only (exact names,
//     unknown members skipped, a repeated field or a missing one refused, no defaults);
//     any other value is invalid type "struct variant FS::<Variant>";
//   - `WriteBlock.data` is an array of integers 0..255 or a string taken as the bytes of
//     its text (leniently from the text: raw control characters and unpaired surrogate
//     escapes become their own bytes);
//   - `NewWrite.files` is an array of [name, size] pairs, each of exactly two elements;
//   - `SendConfirm` is the byte array itself (a string is refused).
// Integers must be integral JSON numbers within their type's range (ids i32, sizes and
// times u64, block offsets u32).
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>

#include "ipc/data.h"
#include "ipc/json_reader.h"
#include "ipc/nested_readers.h"

namespace libvantrel::ipc {

template <>
struct NestedEnumInfo<FS> {
  static constexpr std::string_view NAME = "FS";
  static constexpr std::string_view EXPECTED = "adjacently tagged enum FS";
};


// A JSON string naming an `FS` variant: its index 0..17 (exact, case-sensitive, escapes
// decoded). Not a string: invalid type "variant identifier"; another name: unknown
// variant listing the 18 names.
JsonResult<std::size_t> fs_variant_from_json(JsonReader& r);
// Standing right after the member name "t" of an `FS` envelope: the colon and the tag
// (a name string or {"Name":null}).
JsonResult<std::size_t> fs_tag_from_json(JsonReader& r);
// The payload of `FS` variant `variant`, from the text (standing before the value) or
// from a buffered value.
JsonResult<FS> fs_payload_from_json(std::size_t variant, JsonReader& r);
JsonResult<FS> fs_payload_from_content(std::size_t variant, const JsonValue& v);

// Field indexes of member names, in declaration order; any other name gives the field
// count (the member is skipped). Exact, case-sensitive; never fail.
//   ReadJobInitResult: "id" 0, "file_num" 1, "include_hidden" 2, "conn_id" 3, "result" 4, else 5.
//   FileDigestFromCM: "id" 0, "file_num" 1, "last_modified" 2, "file_size" 3, "is_resume" 4,
//     "conn_id" 5, else 6.
//   AllFilesResult: "id" 0, "conn_id" 1, "path" 2, "result" 3, else 4.
std::size_t read_job_init_result_field_from_str(std::string_view name);
std::size_t file_digest_from_cm_field_from_str(std::string_view name);
std::size_t all_files_result_field_from_str(std::string_view name);

}  // namespace libvantrel::ipc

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

// Fields of the record variants, in declaration order.
#define VANTREL_FS_FIELD(rec, f) record_field(#f, &fs::rec::f)
template <>
struct RecordFields<fs::ReadEmptyDirs> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(ReadEmptyDirs, dir), VANTREL_FS_FIELD(ReadEmptyDirs, include_hidden));
};
template <>
struct RecordFields<fs::ReadDir> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(ReadDir, dir), VANTREL_FS_FIELD(ReadDir, include_hidden));
};
template <>
struct RecordFields<fs::RemoveDir> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(RemoveDir, path), VANTREL_FS_FIELD(RemoveDir, id),
                                                 VANTREL_FS_FIELD(RemoveDir, recursive));
};
template <>
struct RecordFields<fs::RemoveFile> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(RemoveFile, path), VANTREL_FS_FIELD(RemoveFile, id),
                                                 VANTREL_FS_FIELD(RemoveFile, file_num));
};
template <>
struct RecordFields<fs::CreateDir> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(CreateDir, path), VANTREL_FS_FIELD(CreateDir, id));
};
template <>
struct RecordFields<fs::NewWrite> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(NewWrite, path), VANTREL_FS_FIELD(NewWrite, id),
                      VANTREL_FS_FIELD(NewWrite, file_num), VANTREL_FS_FIELD(NewWrite, files),
                      VANTREL_FS_FIELD(NewWrite, overwrite_detection), VANTREL_FS_FIELD(NewWrite, total_size),
                      VANTREL_FS_FIELD(NewWrite, conn_id));
};
template <>
struct RecordFields<fs::CancelWrite> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(CancelWrite, id));
};
template <>
struct RecordFields<fs::WriteBlock> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(WriteBlock, id), VANTREL_FS_FIELD(WriteBlock, file_num),
                      record_field_as<BlockByteStringRead>("data", &fs::WriteBlock::data),
                      VANTREL_FS_FIELD(WriteBlock, compressed));
};
template <>
struct RecordFields<fs::WriteDone> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(WriteDone, id), VANTREL_FS_FIELD(WriteDone, file_num));
};
template <>
struct RecordFields<fs::WriteError> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(WriteError, id), VANTREL_FS_FIELD(WriteError, file_num),
                                                 VANTREL_FS_FIELD(WriteError, err));
};
template <>
struct RecordFields<fs::WriteOffset> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(WriteOffset, id),
                                                 VANTREL_FS_FIELD(WriteOffset, file_num),
                                                 VANTREL_FS_FIELD(WriteOffset, offset_blk));
};
template <>
struct RecordFields<fs::CheckDigest> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(CheckDigest, id), VANTREL_FS_FIELD(CheckDigest, file_num),
                      VANTREL_FS_FIELD(CheckDigest, file_size), VANTREL_FS_FIELD(CheckDigest, last_modified),
                      VANTREL_FS_FIELD(CheckDigest, is_upload), VANTREL_FS_FIELD(CheckDigest, is_resume));
};
template <>
struct RecordFields<fs::Rename> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(Rename, id), VANTREL_FS_FIELD(Rename, path),
                                                 VANTREL_FS_FIELD(Rename, new_name));
};
template <>
struct RecordFields<fs::ReadFile> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(ReadFile, path), VANTREL_FS_FIELD(ReadFile, id),
                      VANTREL_FS_FIELD(ReadFile, file_num), VANTREL_FS_FIELD(ReadFile, include_hidden),
                      VANTREL_FS_FIELD(ReadFile, conn_id), VANTREL_FS_FIELD(ReadFile, overwrite_detection));
};
template <>
struct RecordFields<fs::CancelRead> {
  static constexpr auto fields = std::make_tuple(VANTREL_FS_FIELD(CancelRead, id), VANTREL_FS_FIELD(CancelRead, conn_id));
};
template <>
struct RecordFields<fs::SendConfirmForRead> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(SendConfirmForRead, id), VANTREL_FS_FIELD(SendConfirmForRead, file_num),
                      VANTREL_FS_FIELD(SendConfirmForRead, skip), VANTREL_FS_FIELD(SendConfirmForRead, offset_blk),
                      VANTREL_FS_FIELD(SendConfirmForRead, conn_id));
};
template <>
struct RecordFields<fs::ReadAllFiles> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_FS_FIELD(ReadAllFiles, path), VANTREL_FS_FIELD(ReadAllFiles, id),
                      VANTREL_FS_FIELD(ReadAllFiles, include_hidden), VANTREL_FS_FIELD(ReadAllFiles, conn_id));
};
#undef VANTREL_FS_FIELD

// Fields of the file-result messages. `FileBlockFromCM.data` never travels: a member
// "data" is skipped like any other unknown name and the field stays empty.
#define VANTREL_DATA_FIELD(rec, f) record_field(#f, &data::rec::f)
template <>
struct RecordFields<data::ReadJobInitResult> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(ReadJobInitResult, id), VANTREL_DATA_FIELD(ReadJobInitResult, file_num),
                      VANTREL_DATA_FIELD(ReadJobInitResult, include_hidden),
                      VANTREL_DATA_FIELD(ReadJobInitResult, conn_id), VANTREL_DATA_FIELD(ReadJobInitResult, result));
};
template <>
struct RecordFields<data::FileBlockFromCM> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(FileBlockFromCM, id), VANTREL_DATA_FIELD(FileBlockFromCM, file_num),
                      VANTREL_DATA_FIELD(FileBlockFromCM, compressed), VANTREL_DATA_FIELD(FileBlockFromCM, conn_id));
};
template <>
struct RecordFields<data::FileReadDone> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(FileReadDone, id), VANTREL_DATA_FIELD(FileReadDone, file_num),
                      VANTREL_DATA_FIELD(FileReadDone, conn_id));
};
template <>
struct RecordFields<data::FileReadError> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(FileReadError, id), VANTREL_DATA_FIELD(FileReadError, file_num),
                      VANTREL_DATA_FIELD(FileReadError, err), VANTREL_DATA_FIELD(FileReadError, conn_id));
};
template <>
struct RecordFields<data::FileDigestFromCM> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(FileDigestFromCM, id), VANTREL_DATA_FIELD(FileDigestFromCM, file_num),
                      VANTREL_DATA_FIELD(FileDigestFromCM, last_modified),
                      VANTREL_DATA_FIELD(FileDigestFromCM, file_size), VANTREL_DATA_FIELD(FileDigestFromCM, is_resume),
                      VANTREL_DATA_FIELD(FileDigestFromCM, conn_id));
};
template <>
struct RecordFields<data::AllFilesResult> {
  static constexpr auto fields =
      std::make_tuple(VANTREL_DATA_FIELD(AllFilesResult, id), VANTREL_DATA_FIELD(AllFilesResult, conn_id),
                      VANTREL_DATA_FIELD(AllFilesResult, path), VANTREL_DATA_FIELD(AllFilesResult, result));
};
#undef VANTREL_DATA_FIELD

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

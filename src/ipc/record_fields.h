// The fields of the IPC records that have more than one form (read from the text, read
// from a buffered value, written), each declared once in declaration order: its wire name,
// the member it fills and its form. The readers (nested_readers.h) and the writer
// (data_writer.h) both go through these tables.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>

#include "ipc/data.h"

namespace libvantrel::ipc {

// How a field's value is written on the wire beside the rules of its C++ type.
struct AsItsType {};          // by the rules of its type
struct AsBlockByteString {};  // a file block's bytes: a byte array or a string (fs_readers.h)

// One field of a record: its wire name, the member it fills, and its form.
template <class Rec, class T, class Form>
struct RecordField {
  std::string_view name;
  T Rec::*member;
};
template <class Rec, class T>
constexpr RecordField<Rec, T, AsItsType> record_field(std::string_view name, T Rec::*member) {
  return {name, member};
}
template <class Form, class Rec, class T>
constexpr RecordField<Rec, T, Form> record_field_as(std::string_view name, T Rec::*member) {
  return {name, member};
}

// Specialise with `static constexpr auto fields = std::make_tuple(record_field(...), ...);`.
template <class Rec>
struct RecordFields;

template <class Rec>
concept RecordWithFields = requires { RecordFields<Rec>::fields; };

// The wire names of `Rec`'s fields, in declaration order.
template <RecordWithFields Rec>
constexpr auto record_field_names() {
  return std::apply([](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
                    RecordFields<Rec>::fields);
}
template <RecordWithFields Rec>
inline constexpr auto RECORD_FIELD_NAMES = record_field_names<Rec>();

// ---------------------------------------------------------------------------------
// The tables.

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
                      record_field_as<AsBlockByteString>("data", &fs::WriteBlock::data),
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

template <>
struct RecordFields<data_control::Resolution> {
  using R = data_control::Resolution;
  static constexpr auto fields = std::make_tuple(record_field("minx", &R::minx), record_field("maxx", &R::maxx),
                                                 record_field("miny", &R::miny), record_field("maxy", &R::maxy));
};

#define VANTREL_LOGIN_FIELD(f) record_field(#f, &data::Login::f)
template <>
struct RecordFields<data::Login> {
  static constexpr auto fields = std::make_tuple(
      VANTREL_LOGIN_FIELD(id), VANTREL_LOGIN_FIELD(is_file_transfer), VANTREL_LOGIN_FIELD(is_view_camera),
      VANTREL_LOGIN_FIELD(is_terminal), VANTREL_LOGIN_FIELD(peer_id), VANTREL_LOGIN_FIELD(name),
      VANTREL_LOGIN_FIELD(avatar), VANTREL_LOGIN_FIELD(authorized), VANTREL_LOGIN_FIELD(port_forward),
      VANTREL_LOGIN_FIELD(keyboard), VANTREL_LOGIN_FIELD(clipboard), VANTREL_LOGIN_FIELD(audio),
      VANTREL_LOGIN_FIELD(file), VANTREL_LOGIN_FIELD(file_transfer_enabled), VANTREL_LOGIN_FIELD(restart),
      VANTREL_LOGIN_FIELD(recording), VANTREL_LOGIN_FIELD(block_input), VANTREL_LOGIN_FIELD(privacy_mode),
      VANTREL_LOGIN_FIELD(from_switch));
};
#undef VANTREL_LOGIN_FIELD

template <>
struct RecordFields<data::ChatMessage> {
  static constexpr auto fields = std::make_tuple(record_field("text", &data::ChatMessage::text));
};
template <>
struct RecordFields<data::SwitchPermission> {
  static constexpr auto fields = std::make_tuple(record_field("name", &data::SwitchPermission::name),
                                                 record_field("enabled", &data::SwitchPermission::enabled));
};

}  // namespace libvantrel::ipc

#include "ipc/fs_readers.h"

#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

JsonResult<std::size_t> fs_variant_from_json(JsonReader& r) { return nested_variant_from_json<FS>(r); }

JsonResult<std::size_t> fs_tag_from_json(JsonReader& r) { return nested_tag_from_json<FS>(r); }

JsonResult<FS> fs_payload_from_json(std::size_t variant, JsonReader& r) {
  return nested_payload_from_json<FS>(variant, r);
}

JsonResult<FS> fs_payload_from_content(std::size_t variant, const JsonValue& v) {
  return nested_payload_from_content<FS>(variant, v);
}

std::size_t read_job_init_result_field_from_str(std::string_view name) {
  return record_field_from_str<data::ReadJobInitResult>(name);
}

std::size_t file_digest_from_cm_field_from_str(std::string_view name) {
  return record_field_from_str<data::FileDigestFromCM>(name);
}

std::size_t all_files_result_field_from_str(std::string_view name) {
  return record_field_from_str<data::AllFilesResult>(name);
}

// -- The `Data` messages.

JsonResult<Data> fs_from_json(JsonReader& r) { return data_payload_as<data::FS>(r); }
JsonResult<Data> fs_from_content(const JsonValue& v) { return data_payload_as<data::FS>(v); }

JsonResult<Data> switch_sides_uuid_from_json(JsonReader& r) { return data_payload_as<data::SwitchSidesUuid>(r); }
JsonResult<Data> switch_sides_uuid_from_content(const JsonValue& v) {
  return data_payload_as<data::SwitchSidesUuid>(v);
}

VANTREL_DATA_RECORD_READERS(read_job_init_result, ReadJobInitResult)
VANTREL_DATA_RECORD_READERS(file_block_from_cm, FileBlockFromCM)
VANTREL_DATA_RECORD_READERS(file_read_done, FileReadDone)
VANTREL_DATA_RECORD_READERS(file_read_error, FileReadError)
VANTREL_DATA_RECORD_READERS(file_digest_from_cm, FileDigestFromCM)
VANTREL_DATA_RECORD_READERS(all_files_result, AllFilesResult)

}  // namespace libvantrel::ipc

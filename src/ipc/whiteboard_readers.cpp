#include "ipc/whiteboard_readers.h"

#include "ipc/payload_readers.h"

namespace libvantrel::ipc {

namespace {

template <class Src>
JsonResult<Cursor> read_cursor(Src& src) {
  return read_struct_or_array<Cursor>(src, "struct Cursor", json_field("x", &Cursor::x), json_field("y", &Cursor::y),
                                      json_field("argb", &Cursor::argb), json_field("btns", &Cursor::btns),
                                      json_field("text", &Cursor::text));
}

}  // namespace

JsonResult<Cursor> cursor_from_json(JsonReader& r) { return read_cursor(r); }
JsonResult<Cursor> cursor_from_content(const JsonValue& v) { return read_cursor(v); }

JsonResult<Data> whiteboard_payload_from_json(JsonReader& r) { return data_payload_as<data::Whiteboard>(r); }
JsonResult<Data> whiteboard_payload_from_content(const JsonValue& v) { return data_payload_as<data::Whiteboard>(v); }

}  // namespace libvantrel::ipc

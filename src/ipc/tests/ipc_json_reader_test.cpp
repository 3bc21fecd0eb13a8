#include "ipc/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/zeb_common/tests/json_cases.h"

namespace libvantrel::ipc {
namespace {

using namespace zeb_common::json::json_cases;

TEST(IpcJsonValueRules, LenientByteStrings) {
  // The lenient byte string: a byte array, or a string taken as the bytes of its text.
  // From the text a raw control character and an unpaired surrogate escape pass; a
  // buffered string was checked strictly while the value was built.
  run_cases<ByteVec>(
      {
          {"[97,98]", ok(ByteVec{97, 98})},
          {"\"ab\"", ok(ByteVec{97, 98})},
          {R"("\u00e9\n")", ok(ByteVec{0xC3, 0xA9, '\n'})},
          {R"("\ud800")", ok(ByteVec{0xED, 0xA0, 0x80}), err<ByteVec>(K::Syntax)},
          {R"("\ud800\ud83d\ude00")", ok(ByteVec{0xED, 0xA0, 0x80, 0xF0, 0x9F, 0x98, 0x80}),
           err<ByteVec>(K::Syntax)},
          {"\"a\x01\"", ok(ByteVec{'a', 1}), err<ByteVec>(K::Syntax)},
          {R"("\q")", err<ByteVec>(K::Syntax)},
          {"5", err<ByteVec>(K::InvalidType)},
          {"null", err<ByteVec>(K::InvalidType)},
          {"[256]", err<ByteVec>(K::InvalidValue)},
      },
      [](JsonReader& r) { return read_byte_string(r); }, [](const JsonValue& v) { return read_byte_string(v); });
}

TEST(IpcJsonValueRules, ByteResults) {
  run_typed<ByteResult>({
      {R"({"Ok":[1]})", ok(ByteResult::ok({1}))},
      {R"({"Err":"x"})", ok(ByteResult::err("x"))},
      {R"({"Ok":[1],"Err":"x"})", err<ByteResult>(K::Syntax), err<ByteResult>(K::InvalidLength)},
      {R"({"Ok":"x"})", err<ByteResult>(K::InvalidType)},
      {R"({"Maybe":[1]})", err<ByteResult>(K::UnknownVariant)},
      {R"("Ok")", err<ByteResult>(K::InvalidType)},
      {R"("Err")", err<ByteResult>(K::InvalidType)},
      {R"("Maybe")", err<ByteResult>(K::UnknownVariant)},
      {"5", err<ByteResult>(K::Syntax), err<ByteResult>(K::InvalidType)},
      {"[]", err<ByteResult>(K::Syntax), err<ByteResult>(K::InvalidType)},
      {"{}", err<ByteResult>(K::Syntax), err<ByteResult>(K::InvalidLength)},
  });
}

TEST(IpcJsonValueRules, UnitPayloadIsNullOnly) {
  run_cases<bool>(
      {
          {"null", ok(true)},
          {"{}", err<bool>(K::InvalidType)},
          {"0", err<bool>(K::InvalidType)},
          {"[]", err<bool>(K::InvalidType)},
      },
      [](JsonReader& r) -> JsonResult<bool> {
        JSON_TRY(unit_variant_payload_from_json("Data", "Close", r));
        return true;
      },
      [](const JsonValue& v) -> JsonResult<bool> {
        JSON_TRY(unit_variant_payload_from_content("Data", "Close", v));
        return true;
      });
  JsonReader r("1");
  auto failed = unit_variant_payload_from_json("DataMouse", "Refresh", r);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().description.find("unit variant DataMouse::Refresh"), std::string::npos);
}

// A two-variant enum read through the envelope helper.
struct Shape {
  std::size_t variant = 0;
  std::int32_t size = 0;
  bool operator==(const Shape&) const = default;
};
constexpr std::array<std::string_view, 2> SHAPE_NAMES{"Dot", "Square"};
JsonResult<Shape> shape_payload(std::size_t v, JsonReader& r) {
  if (v == 0) {
    JSON_TRY(unit_variant_payload_from_json("Shape", "Dot", r));
    return Shape{0, 0};
  }
  auto n = read_i32(r);
  JSON_TRY(n);
  return Shape{1, *n};
}
JsonResult<Shape> shape_content(std::size_t v, const JsonValue& c) {
  if (v == 0) {
    JSON_TRY(unit_variant_payload_from_content("Shape", "Dot", c));
    return Shape{0, 0};
  }
  auto n = read_i32(c);
  JSON_TRY(n);
  return Shape{1, *n};
}
JsonResult<Shape> shape_absent(std::size_t v) {
  if (v == 0) return Shape{0, 0};
  return missing_field("c");
}
constexpr EnumReader<Shape> SHAPE{"adjacently tagged enum Shape", SHAPE_NAMES, shape_payload, shape_content,
                                  shape_absent};

TEST(IpcJsonEnums, EnvelopeFormsFromTheTextAndFromABuffer) {
  run_cases<Shape>(
      {
          {R"({"t":"Square","c":3})", ok(Shape{1, 3})},
          {R"({"c":3,"t":"Square"})", ok(Shape{1, 3})},
          {R"(["Square",3])", ok(Shape{1, 3})},
          {R"({"t":{"Dot":null}})", ok(Shape{0, 0})},
          {R"({"t":"Dot"})", ok(Shape{0, 0})},
          {R"({"t":"Square"})", err<Shape>(K::MissingField)},
          {R"(["Dot"])", err<Shape>(K::InvalidLength)},
          {R"({"t":"Dot","t":"Dot"})", err<Shape>(K::DuplicateField)},
          {R"({"t":"dot"})", err<Shape>(K::UnknownVariant)},
          // Only a buffered value may name the variant by its index or hold {} for null.
          {R"([1,3])", err<Shape>(K::InvalidType), ok(Shape{1, 3})},
          {R"([2,3])", err<Shape>(K::InvalidType), err<Shape>(K::InvalidValue)},
          {R"({"t":{"Dot":{}}})", err<Shape>(K::InvalidType), ok(Shape{0, 0})},
          {R"(["Square",3,4])", err<Shape>(K::TrailingCharacters), err<Shape>(K::InvalidLength)},
      },
      [](JsonReader& r) { return read_enum(r, SHAPE); }, [](const JsonValue& v) { return read_enum(v, SHAPE); });
}

}  // namespace
}  // namespace libvantrel::ipc
